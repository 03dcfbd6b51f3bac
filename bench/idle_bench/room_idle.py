#!/usr/bin/python3
"""What the program costs in the live room as a speaker while nobody talks.

The product tests' harness (tests/product/hl.py) starts Xvfb, the buses,
the local server stack and the program with its own PulseAudio daemon; the
program signs up, joins the live room with the microphone on (its
microphone is a null sink's monitor: silence), and is left to settle. Then
its CPU ticks and voluntary context switches are counted per thread from
/proc, as bench/idle_bench does, with the resident memory at the end.

  room_idle.py --bin BUILD/bin [--settle S] [--count S] [--listener] [--unmapped] [--runs N]

--listener: a second member joins with the microphone off, so the speaker
is heard by someone (its sends go somewhere and the room has two members).
--unmapped: the speaker's window is unmapped before the settle, as another
desktop would hide it; the stage then draws nothing, so the figure is the
room without its visualizer.
Not run by the tests. Runs on Debian's own python3, which carries pyatspi.
"""
import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "product"))

import flows  # noqa: E402
from hl import Program, Stack  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def sample(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                line = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
        except OSError:
            continue
        name = line[line.index("(") + 1:line.rindex(")")]
        fields = line[line.rindex(")") + 2:].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        switches = 0
        for row in status.splitlines():
            if row.startswith("voluntary_ctxt_switches:"):
                switches = int(row.split()[1])
        out[tid] = (name, ticks, switches)
    return out


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for row in f:
            if row.startswith("VmRSS:"):
                return int(row.split()[1])
    return -1


def difference(before, after, wall):
    """CPU ticks and wake-ups between two samples, in all and per thread
    that ran or woke: (ticks, switches, [(ticks, switches, tid, name)])."""
    ticks = switches = 0
    rows = []
    for tid, (name, t, s) in after.items():
        _, t_before, s_before = before.get(tid, (name, 0, 0))
        dt, ds = t - t_before, s - s_before
        ticks += dt
        switches += ds
        if dt > 0 or ds > 0:
            rows.append((dt, ds, tid, name))
    return ticks, switches, sorted(rows, reverse=True)


def measure(program, settle, count):
    pid = program.proc.pid
    time.sleep(settle)
    before = sample(pid)
    t0 = time.monotonic()
    time.sleep(count)
    after = sample(pid)
    wall = time.monotonic() - t0
    rss = resident_kb(pid)
    ticks, switches, rows = difference(before, after, wall)
    for dt, ds, tid, name in rows:
        print(f"  thread {tid:<8} {name:<16} {100.0 * dt / HZ / wall:6.3f} %  {ds / wall:7.2f} wake-ups/s")
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"  total {100.0 * ticks / HZ / wall:6.3f} % of a core, {switches / wall:.2f} wake-ups/s, "
          f"{len(after)} threads, RSS {rss / 1024.0:.1f} MB, load {load}", flush=True)


def unmap(program):
    from Xlib import display
    d = display.Display(program.stack.env["DISPLAY"])
    for w in program._main_windows(d):
        w.unmap()
    d.sync()
    d.close()


def run(bin_dir, settle, count, listener, unmapped):
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b") if listener else None
        try:
            flows.sign_up(a, "ada_one")
            if b:
                flows.sign_up(b, "bo_two")
            flows.join_live(a, microphone=True)
            if b:
                flows.join_live(b, microphone=False)
            if unmapped:
                unmap(a)
            print("room-speaker" + ("-with-listener" if b else "") + ("-unmapped" if unmapped else ""),
                  flush=True)
            measure(a, settle, count)
        finally:
            a.close()
            if b:
                b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--settle", type=float, default=10)
    ap.add_argument("--count", type=float, default=20)
    ap.add_argument("--listener", action="store_true")
    ap.add_argument("--unmapped", action="store_true")
    ap.add_argument("--runs", type=int, default=1)
    a = ap.parse_args()
    for _ in range(a.runs):
        run(os.path.abspath(a.bin), a.settle, a.count, a.listener, a.unmapped)
    return 0


if __name__ == "__main__":
    sys.exit(main())
