#!/usr/bin/python3
"""The harness's own promises, each case a flow of its own in a child
process: the services it starts see nothing of the host's desktop, one
that is not the service it started fails the flow at once and by name,
and however a flow fails, nothing it started outlives it.

    harness_test.py --bin BUILD/bin
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

import hl  # noqa: E402

# Stand-ins, written into each case's folder.
EXITING_PROGRAM = """#!/bin/sh
# Leaves a daemon of its own session behind, then fails at start.
setsid sleep 600 </dev/null >/dev/null 2>&1 &
exit 3
"""
FAILING_SERVER = """#!/bin/sh
echo "no stack today" >&2
exit 1
"""
# A server that a sanitized build would have reported on, and that serves.
REPORTING_SERVER = """#!/bin/sh
echo "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010" >&2
exec "$HL_TEST_REAL_BIN/dev_server" "$@"
"""
# The second program's sound daemon fails as one that met another's bus name.
PULSE_FAILING_FOR_B = """#!/bin/sh
case "$*" in *b-pulse*) echo "E: D-Bus name org.PulseAudio1 already taken." >&2; exit 1 ;; esac
exec /usr/bin/pulseaudio "$@"
"""
# An X server that names a display someone else serves.
XVFB_NAMING_ANOTHER = """#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = -displayfd ] && fd=$2; shift; done
eval "echo $HL_TEST_OTHER_DISPLAY >&$fd"
exec sleep 600
"""


def case_program_exits_at_start(bin_dir):
    with hl.Stack(bin_dir, with_server=True) as stack:
        a = hl.Program(stack, "a")
        hl.Program(stack, "b")
        a.start()


def case_second_sound_daemon_fails(bin_dir):
    with hl.Stack(bin_dir) as stack:
        hl.Program(stack, "a")
        hl.Program(stack, "b")


def case_server_fails(bin_dir):
    with hl.Stack(bin_dir, with_server=True):
        pass


def case_sanitizer_report(bin_dir):
    """Everything went well but a log holds a sanitizer's report."""
    with hl.Stack(bin_dir, with_server=True):
        pass


def case_terminated(bin_dir):
    """Told to stop (SIGTERM) with everything up."""
    with hl.Stack(bin_dir, with_server=True) as stack:
        hl.Program(stack, "a").start()
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(30)


def case_another_x_server_answers(bin_dir):
    with hl.Stack(bin_dir):
        pass


def case_on_a_host_desktop(bin_dir):
    """Everything up under a host session (bus, display, accessibility and
    sound server in the environment); then the flow fails."""
    host = {k: os.environ[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "AT_SPI_BUS_ADDRESS",
                                       "PULSE_SERVER")}
    with hl.Stack(bin_dir, with_server=True) as stack:
        a = hl.Program(stack, "a")
        hl.Program(stack, "b")
        started = [pid for pid, state in hl.descendants(os.getpid()) if hl.tagged(pid, stack.dir)]
        for pid in started:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(e.split("=", 1) for e in f.read().decode(errors="replace").split("\0") if "=" in e)
            what = hl.command_of(pid)
            for name, value in host.items():
                if env.get(name) == value:
                    raise hl.Failure(f"{what} has the host's {name}")
            # Without an address libdbus launches a bus of its own over the display.
            if env.get("DBUS_SESSION_BUS_ADDRESS") not in ("disabled:", stack.env["DBUS_SESSION_BUS_ADDRESS"]):
                raise hl.Failure(f"{what} has the session bus {env.get('DBUS_SESSION_BUS_ADDRESS')!r}")
            if env.get("DISPLAY") not in (None, stack.env["DISPLAY"]):
                raise hl.Failure(f"{what} has the display {env['DISPLAY']!r}")
            if what.startswith("pulseaudio") and ("DISPLAY" in env or env["DBUS_SESSION_BUS_ADDRESS"] != "disabled:"):
                raise hl.Failure(f"a sound daemon may reach a display or a bus: {what}")
        for pid in host_bus_clients(host["DBUS_SESSION_BUS_ADDRESS"]):
            if hl.tagged(pid, stack.dir):
                raise hl.Failure(f"{hl.command_of(pid)} is on the host's session bus")
        program_env = a.environment()
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
            if program_env[name] != stack.env[name]:
                raise hl.Failure(f"the program's {name} is not the flow's")
        print(f"checked {len(started)} processes", flush=True)
        raise hl.Failure("the flow fails here")


CASES = {
    # case: (stand-ins in bin/ and on the PATH, what the flow must fail with)
    "program_exits_at_start": ({"bin/hushlantern": EXITING_PROGRAM}, "a exited with 3"),
    "second_sound_daemon_fails": ({"path/pulseaudio": PULSE_FAILING_FOR_B},
                                  "pulseaudio exited with 1:\nE: D-Bus name org.PulseAudio1 already taken."),
    "server_fails": ({"bin/dev_server": FAILING_SERVER}, "dev_server exited with 1:\nno stack today"),
    "another_x_server_answers": ({"path/Xvfb": XVFB_NAMING_ANOTHER}, "not by the one this flow started"),
    "sanitizer_report": ({"bin/dev_server": REPORTING_SERVER},
                         "dev_server.log has a sanitizer report:\n==1==ERROR: AddressSanitizer: heap-use"),
    "on_a_host_desktop": ({}, "the flow fails here"),
    "terminated": ({}, "terminated by signal 15"),
}


def run_case(name, bin_dir):
    hl.end_on_signals()
    try:
        globals()["case_" + name](bin_dir)
    except (hl.Failure, hl.Terminated) as e:
        print(f"FAILED {name}: {e}", flush=True)
        return 1
    print(f"PASSED {name}", flush=True)
    return 0


def own_processes(folder):
    """Processes that name `folder` in their environment or command line."""
    found = []
    key = folder.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if key in env or key in cmd:
            found.append(int(entry))
    return found


def host_bus_clients(address):
    from gi.repository import Gio, GLib
    conn = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    try:
        call = lambda method, args, out: conn.call_sync(  # noqa: E731
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
            GLib.VariantType(out), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        pids = []
        for n in call("ListNames", None, "(as)"):
            if n.startswith(":") and n != conn.get_unique_name():
                pids.append(call("GetConnectionUnixProcessID", GLib.Variant("(s)", (n,)), "(u)"))
        return pids
    finally:
        conn.close_sync(None)


def start_host(root):
    """A stand-in of the desktop the tests run on: an X display and a session bus."""
    r, w = os.pipe()
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="disabled:")
    env.pop("DISPLAY", None)
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp"], pass_fds=(w,), env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(w)
    with os.fdopen(r) as f:
        display = f.readline().strip()
    address = "unix:path=" + os.path.join(root, "host-bus")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + address], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    hl.wait_for("the host's bus", lambda: hl.peer_pid(os.path.join(root, "host-bus")), timeout=30)
    return display, address, [x, bus]


class GoneNode:
    """A node the program deleted after a walk found it: every read over
    the bus fails, as AT-SPI's "No such object path" does."""

    def __getattr__(self, name):
        raise RuntimeError("atspi_error: No such object path")


def gone_node_reads():
    """A look over nodes one walk found reads each again; one gone in
    between reads as absent instead of ending the flow."""
    import pyatspi
    g = GoneNode()
    reads = {"name_of": (hl.name_of(g), ""), "role_of": (hl.role_of(g), ""),
             "enabled": (hl.enabled(g), False), "showing": (hl.showing(g), False),
             "has_state": (hl.has_state(g, pyatspi.STATE_SELECTED), False)}
    return [f"gone node: {k} gave {got!r}" for k, (got, want) in reads.items() if got != want]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--case")
    a = ap.parse_args()
    if a.case:
        return run_case(a.case, a.bin)

    root = tempfile.mkdtemp(prefix="hl-harness-")
    failures = gone_node_reads()
    host = []
    try:
        display, address, host = start_host(root)
        runs = {}
        for name, (stand_ins, _) in CASES.items():
            folder = os.path.join(root, name)
            for sub in ("bin", "path", "tmp"):
                os.makedirs(os.path.join(folder, sub))
            for exe in ("hushlantern", "dev_server"):
                os.symlink(os.path.join(os.path.abspath(a.bin), exe), os.path.join(folder, "bin", exe))
            for rel, text in stand_ins.items():
                target = os.path.join(folder, rel)
                if os.path.lexists(target):
                    os.remove(target)
                with open(target, "w") as f:
                    f.write(text)
                os.chmod(target, 0o755)
            env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"),
                       PATH=os.path.join(folder, "path") + ":" + os.environ["PATH"],
                       HL_TEST_OTHER_DISPLAY=display, HL_TEST_REAL_BIN=os.path.abspath(a.bin),
                       DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=":" + display,
                       AT_SPI_BUS_ADDRESS="unix:path=/nonexistent/host-a11y",
                       PULSE_SERVER="unix:/nonexistent/host-pulse")
            out = open(os.path.join(folder, "output.txt"), "w+")
            runs[name] = (subprocess.Popen([sys.executable, os.path.abspath(__file__), "--case", name,
                                            "--bin", os.path.join(folder, "bin")],
                                           env=env, stdout=out, stderr=subprocess.STDOUT), out, folder)
        for name, (p, out, folder) in runs.items():
            code = p.wait(timeout=180)
            out.seek(0)
            text = out.read()
            expected = CASES[name][1]
            if code == 0 or f"FAILED {name}: " not in text or expected not in text:
                failures.append(f"{name}: exited {code}, wanted a failure naming {expected!r}:\n{text}")
            left = own_processes(folder)
            if left:
                failures.append(f"{name}: left running " + ", ".join(f"{pid} ({hl.command_of(pid)})" for pid in left))
                for pid in left:
                    os.kill(pid, signal.SIGKILL)
            print(f"{name}: exit {code}, {len(left)} left running", flush=True)
    finally:
        for p in host:
            p.terminate()
            p.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAILED", f, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
