#!/usr/bin/python3
"""What the built program costs on the screens where it draws the most:
a room where nobody talks (visualizer on, off, and covered by the settings
dialog) and a tic-tac-toe board in a friend call with no move under way,
beside an idle Qt window on the same X server.

The product tests' harness (tests/product/hl.py) starts Xvfb (Mesa's
llvmpipe is the GL there), the buses, the local server stack and the
programs, each with its own PulseAudio daemon (silent microphones). Once
the screen is reached and has settled, the measured program's CPU ticks
(utime + stime), voluntary context switches (wake-ups) and resident memory
are read from /proc over the count; the visualizer's own frame-rate report
is read from the settings dialog afterwards.

  product_cost.py --bin BUILD/bin [--only NAME,...] [--settle S] [--count S]
                  [--runs N] [--cpus LIST] [--threads] [--perf DIR]

Scenarios: window, room, room-off, room-settings, board.
--cpus: pins the measured program (every thread) to those cores, say the
machine's quietest two (`--cpus 12,13`); the rest of the stack stays
where it was. --threads prints every thread that woke or ran; --perf
writes DIR/NAME.data, a perf record (call graphs) of the count.
Not run by the tests.
"""
import argparse
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "product"))
sys.path.insert(0, os.path.join(here, "..", "idle_bench"))

import flows  # noqa: E402
from hl import Failure, Program, Stack, wait_for, walk, name_of  # noqa: E402
from room_idle import difference, resident_kb, sample  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")
PERF_OUT = None  # --perf DIR: a perf record of the measured program over the count


def pin(pid, cpus):
    if not cpus:
        return
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            os.sched_setaffinity(int(tid), cpus)
        except OSError:
            pass


def measure(label, pid, settle, count, cpus, threads, extra=""):
    time.sleep(settle)
    pin(pid, cpus)
    before = sample(pid)
    t0 = time.monotonic()
    perf = None
    if PERF_OUT:
        perf = subprocess.Popen(["perf", "record", "-F", "499", "-g", "-p", str(pid), "-o",
                                 f"{PERF_OUT}/{label}.data"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(count)
    after = sample(pid)
    if perf:
        perf.send_signal(2)
        perf.wait()
    wall = time.monotonic() - t0
    rss = resident_kb(pid)
    ticks, switches, rows = difference(before, after, wall)
    if threads:
        for dt, ds, _, name in rows:
            print(f"    {name:<16} {100.0 * dt / HZ / wall:6.2f} %  {ds / wall:8.1f} wake-ups/s")
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"{label:<14} {100.0 * ticks / HZ / wall:6.2f} % of a core  {switches / wall:8.1f} wake-ups/s  "
          f"RSS {rss / 1024.0:6.1f} MB  {len(after)} threads  load {load}{extra}", flush=True)


def open_settings(program):
    """The settings dialog: from the rail's row, or in a call its audio button."""
    program.press("Settings" if program.has("Settings", "push button") else "Microphone and audio settings")


def frame_rate(program):
    """The visualizer's frame-rate line of the settings dialog."""
    open_settings(program)
    line = program.find("Visualizer frame rate:", exact=False)
    text = name_of(line)
    program.press("Close settings")
    program.wait_gone("Close settings")
    return text


def set_visualizer(program, on):
    open_settings(program)
    switch = lambda: program.find("Display Visualizer", "check box", exact=False)  # noqa: E731
    if flows.checked(switch()) != on:
        program.press("Display Visualizer", role="check box", exact=False)
        wait_for("the visualizer switch", lambda: flows.checked(switch()) == on)
    program.press("Close settings")
    program.wait_gone("Close settings")


def run_window(bin_dir, a):
    exe = os.path.join(bin_dir, "product_cost_window")
    with Stack(bin_dir) as stack:
        env = stack.base_env()
        env["QT_QPA_PLATFORM"] = "xcb"
        p = subprocess.Popen([exe], env=env)
        try:
            measure("window", p.pid, a.settle, a.count, a.cpus, a.threads)
        finally:
            p.terminate()
            p.wait()


def run_room(bin_dir, a, mode):
    with Stack(bin_dir, with_server=True) as stack:
        x = Program(stack, "a")
        y = Program(stack, "b")
        try:
            flows.sign_up(x, "ada_one")
            flows.sign_up(y, "bo_two")
            flows.join_live(x, microphone=True)
            flows.join_live(y, microphone=True)
            if mode == "off":
                set_visualizer(x, False)
            if mode == "settings":
                open_settings(x)
                x.find("Visualizer frame rate:", exact=False)
            label = {"on": "room", "off": "room-off", "settings": "room-settings"}[mode]
            pid = x.proc.pid
            measure(label, pid, a.settle, a.count, a.cpus, a.threads)
            if mode == "on":
                try:
                    print(f"{'':<14} {frame_rate(x)}", flush=True)
                except Failure:
                    print("no frame rate; buttons:", [n for n in x.names() if n], flush=True)
        finally:
            x.close()
            y.close()


def run_board(bin_dir, a):
    with Stack(bin_dir, with_server=True) as stack:
        x = Program(stack, "a")
        y = Program(stack, "b")
        try:
            flows.friends_in_a_call(x, y)
            x.press("Back to game: Games", exact=False)
            flows.game_picker(x)
            x.press("Tic-Tac-Toe Variants")
            x.press("Play Classic")
            y.press("Accept", timeout=60)
            for p in (x, y):
                p.find("Row 1, column 1, empty", timeout=flows.MARK_TIMEOUT)
            measure("board", x.proc.pid, a.settle, a.count, a.cpus, a.threads)
        finally:
            x.close()
            y.close()


SCENARIOS = {
    "window": run_window,
    "room": lambda b, a: run_room(b, a, "on"),
    "room-off": lambda b, a: run_room(b, a, "off"),
    "room-settings": lambda b, a: run_room(b, a, "settings"),
    "board": run_board,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--only", default=",".join(SCENARIOS))
    ap.add_argument("--settle", type=float, default=10)
    ap.add_argument("--count", type=float, default=20)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--cpus", default="")
    ap.add_argument("--threads", action="store_true")
    ap.add_argument("--perf", default="")
    a = ap.parse_args()
    global PERF_OUT
    PERF_OUT = os.path.abspath(a.perf) if a.perf else None
    a.cpus = {int(c) for c in a.cpus.split(",") if c}
    bin_dir = os.path.abspath(a.bin)
    names = a.only.split(",")
    if len(names) * a.runs > 1:
        # One process a scenario: the accessibility registry stays bound to
        # the first stack's bus, so a second stack's programs were never found.
        rest = [arg for arg in sys.argv[1:]]
        for _ in range(a.runs):
            for name in names:
                subprocess.run([sys.executable, os.path.abspath(__file__), *rest, "--only", name, "--runs", "1"])
        return 0
    try:
        SCENARIOS[names[0]](bin_dir, a)
    except Failure as e:
        print(f"{names[0]:<14} failed: {e}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
