"""Haptic toys as a person uses them, against an independent BlueZ
(bluez_mock.BluezMock) that logs every write with its time: the toys stop on
every way out, a stalled toy still stops, and Bluetooth's state is told."""
import os
import signal
import time

from bluez_mock import TOY_NAME, BluezMock, ToyProgram
from flows import press_keys, quit_by_closing, shot, sign_up
from hl import Failure, Program, Stack, log, wait_for, walk

# The toys' own stop deadline (a second) is checked on virtual time by the
# toy and exit tests; a flow bounds the stop far from it and from the 30 s a
# stalled write once held it, so a loaded machine cannot decide the outcome.
# The time measured is logged.
WITHIN = 10.0
LEVEL = "010001"  # a level to the toy's vibrator (feature 0, vibrate)
STOP = "03"


def open_toy_settings(program):
    program.press("Settings")
    program.find("Scan for devices")


def close_settings(program):
    program.press("Close settings")
    program.wait_gone("Close settings")


def pair_toy(program):
    """Scans until the lantern toy is listed (the engine connects a toy it
    recognises) and takes output."""
    open_toy_settings(program)
    program.press("Scan for devices")
    program.find("Test " + TOY_NAME, want_enabled=True, timeout=60)


def paired_program(stack):
    """The mock's BlueZ and a program past its terms with the toy paired."""
    bluez = BluezMock(stack)
    a = ToyProgram(stack, "a", bluez, pulse=False)
    a.start()
    a.accept_terms()
    pair_toy(a)
    return bluez, a


def nonzero_levels(bluez, since):
    return [t for t, d in bluez.entries("write")
            if t >= since and d.startswith(LEVEL) and not d.startswith(LEVEL + "0000")]


def stopped_within(bluez, t0, what, held=False):
    """The first stop (or disconnect) at the toy after t0, checked against
    the bound."""
    if what == "stop":
        times = bluez.writes(STOP, since=t0, held=held)
    else:
        times = [t for t, _ in bluez.entries("disconnect") if t >= t0]
    if not times:
        raise Failure(f"no {what} reached the toy")
    took = times[0] - t0
    log(f"{what} at the toy {took * 1000:.0f} ms after")
    if took > WITHIN:
        raise Failure(f"the {what} reached the toy {took:.2f} s after, not within {WITHIN} s")


def befriend(a, b, a_user, b_user):
    a.press("Friends")
    a.press("Add Friend")
    a.type_into("Username or e-mail", b_user)
    a.press("Send")
    b.press("Friends")
    b.press("Pending", role="check box", exact=False)
    b.press("Accept")
    b.find(a_user, "label")


def flow_toy_stops_on_exit_signals(bin_dir):
    """A peer drives the toy in a friend call; kill, Ctrl-C and a closed
    terminal (SIGTERM, SIGINT, SIGHUP) each end the program with the toy
    stopped and disconnected, seen at BlueZ."""
    with Stack(bin_dir, with_server=True) as stack:
        bluez = BluezMock(stack)
        a = ToyProgram(stack, "a", bluez)
        b = Program(stack, "b")
        try:
            sign_up(a, "ada_toys")
            pair_toy(a)
            close_settings(a)
            sign_up(b, "bo_toys")
            befriend(a, b, "ada_toys", "bo_toys")
            for n, sig in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
                log("round", n, signal.Signals(sig).name)
                start = time.monotonic()
                if n > 0:
                    a.start()
                    a.find("Account", "push button")
                    # An ended call leaves b on the home page.
                    b.press("Friends")
                    b.press("Open chat: ada_toys")
                b.press("Call", timeout=60)
                a.press("Accept", timeout=60)
                a.find("End Call")
                # The remembered toy is back for the call, and the peer may drive it.
                a.press("Allow Haptic Control", role=None, timeout=60)
                b.press("Set level", role=None, timeout=60)
                circle = b.find("Intensity")
                press_keys(b, *(["Up"] * 8), into=circle)
                wait_for("the peer's level at the toy", lambda: nonzero_levels(bluez, start),
                         timeout=60)
                shot(b, f"driving-{n}")
                t0 = time.monotonic()
                os.kill(a.proc.pid, sig)
                code = a.wait_exit()
                if code != 0:
                    raise Failure(f"{signal.Signals(sig).name} ended the program with {code}:\n"
                                  f"{a.tail()}")
                stopped_within(bluez, t0, "stop")
                stopped_within(bluez, t0, "disconnect")
                # The friend may wait for a to come back: b hangs up.
                if b.has("End Call"):
                    b.press("End Call")
                b.wait_gone("End Call", timeout=60)
        finally:
            a.close()
            b.close()
            bluez.close()


def flow_toy_stop_all_with_writes_hanging(bin_dir):
    """A toy that stops answering writes still gets its stop after
    Stop All; the screen names it instead of saying "Stopped", and its one
    Connect makes it usable again."""
    with Stack(bin_dir) as stack:
        bluez, a = paired_program(stack)
        try:
            bluez.set_fault("hang-writes", True)
            since = time.monotonic()
            a.press("Test " + TOY_NAME)
            wait_for("the test level, stalled", lambda: bluez.writes(LEVEL, since, held=True))
            t0 = time.monotonic()
            a.press("Stop all haptic devices")
            wait_for("a stop at the toy", lambda: bluez.writes(STOP, t0, held=True))
            stopped_within(bluez, t0, "stop", held=True)
            a.find("Stop not confirmed for " + TOY_NAME + ".", timeout=30)
            if a.has("Stopped. Press Connect below to use your devices again."):
                raise Failure('"Stopped" is shown for a toy whose stop did not get through')
            shot(a, "stop-undelivered")
            bluez.set_fault("hang-writes", False)
            connects = [c for c in walk(a.app) if c.name == "Connect " + TOY_NAME]
            if len(connects) != 1:
                raise Failure(f"{len(connects)} Connect buttons for the remembered toy")
            a.press("Connect " + TOY_NAME)
            since = time.monotonic()
            a.press("Test " + TOY_NAME, timeout=60)
            wait_for("a test level after Connect", lambda: nonzero_levels(bluez, since))
            quit_by_closing(a)
        finally:
            a.close()
            bluez.close()


def flow_toy_bluetooth_state(bin_dir):
    """Bluetooth off, bluetoothd gone and back, a malformed signal and a
    battery that runs down, as the "Haptic devices" section tells them."""
    with Stack(bin_dir) as stack:
        bluez, a = paired_program(stack)
        try:
            a.find("64%")

            bluez.power(False)
            a.find("Bluetooth is turned off.")
            a.find("Connection lost. Reconnecting...")
            shot(a, "bluetooth-off")
            # Bluetooth-off time counts no attempt (they would come after 1, 2, 4 s).
            time.sleep(5)
            if a.has("Connection lost. Reconnecting (attempt", exact=False):
                raise Failure("reconnect attempts are counted while Bluetooth is off")
            bluez.power(True)
            a.wait_gone("Bluetooth is turned off.")
            a.find("Test " + TOY_NAME, want_enabled=True, timeout=60)

            bluez.stop()
            a.find("No Bluetooth adapter is available.")
            shot(a, "bluetooth-gone")
            bluez.start()
            a.wait_gone("No Bluetooth adapter is available.", timeout=60)
            a.find("Test " + TOY_NAME, want_enabled=True, timeout=60)

            bluez.emit_malformed()
            bluez.set_battery(30)
            a.find("30%", timeout=60)  # read again while connected
            if a.has("Connection lost. Reconnecting", exact=False):
                raise Failure("a malformed signal took the link down")
            quit_by_closing(a)
        finally:
            a.close()
            bluez.close()
