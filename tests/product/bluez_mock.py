"""An independent BlueZ for the product flows: python3-dbusmock's bluez5
template with lantern toys (tools/bluez_mock/lantern_bluez.py) on a private
bus the flow starts. A ToyProgram reaches it through DBUS_SYSTEM_BUS_ADDRESS,
never the host's system bus. The mock logs every write with its
CLOCK_MONOTONIC time, the clock of time.monotonic() here.
"""
import contextlib
import json
import os
import signal
import subprocess

import dbus

from hl import Program, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "..", "..", "tools", "bluez_mock", "lantern_bluez.py")
TOY = "12:34:56:78:9A:BC"
TOY_NAME = "Lantern Vibe"  # the name the engine gives an "HL-Vibe"

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>{address}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/>
<allow own="*"/></policy></busconfig>
"""


class BluezMock:
    """bluetoothd with one adapter and one lantern toy ("HL-Vibe")."""

    def __init__(self, stack, battery=64):
        self.dir = os.path.join(stack.dir, "bluez")
        os.makedirs(self.dir, exist_ok=True)
        self.address = "unix:path=" + os.path.join(self.dir, "bus")
        self.log_path = os.path.join(self.dir, "writes.log")
        self.parameters = {"log": self.log_path, "adapter": "hci0",
                           "toys": [{"address": TOY, "name": "HL-Vibe", "battery": battery}]}
        conf = os.path.join(self.dir, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONF.format(address=self.address))
        self.stack = stack
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=stack.service_env("bluez-bus"), start_new_session=True)
        stack.own(self)
        wait_for("the private system bus", lambda: os.path.exists(os.path.join(self.dir, "bus")),
                 timeout=15)
        self.mock = None
        self._bus = None
        self.start()

    def env(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": self.address}

    def start(self):
        """bluetoothd (back) on the bus, with a fresh adapter and toy."""
        ready = len(self.entries("ready", None))
        env = self.stack.service_env("bluez", DBUS_SYSTEM_BUS_ADDRESS=self.address)
        out = open(os.path.join(self.dir, "mock.log"), "ab")
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", TEMPLATE,
                                      "-p", json.dumps(self.parameters)],
                                     env=env, stdout=out, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        wait_for("the BlueZ mock", lambda: len(self.entries("ready", None)) > ready, timeout=30)

    def stop(self):
        """bluetoothd leaves the bus."""
        if self.mock and self.mock.poll() is None:
            self.mock.terminate()
            self.mock.wait(timeout=10)
        self.mock = None

    def close(self):
        """The mock and its bus; the stack does it too, however the flow ends."""
        self.stop()
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.daemon.pid, signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.daemon.wait(timeout=10)

    def _call(self, method, *args):
        if self._bus is None:
            self._bus = dbus.bus.BusConnection(self.address)
        root = self._bus.get_object("org.bluez", "/", introspect=False)
        return root.get_dbus_method(method, "org.bluez.Mock")(*args)

    def set_fault(self, name, on):
        self._call("SetFault", name, dbus.Boolean(on))

    def power(self, on):
        self._call("PowerAdapter", "hci0", dbus.Boolean(on))

    def set_battery(self, percent):
        self._call("SetBattery", TOY, dbus.Int32(percent))

    def emit_malformed(self):
        self._call("EmitMalformed", TOY)

    def entries(self, what, address=TOY):
        """(time, detail) of the log's lines of one kind."""
        out = []
        try:
            with open(self.log_path) as f:
                for line in f:
                    parts = line.rstrip("\n").split(" ", 3)
                    if len(parts) >= 3 and parts[1] == what and (address is None or parts[2] == address):
                        out.append((float(parts[0]), parts[3] if len(parts) > 3 else ""))
        except FileNotFoundError:
            pass
        return out

    def writes(self, prefix, since=0.0, held=False):
        """Times of the toy's writes (or writes that hang) whose bytes begin so."""
        return [t for t, d in self.entries("held" if held else "write")
                if t >= since and d.startswith(prefix)]


class ToyProgram(Program):
    """A program whose system bus is the mock's."""

    def __init__(self, stack, name, bluez, **kw):
        super().__init__(stack, name, **kw)
        self.bluez = bluez

    def environment(self):
        env = super().environment()
        env.update(self.bluez.env())
        return env
