"""Drives real hushlantern processes as a person does, through what a screen
reader sees: the accessibility tree over AT-SPI.

A Stack owns what the programs share: an X server (Xvfb), a private session
bus with the accessibility bus, and optionally the local server stack. Each
Program has its own HOME and its own PulseAudio daemon whose default sink is
its speaker and whose default source is the monitor of a "mic" sink, so a
test plays speech into one program's microphone and records another's
speaker. Nothing inside the program knows it is being tested.

Runs on Debian's own python3 (/usr/bin/python3), which carries pyatspi.
"""
import array
import contextlib
import json
import math
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import wave

import pyatspi
from gi.repository import GLib

DEFAULT_TIMEOUT = float(os.environ.get("HL_TIMEOUT", "30"))

# Each program reports every press of the pointer (QV_TEST_HIT_AUDIT, read by
# the runner): the widget it landed on, and each control of the window that
# something else covers, which fails the flow there.
os.environ.setdefault("QV_TEST_HIT_AUDIT", "1")
# Roles whose node is a widget of its own, so a press on it lands on it.
WIDGET_ROLES = ("push button", "toggle button", "check box", "radio button", "text", "password text",
                "slider", "combo box", "spin button")


class Failure(AssertionError):
    pass


class Gone(Exception):
    """A node deleted while a look used it (its widget was built again)."""


class Terminated(BaseException):
    """The flow's runner was told to stop (a SIGTERM from a CI runner or a
    person). Not an Exception, so no look that tolerates a changing tree
    takes it: it unwinds the flow, and every `with` ends what it started."""

    def __init__(self, signum):
        super().__init__(f"terminated by signal {signum}")
        self.signum = signum


def end_on_signals():
    """A SIGTERM or SIGHUP unwinds the flow (Python's default leaves its
    X server, buses, daemons, servers and programs running)."""
    def stop(signum, _frame):
        raise Terminated(signum)

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)


def log(*parts):
    print("[product]", *parts, flush=True)


def wait_for(what, check, timeout=DEFAULT_TIMEOUT, interval=0.2):
    """Polls `check` until it returns something true; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = check()
            if value:
                return value
        except Failure:  # a verdict (a service or program gone), not a passing state
            raise
        except Exception as e:  # the tree changes under us; try again
            last_error = e
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# What a started process may keep of the harness's environment: how to find
# programs and how to run them, never where the host's desktop, buses or
# sound server are. Variables starting with QV_ or HL_ are test knobs.
PASSED_THROUGH = ("PATH", "TMPDIR", "TZ")

# A sanitized build (-DQV_SANITIZE=ON) writes its reports into the process's
# log, which `Stack` reads when the flow ends: a bad access aborts at once,
# undefined behaviour goes on and is counted all the same; the libraries'
# leaks at exit are not the product's.
SANITIZER_ENV = {"ASAN_OPTIONS": "abort_on_error=1:detect_leaks=0",
                 "UBSAN_OPTIONS": "print_stacktrace=1"}
SANITIZER_REPORT = re.compile(r"ERROR: AddressSanitizer|: runtime error: ")


def isolated_env(home, runtime, tag, bus=None, display=None, **extra):
    """The whole environment of a process a flow starts: its HOME and runtime
    folder, its session bus or "disabled:" (so that libdbus never launches
    one of its own over the X display), the X display only for what draws,
    and the flow's tag (see `Stack.stop`)."""
    for folder in (home, runtime):
        os.makedirs(folder, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k in PASSED_THROUGH or k.startswith(("QV_", "HL_"))}
    env.update(SANITIZER_ENV)
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8",
               DBUS_SESSION_BUS_ADDRESS=bus or "disabled:", DBUS_SYSTEM_BUS_ADDRESS="disabled:",
               HL_STACK=tag)
    if display:
        env["DISPLAY"] = display
    env.update(extra)
    return env


def peer_pid(path):
    """The process answering on the Unix socket at `path`, or None."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        try:
            s.connect(path)
        except OSError:
            return None
        creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", creds)[0]


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip() or "?"
    except OSError:
        return "gone"


def process_tree():
    """Every process of the machine by its parent: {ppid: [(pid, state)]}."""
    below = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        below.setdefault(int(fields[1]), []).append((int(entry), fields[0]))
    return below


def descendants(pid, tree=None):
    """(pid, state) of every process below `pid`."""
    tree = process_tree() if tree is None else tree
    out, todo = [], [pid]
    while todo:
        for child in tree.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


def tagged(pid, tag):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"HL_STACK={tag}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def expect_answered_by(what, path, proc):
    """Fails at once when the service on `path` is not `proc` (or a process
    below it): a flow must never go on against another's server."""
    pid = peer_pid(path)
    if pid is None:
        raise Failure(f"{what}: nothing answers on {path}")
    if pid != proc.pid and pid not in {p for p, _ in descendants(proc.pid)}:
        raise Failure(f"{what}: {path} is answered by process {pid} ({command_of(pid)}), "
                      f"not by the one this flow started ({proc.pid}, {command_of(proc.pid)})")


def sanitizer_report(path, lines=60):
    """The first sanitizer report in the log at `path` and what follows it,
    or None."""
    try:
        with open(path, errors="replace") as f:
            text = f.readlines()
    except OSError:
        return None
    for i, line in enumerate(text):
        if SANITIZER_REPORT.search(line):
            return "".join(text[i:i + lines])
    return None


def log_tail(path, lines=15):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:]).rstrip()
    except OSError:
        return ""


def end_group(p, grace=10):
    """SIGTERM to the process group of `p`, SIGKILL after `grace` seconds."""
    if p.poll() is not None:
        return
    with contextlib.suppress(ProcessLookupError):
        os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def become_subreaper():
    """Orphans of what a flow starts (a daemon that forks away, a bus that a
    library launched) become this process's children instead of init's,
    so that `Stack.stop` still finds them."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


class Stack:
    """Xvfb, a private session bus and the accessibility bus, and optionally
    the local server stack; stopped in reverse order.

    Every process it starts gets an environment of its own (`isolated_env`)
    tagged with the stack's folder; `stop` ends the programs and daemons in
    order and then every tagged process still below the harness, however
    the flow ended."""

    def __init__(self, bin_dir, with_server=False, server_args=()):
        self.bin_dir = bin_dir
        self.with_server = with_server
        self.server_args = list(server_args)
        self.dir = tempfile.mkdtemp(prefix="hl-product-")
        self.runtime = os.path.join(self.dir, "run")
        self.procs = []
        self.owned = []  # programs and sound daemons, each with its own stop()
        self.env = {}
        self.server = None
        self._saved_environ = {}
        self.reports = []  # (log, sanitizer report) found by stop()
        become_subreaper()

    def __enter__(self):
        try:
            self._set_environ("HL_STACK", self.dir)
            self._start_x()
            self._start_bus()
            if self.with_server:
                self._start_server()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, kind, *exc):
        self.stop()
        # A flow that passed fails on a sanitizer's report in any log; a
        # failed one names it beside its own failure.
        for path, report in self.reports:
            if kind is None:
                raise Failure(f"{os.path.basename(path)} has a sanitizer report:\n{report}")
            log("sanitizer report in", os.path.basename(path), "\n" + report)

    def _set_environ(self, name, value):
        """The harness's own environment (pyatspi reads it), restored by stop()."""
        self._saved_environ.setdefault(name, os.environ.get(name))
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value

    def own(self, thing):
        """Something with a stop() that the stack ends before its services."""
        self.owned.append(thing)
        return thing

    def service_env(self, name, draws=False, bus=False, **extra):
        """The environment of a service of the flow: HOME in the stack's folder,
        the flow's runtime folder, the flow's bus when `bus`, its display
        when it `draws`."""
        return isolated_env(os.path.join(self.dir, name + "-home"), self.runtime, self.dir,
                            bus=self.env.get("DBUS_SESSION_BUS_ADDRESS") if bus else None,
                            display=self.env.get("DISPLAY") if draws else None, **extra)

    def _spawn(self, name, argv, env=None, **kw):
        out = open(os.path.join(self.dir, name + ".log"), "wb")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env or self.service_env(name),
                             start_new_session=True, **kw)
        self.procs.append((name, p))
        return p

    def base_env(self):
        """The flow's environment for a process that draws on its display and
        talks on its bus (programs add their own HOME and sound daemon)."""
        return self.service_env("client", draws=True, bus=True)

    def _alive(self, name, p):
        """Fails at once when a service of the flow has exited."""
        if p.poll() is not None:
            raise Failure(f"{name} exited with {p.returncode}:\n"
                          f"{log_tail(os.path.join(self.dir, name + '.log'))}")

    def _start_x(self):
        # Xvfb takes the first free display itself and names it on the pipe:
        # two flows that looked for a free number at once could otherwise
        # both take it, and one ran on the other's server until it ended.
        r, w = os.pipe()
        try:
            p = self._spawn("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                                     "-nolisten", "tcp", "-noreset"], pass_fds=(w,))
        finally:
            os.close(w)
        text = b""
        deadline = time.monotonic() + 15
        try:
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                self._alive("xvfb", p)
                if left <= 0:
                    raise Failure("the X server did not start")
                ready, _, _ = select.select([r], [], [], min(left, 0.5))
                if ready:
                    chunk = os.read(r, 64)
                    if not chunk:
                        self._alive("xvfb", p)
                        raise Failure("the X server did not start")
                    text += chunk
        finally:
            os.close(r)
        number = text.decode().strip()
        expect_answered_by("the X server", f"/tmp/.X11-unix/X{number}", p)
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        path = os.path.join(self.runtime, "bus")
        address = "unix:path=" + path
        self.env["XDG_RUNTIME_DIR"] = self.runtime
        # The bus hands its environment to the services it activates: the
        # flow's display, its own address.
        env = self.service_env("bus", draws=True, DBUS_SESSION_BUS_ADDRESS=address)
        bus = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--address=" + address], env=env)
        wait_for("the session bus", lambda: self._alive("dbus", bus) or peer_pid(path), timeout=15)
        expect_answered_by("the session bus", path, bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        launcher = self._spawn("atspi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                               env=self.service_env("atspi", draws=True, bus=True))
        owner = wait_for("the accessibility bus",
                         lambda: self._alive("atspi", launcher) or self._owner_of("org.a11y.Bus"), timeout=15)
        if owner != launcher.pid:
            raise Failure(f"org.a11y.Bus on the flow's bus belongs to process {owner} ({command_of(owner)}), "
                          f"not to the launcher this flow started ({launcher.pid})")
        # pyatspi reads the session bus and the display from the environment
        # when first used; the host's accessibility bus must not come first.
        self._set_environ("DBUS_SESSION_BUS_ADDRESS", address)
        self._set_environ("DISPLAY", self.env["DISPLAY"])
        self._set_environ("AT_SPI_BUS_ADDRESS", None)

    def _owner_of(self, name):
        """The process id owning `name` on the flow's session bus, or None."""
        from gi.repository import Gio, GLib
        conn = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                   GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None
        finally:
            conn.close_sync(None)

    def _start_server(self):
        data = os.path.join(self.dir, "server")
        ready = os.path.join(self.dir, "server-ready.json")
        exe = os.path.join(self.bin_dir, "dev_server")
        # --verbose: every request in the log, kept with HL_KEEP=1.
        server = self._spawn("dev_server", [exe, "--data", data, "--port", "0", "--tls-port", "0",
                                            "--verbose", "--ready-file", ready, *self.server_args])
        self.server = wait_for("the local server stack",
                               lambda: self._alive("dev_server", server) or
                               (os.path.exists(ready) and json.load(open(ready))), timeout=60)
        self.server_data = data
        ca = os.path.join(data, "tls", "ca.pem")
        # What scripts/run --dev gives the program.
        self.program_env = {"HUSHLANTERN_LIVE_ORIGIN": self.server["origin"],
                            "HUSHLANTERN_EXTRA_CA_FILE": ca, "CORVEL_EXTRA_CA_FILE": ca,
                            # The flows check exit codes: a loaded machine may need
                            # more than the product's one second to exit in order.
                            "QV_TEST_EXIT_WATCHDOG_MS": "60000"}

    def offer_to(self, xdg_data_home):
        """The stack's local test-server offer, where a program looks for it."""
        folder = os.path.join(xdg_data_home, "Quorvanta")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(self.server_data, "local-server.json"),
                    os.path.join(folder, "local-server.json"))

    def stop(self):
        logs = [os.path.join(self.dir, name + ".log") for name, _ in self.procs]
        for thing in reversed(self.owned):
            logs += getattr(thing, "logs", [])
            try:
                thing.stop()
            except Exception as e:  # the rest must end all the same
                log("stopping", thing, "failed:", e)
        self.owned = []
        for name, p in reversed(self.procs):
            end_group(p)
        self.procs = []
        self._end_leftovers()
        self.reports += [(path, r) for path in logs for r in [sanitizer_report(path)] if r]
        for name, value in self._saved_environ.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self._saved_environ = {}
        if os.environ.get("HL_KEEP") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            log("kept", self.dir)

    def _end_leftovers(self):
        """Ends whatever of the flow is still running below the harness (a
        daemon that left its process group, a service a bus activated) and
        reaps the orphans that came to this process."""
        me = os.getpid()

        def leftovers():
            tree = process_tree()
            return [pid for pid, state in descendants(me, tree) if state != "Z" and tagged(pid, self.dir)]

        found = leftovers()
        if found:
            log("ending what the flow left running:", ", ".join(f"{pid} ({command_of(pid)})" for pid in found))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in found:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, sig)
            deadline = time.monotonic() + 5
            while found and time.monotonic() < deadline:
                self._reap_orphans()
                time.sleep(0.05)
                found = leftovers()
            if not found:
                break
        self._reap_orphans()

    @staticmethod
    def _reap_orphans():
        """Reaps ended children that no Popen waits for (orphans adopted as
        subreaper); a Popen's own child is left to its Popen."""
        for pid, state in process_tree().get(os.getpid(), []):
            if state == "Z":
                with contextlib.suppress(ChildProcessError):
                    os.waitpid(pid, os.WNOHANG)


class Pulse:
    """A PulseAudio user daemon of one program: sink "speaker" (default) and
    sink "mic" whose monitor is the default source. Its environment names
    its own HOME and runtime folder and no bus or display: a daemon that
    found a session bus (or launched one over the display) would claim the
    one name there that every other daemon claims too."""

    RECORD_RATE = 48000

    def __init__(self, folder, stack=None):
        self.dir = folder
        self.stack = stack
        self.socket = os.path.join(folder, "native")
        self.server = "unix:" + self.socket
        self.proc = None
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        if stack is not None:
            stack.own(self)
        # HL_PULSE_LOG=1: each underrun of a stream in daemon.log, timed.
        verbose = ["-vvvv", "--log-time=1"] if os.environ.get("HL_PULSE_LOG") == "1" else []
        self.log_path = os.path.join(folder, "daemon.log")
        # A process group of its own, in this session, as the programs: every
        # block a program writes passes the daemon's main thread, whose
        # higher priority counts only inside its session (autogroups). In a
        # session of its own it waited up to a second for a core that a busy
        # loop of the harness's session had.
        try:
            self.proc = subprocess.Popen(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false", *verbose,
                 "--disable-shm=yes", "--load=module-native-protocol-unix socket=" + self.socket + " auth-anonymous=1"],
                stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT, env=self._env(), process_group=0)
            wait_for("pulseaudio", lambda: self._alive() and self.pactl("info", check=False) is not None,
                     timeout=20)
            expect_answered_by("pulseaudio", self.socket, self.proc)
            self.pactl("load-module", "module-null-sink", "sink_name=speaker", "rate=48000", "channels=2",
                       "sink_properties=device.description=Speaker")
            self.pactl("load-module", "module-null-sink", "sink_name=mic", "rate=48000", "channels=1",
                       "sink_properties=device.description=Microphone")
            self.pactl("set-default-sink", "speaker")
            self.pactl("set-default-source", "mic.monitor")
        except BaseException:
            self.stop()
            raise

    def _env(self, **extra):
        tag = self.stack.dir if self.stack is not None else self.dir
        return isolated_env(os.path.join(self.dir, "home"), os.path.join(self.dir, "run"), tag, **extra)

    def _alive(self):
        if self.proc.poll() is not None:
            raise Failure(f"pulseaudio exited with {self.proc.returncode}:\n{log_tail(self.log_path)}")
        return True

    def env(self):
        return {"PULSE_SERVER": self.server, "PULSE_CLIENTCONFIG": os.path.join(self.dir, "client.conf")}

    def client_env(self):
        """What the daemon's tools (pactl, paplay, parecord) run with."""
        return self._env(**self.env())

    def pactl(self, *args, check=True):
        r = subprocess.run(["pactl", *args], capture_output=True, text=True, env=self.client_env())
        if r.returncode != 0:
            if check:
                raise Failure(f"pactl {' '.join(args)}: {r.stderr.strip()}")
            return None
        return r.stdout

    def play_into_mic(self, wav_path):
        return subprocess.Popen(["paplay", "--device=mic", wav_path], env=self.client_env())

    def wait_stream(self, kind, what, timeout=DEFAULT_TIMEOUT):
        """Waits until the daemon has a stream of `kind` ("sink-inputs",
        "source-outputs"): a program's playback or microphone is open."""
        wait_for(what, lambda: (self.pactl("list", "short", kind, check=False) or "").strip(), timeout=timeout)

    def record_speaker(self, wav_path):
        p = subprocess.Popen(["parecord", "--device=speaker.monitor", f"--rate={self.RECORD_RATE}", "--channels=1",
                              "--format=s16le", "--file-format=wav", wav_path],
                             env=self.client_env())
        return p

    def stop(self):
        if self.proc is not None:
            end_group(self.proc)


def showing(a):
    """False for a node gone meanwhile, as for one hidden."""
    try:
        s = a.getState()
    except Exception:
        return False
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


def name_of(a):
    """The node's name, or "" for a node gone meanwhile."""
    try:
        return a.name or ""
    except Exception:
        return ""


def role_of(a):
    """The node's role name, or "" for a node gone meanwhile: a look over
    nodes one walk found reads each again, and a board or pane rebuilt in
    between must not end the flow."""
    try:
        return a.getRoleName() or ""
    except Exception:
        return ""


def enabled(a):
    return has_state(a, pyatspi.STATE_ENABLED)


def walk(a, only_showing=True):
    """The nodes under `a`, depth first. A node that goes away while the
    walk reads it (a board rebuilt, an animation's widget deleted) is left
    out with what is under it, as a screen reader's own walk would; the
    rest of the tree is still read."""
    for node, _ in walk_states(a, only_showing):
        yield node


def walk_states(a, only_showing=True):
    """`walk`, each node with its state set (None where not read). Every
    read is a call over the bus to the program's busy main thread, so each
    node's state is read once and its role only where the state does not
    settle it (the application node is never showing)."""
    if a is None:
        return
    try:
        state = None
        if only_showing:
            state = a.getState()
            if not (state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_VISIBLE)) \
                    and a.getRoleName() != "application":
                return
        count = a.childCount
    except Exception:
        return
    yield a, state
    for i in range(count):
        try:
            c = a.getChildAtIndex(i)
        except Exception:
            continue
        if c is not None:
            yield from walk_states(c, only_showing)


# -- pointer and keys -----------------------------------------------------------

X_PRESS, X_RELEASE = "press", "release"


def _pointer(d, point):
    from Xlib import X
    from Xlib.ext import xtest
    xtest.fake_input(d, X.MotionNotify, x=int(point[0]), y=int(point[1]))
    d.sync()


def _buttons(d, button, *moves):
    from Xlib import X
    from Xlib.ext import xtest
    for m in moves:
        xtest.fake_input(d, X.ButtonPress if m == X_PRESS else X.ButtonRelease, button)
    d.sync()


def _viewable(w):
    from Xlib import X, error
    try:
        return w.get_attributes().map_state == X.IsViewable
    except error.XError:
        return False


def do_action(a):
    """The node's press (or toggle, or first) accessibility action."""
    action = a.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "Toggle", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def describe(a):
    try:
        return f"{a.getRoleName()} {a.name!r}"
    except Exception:
        return "a control gone meanwhile"


def has_state(a, state):
    """Whether the node has `state`; False for a node gone meanwhile."""
    try:
        return a.getState().contains(state)
    except Exception:
        return False


def text_of(a):
    t = a.queryText()
    return t.getText(0, t.characterCount)


def extents(a):
    """left, top, right, bottom of the node on screen."""
    e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.x + e.width, e.y + e.height


def shown_rect(a):
    """The part of the node's rectangle that its containers leave showing."""
    left, top, right, bottom = extents(a)
    p = a
    while True:
        try:
            p = p.parent
            if p is None or p.getRoleName() == "application":
                break
            l, t, r, b = extents(p)
        except Exception:
            break
        if r > l and b > t:
            left, top, right, bottom = max(left, l), max(top, t), min(right, r), min(bottom, b)
    return left, top, max(left, right), max(top, bottom)


def value_of(a):
    try:
        v = a.queryValue()
        return v.minimumValue, v.currentValue, v.maximumValue
    except NotImplementedError:
        return None


def handle_of(a):
    """Where a slider's handle sits, as a fraction of its width and height
    (of a horizontal slider: a handle about as long as the slider is high);
    the centre of anything else."""
    v = value_of(a)
    if v is None or a.getRoleName() != "slider" or v[2] <= v[0]:
        return (0.5, 0.5)
    left, top, right, bottom = extents(a)
    width, height = right - left, bottom - top
    share = (v[1] - v[0]) / (v[2] - v[0])
    if width >= height:
        return ((height / 2 + share * (width - height)) / max(1, width), 0.5)
    return (0.5, 1 - (width / 2 + share * (height - width)) / max(1, height))


_FLAGS = (pyatspi.STATE_FOCUSED, pyatspi.STATE_CHECKED, pyatspi.STATE_PRESSED, pyatspi.STATE_SELECTED,
          pyatspi.STATE_EXPANDED, pyatspi.STATE_ENABLED)


def _flags(a, state=None):
    s = a.getState() if state is None else state
    return tuple(s.contains(f) for f in _FLAGS)


def _node_look(a):
    try:
        return a.name, _flags(a), value_of(a), showing(a)
    except Exception:
        return None


class Program:
    """One hushlantern process with its own HOME, driven through its
    accessibility tree."""

    # The main window's title.
    title = "Hushlantern"

    def __init__(self, stack, name, args=(), pulse=True, home=None):
        self.stack = stack
        self.name = name
        self.args = list(args)
        self.home = home or os.path.join(stack.dir, name)
        os.makedirs(self.home, exist_ok=True)
        if stack.server:
            stack.offer_to(os.path.join(self.home, ".local", "share"))
        self.proc = None
        self.app = None
        self.logs = []  # one per start, read for sanitizer reports by the stack
        # The stack ends the daemon (and then the program) however the flow
        # ends, even when this or the next program never starts.
        self.pulse = Pulse(os.path.join(stack.dir, name + "-pulse"), stack) if pulse else None
        stack.own(self)

    def environment(self):
        """What a person's desktop gives the program: the flow's display, bus
        and accessibility, a HOME and runtime folder of its own, its own
        sound daemon; nothing else of the harness's host."""
        h = self.home
        env = isolated_env(h, f"{h}/.run", self.stack.dir,
                           bus=self.stack.env["DBUS_SESSION_BUS_ADDRESS"], display=self.stack.env["DISPLAY"],
                           XDG_CONFIG_HOME=f"{h}/.config", XDG_DATA_HOME=f"{h}/.local/share",
                           XDG_STATE_HOME=f"{h}/.local/state", XDG_CACHE_HOME=f"{h}/.cache",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        if self.pulse:
            env.update(self.pulse.env())
        env.update(getattr(self.stack, "program_env", {}))
        return env

    def command(self):
        """What starts the program (a flow may start it as a person does)."""
        return [os.path.join(self.stack.bin_dir, "hushlantern")]

    def start(self, extra_args=()):
        self.log_path = os.path.join(self.stack.dir, f"{self.name}-{int(time.time() * 1000)}.log")
        self.logs.append(self.log_path)
        argv = [*self.command(), *self.args, *extra_args]
        if os.environ.get("HL_GDB") == "1":  # a backtrace in the log when it crashes
            argv = ["gdb", "-q", "-batch", "-ex", "run", "-ex", "bt 12",  "--args", *argv]
        elif os.environ.get("HL_VALGRIND") == "1":  # where a bad read's memory went
            argv = ["valgrind", "--num-callers=40", "--error-limit=no", *argv]
        def cores():  # a crash leaves its core in the program's HOME (kept with HL_KEEP=1)
            import resource
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

        # A process group of its own, in this session: the kernel shares the
        # processor between sessions first (autogroups), and in a session of
        # its own one program's stage, nicer only inside its own session,
        # took the other program's call threads' turn on the test's cores.
        self.proc = subprocess.Popen(argv, env=self.environment(), cwd=self.home,
                                     stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT,
                                     process_group=0, preexec_fn=cores)
        self.app = wait_for(f"{self.name} on the accessibility bus", self._find_app, timeout=60)
        return self

    def _pids(self):
        """The program's process, and under gdb or valgrind its children."""
        pids, todo = set(), [self.proc.pid]
        while todo:
            pid = todo.pop()
            pids.add(pid)
            try:
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/children") as f:
                        todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
        return pids

    def _find_app(self):
        if self.proc.poll() is not None:
            raise Failure(f"{self.name} exited with {self.proc.returncode}:\n{self.tail()}")
        desk = pyatspi.Registry.getDesktop(0)
        pids = self._pids()
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() in pids:
                    return a
            except Exception:
                pass
        return None

    def tail(self, lines=40):
        try:
            return "".join(open(self.log_path, errors="replace").readlines()[-lines:])
        except OSError:
            return ""

    # -- reading ------------------------------------------------------------

    def controls(self):
        return list(walk(self.app))

    def find(self, name, role=None, timeout=DEFAULT_TIMEOUT, exact=True, want_enabled=False):
        """The first showing control whose accessible name is `name` (or
        contains it when not exact), of `role` when given."""

        def match():
            if self.proc.poll() is not None:
                raise Failure(f"{self.name} exited with {self.proc.returncode} while waiting for {name!r}:\n"
                              f"{self.tail()}")
            for a in walk(self.app):
                n = a.name or ""
                if (n == name if exact else name in n) and (role is None or a.getRoleName() == role):
                    if not want_enabled or enabled(a):
                        return a
            return None

        return wait_for(f"{role or 'control'} {name!r} in {self.name}", match, timeout=timeout)

    def has(self, name, role=None, exact=True):
        for a in walk(self.app):
            n = a.name or ""
            if (n == name if exact else name in n) and (role is None or a.getRoleName() == role):
                return True
        return False

    def wait_gone(self, name, role=None, timeout=DEFAULT_TIMEOUT):
        wait_for(f"{name!r} to go in {self.name}", lambda: not self.has(name, role), timeout=timeout)

    def names(self):
        return [(a.getRoleName(), a.name) for a in walk(self.app) if a.name]

    # -- acting -------------------------------------------------------------
    #
    # As a person acts: each press, click, drag, wheel turn and typed text is
    # a real pointer or key event (XTest) at the place on screen where the
    # accessibility tree shows the control, so a control that something else
    # covers fails here as it fails a person. A click waits, bounded, for
    # what it changes (the control's state, name or value, the focus, what
    # the window shows) and fails naming the control and the point.

    def press(self, name, role="push button", timeout=DEFAULT_TIMEOUT, exact=True):
        """Clicks the showing, enabled control named `name` at its centre.
        A control built again before the click (a page following its state)
        is looked up again, as a person looks again; no event was sent."""
        return self._on_found(name, role, timeout, exact, self.click)

    def _on_found(self, name, role, timeout, exact, act):
        """`act` on the showing, enabled control named `name`, found again
        while it is built again before the click (no event was sent)."""
        deadline = time.monotonic() + timeout
        while True:
            a = self.find(name, role, timeout=max(1, deadline - time.monotonic()), exact=exact,
                          want_enabled=True)
            try:
                return act(a)
            except Gone:
                if time.monotonic() > deadline:
                    raise Failure(f"{self.name}: {role} {name!r} was built again and again for "
                                  f"{timeout:.0f} s") from None

    def act(self, name, role="push button", timeout=DEFAULT_TIMEOUT, exact=True):
        """Presses through the control's accessibility action, as a screen
        reader does, for a flow that tests that path: it skips hit-testing."""
        a = self.find(name, role, timeout=timeout, exact=exact, want_enabled=True)
        do_action(a)
        return a

    def click(self, control, role=None, at=(0.5, 0.5), button=1, respond=True, timeout=DEFAULT_TIMEOUT):
        """A click on `control` (a node, or the name of a showing one) at
        `at`, a fraction of its width and height on screen; waits until the
        click has changed something unless `respond` is false."""
        a = self.steady(self.into_view(self._control(control, role)))
        x, y = self.point_in(a, at)
        before = self._look(a) if respond else (_node_look(a), None)
        what = f"a click on {describe(a)} at ({x}, {y})"
        mark = self._log_size()
        with self._x() as d:
            self._raise(d)
            self._check_on_top(d, x, y, a)
            _pointer(d, (x, y))
            _buttons(d, button, X_PRESS, X_RELEASE)
        self._check_press(a, before, mark, what)
        if respond:
            self._wait_response(a, before, what, timeout)
        return a

    def drag(self, control, to, start=None, role=None, steps=12, respond=True, timeout=DEFAULT_TIMEOUT):
        """Presses on `control` at `start` (a fraction of its width and
        height; for a slider its handle by default), moves to `to` (a
        fraction too; beyond 0 and 1 is past its edges) in `steps`, and
        releases there."""
        a = self.steady(self.into_view(self._control(control, role)))
        if start is None:
            start = handle_of(a)
        x0, y0 = self.point_in(a, start)
        x1, y1 = self.point_in(a, to, clip=False)
        before = self._look(a) if respond else (_node_look(a), None)
        what = f"a drag on {describe(a)} from ({x0}, {y0}) to ({x1}, {y1})"
        mark = self._log_size()
        with self._x() as d:
            self._raise(d)
            self._check_on_top(d, x0, y0, a)
            _pointer(d, (x0, y0))
            _buttons(d, 1, X_PRESS)
            for i in range(1, steps + 1):
                _pointer(d, (round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps)))
            _buttons(d, 1, X_RELEASE)
        self._check_press(a, before, mark, what)
        if respond:
            self._wait_response(a, before, what, timeout)
        return a

    def wheel(self, control, notches, role=None, at=(0.5, 0.5)):
        """Turns the wheel over `control`: positive notches scroll down."""
        a = self._control(control, role)
        x, y = self.point_in(a, at)
        with self._x() as d:
            self._raise(d)
            self._check_on_top(d, x, y, a)
            _pointer(d, (x, y))
            for _ in range(abs(notches)):
                _buttons(d, 5 if notches > 0 else 4, X_PRESS, X_RELEASE)
        return a

    def key(self, *keys, into=None):
        """Keys (xdotool's names: "Return", "ctrl+v") to the control that
        has this program's keyboard, or to `into` (a node or the name of
        one), which gets the focus first."""
        self.focus_window()
        if into is not None:
            self.wait_focused(self._control(into))
        self._xdotool("key", "--clearmodifiers", *keys)

    def type_into(self, name, text, role="text", delay_ms=8):
        """Clicks into the field, selects what it holds and types `text` over
        it key by key; waits until the field holds it."""
        a = self._on_found(name, role, DEFAULT_TIMEOUT, True, lambda a: self.click(a, respond=False))
        try:
            wait_for("focus", lambda: has_state(a, pyatspi.STATE_FOCUSED), timeout=10)
        except Failure:
            raise Failure(f"{self.name}: a click on {describe(a)} at {self.point_in(a)} did not give it "
                          "the keyboard") from None
        self.focus_window()
        self._xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        if text:
            self._xdotool("type", "--clearmodifiers", "--delay", str(delay_ms), "--", text)
        # A password field reads out only how long it is.
        masked = role == "password text"
        want = len(text) if masked else text
        wait_for(f"{describe(a)} in {self.name} to hold what was typed",
                 lambda: (a.queryText().characterCount if masked else text_of(a)) == want, timeout=20)
        return a

    def focus(self, name, role=None):
        a = self.find(name, role)
        a.queryComponent().grabFocus()
        return a

    def scroll_to_end(self, near=None):
        """Turns the wheel over every showing scroll bar (or the one under
        `near`) that is not at its end; true when one moved."""
        moved = False
        for a in walk(near or self.app):
            if a.getRoleName() == "scroll bar":
                v = a.queryValue()
                if v.maximumValue > v.currentValue:
                    self.wheel(a, 10)
                    moved = True
        return moved

    def point_in(self, a, at=(0.5, 0.5), clip=True):
        """The screen point at fractions `at` of the node's rectangle, of
        the part its containers leave showing when `clip`."""
        left, top, right, bottom = shown_rect(a) if clip else extents(a)
        if right <= left or bottom <= top:
            raise Failure(f"{self.name}: {describe(a)} lies outside what its containers show "
                          f"({extents(a)})")
        return (int(left + (right - left - 1) * at[0]), int(top + (bottom - top - 1) * at[1]))

    def steady(self, a, timeout=10):
        """Waits until the node holds still on screen (a page sliding in, a
        board laid out again), as a person waits before pointing at it."""
        last = [None]

        def still():
            try:
                now = extents(a)
            except Exception:
                raise Gone() from None
            same = now == last[0]
            last[0] = now
            return same

        deadline = time.monotonic() + timeout
        while not still():
            if time.monotonic() > deadline:
                raise Failure(f"{describe(a)} in {self.name} did not hold still for {timeout} s")
            time.sleep(0.1)
        return a

    def into_view(self, a, notches=120):
        """Turns the wheel over the scrolled pane that holds `a` until its
        centre shows, as a person scrolls to a control."""
        try:
            return self._scroll_into_view(a, notches)
        except (GLib.Error, NotImplementedError):
            # It or its pane was built anew since it was found (a layout
            # after a resize): no such object, or no interfaces left. The
            # press looks it up again.
            raise Gone() from None

    def _scroll_into_view(self, a, notches):
        def centre_shows():
            left, top, right, bottom = extents(a)
            x, y = (left + right) // 2, (top + bottom) // 2
            l, t, r, b = shown_rect(a)
            return l <= x < r and t <= y < b, y, (t + b) // 2

        shows, y, _ = centre_shows()
        if shows:
            return a
        # The pane that clips it: the first container whose rectangle leaves
        # the control's centre out (a scroll area's viewport).
        left, top, right, bottom = extents(a)
        x, y = (left + right) // 2, (top + bottom) // 2
        pane = a.parent
        while pane is not None and pane.getRoleName() != "application":
            l, t, r, b = extents(pane)
            if not (l <= x < r and t <= y < b):
                break
            pane = pane.parent
        if pane is not None and pane.getRoleName() == "application":
            pane = None
        if pane is None:
            raise Failure(f"{self.name}: {describe(a)} does not show and lies in no scrolled pane")
        for _ in range(notches):
            shows, y, middle = centre_shows()
            if shows:
                return a
            self.wheel(pane, 1 if y > middle else -1)
        raise Failure(f"{self.name}: {notches} turns of the wheel did not bring {describe(a)} into view")

    def _control(self, control, role=None):
        if isinstance(control, str):
            return self.find(control, role, want_enabled=True)
        return control

    def _look(self, a):
        """What a press may change: the control itself, and what the window
        shows, with numbers left out (clocks and levels move on their own)."""
        return _node_look(a), tuple(self._tree_look())

    def _tree_look(self):
        for n, state in walk_states(self.app):
            try:
                yield n.getRoleName(), re.sub(r"\d+", "#", n.name or ""), _flags(n, state)
            except Exception:
                continue

    def _log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def _audit_lines(self, offset=0):
        try:
            with open(self.log_path, "rb") as f:
                f.seek(offset)
                text = f.read().decode(errors="replace")
        except OSError:
            return []
        return [line for line in text.splitlines() if line.startswith("hit-audit: ")]

    def _check_press(self, a, before, mark, what):
        """What the program says of the press: it must land on the control
        (or inside it), and no control of the window may lie under a widget
        that takes the pointer without being one."""
        if getattr(self, "_audited", None) != self.log_path:
            if "hit-audit: on" not in self._audit_lines():
                raise Failure(f"{self.name} runs without its press report: its environment lacks "
                              "QV_TEST_HIT_AUDIT=1")
            self._audited = self.log_path

        def report():
            lines = self._audit_lines(mark)
            return lines if "hit-audit: press checked" in lines else None

        lines = wait_for(f"{self.name}'s report of {what}", report)
        covered = [line[len("hit-audit: covered "):] for line in lines if line.startswith("hit-audit: covered ")]
        if covered:
            raise Failure(f"{self.name}: after {what}, controls lie under a widget that takes the pointer:\n  " +
                          "\n  ".join(covered))
        reached = next(line for line in lines if line.startswith("hit-audit: press at "))
        name = before[0][0] if before and before[0] else ""
        try:
            role = a.getRoleName()
        except Exception:
            role = None
        if name and role in WIDGET_ROLES and f"[{name}]" not in reached:
            raise Failure(f"{self.name}: {what} did not reach it: the {reached[len('hit-audit: '):]}")

    def _wait_response(self, a, before, what, timeout):
        def changed():
            if self.proc.poll() is not None:
                return True
            return _node_look(a) != before[0] or tuple(self._tree_look()) != before[1]

        try:
            wait_for(what, changed, timeout=timeout)
        except Failure:
            raise Failure(f"{self.name}: {what} changed nothing within {timeout:.0f} s") from None

    # -- windows and the X server -------------------------------------------

    @contextlib.contextmanager
    def _x(self):
        from Xlib import display
        d = display.Display(self.stack.env["DISPLAY"])
        try:
            yield d
        finally:
            d.close()

    def _own_windows(self, d):
        """This program's mapped top-level windows, lowest first."""
        from Xlib import X, error
        pid_atom = d.intern_atom("_NET_WM_PID")
        pids = self._pids()
        own = []
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                prop = w.get_full_property(pid_atom, X.AnyPropertyType)
            except error.XError:
                continue
            if prop and prop.value and prop.value[0] in pids:
                own.append(w)
        return own

    def _raise(self, d, focus=False):
        """Raises this program's windows above every other, in their own
        order, and waits until the server shows them so; with `focus` the
        main window gets the keyboard too. There is no window manager: the
        last window mapped lies on top and takes the keys."""
        from Xlib import X
        restacked = []

        def on_top():
            own = self._own_windows(d)
            if not own:
                raise Failure(f"no window of {self.name} is mapped")
            if not restacked:
                ids = {w.id for w in own}
                stack = [w.id for w in d.screen().root.query_tree().children if w.id in ids or _viewable(w)]
                restacked.append(set(stack[len(stack) - len(ids):]) != ids)
            for w in own:
                w.configure(stack_mode=X.Above)
            main = [w for w in own if w.get_wm_name() == "Hushlantern"]
            if focus and main:
                main[0].set_input_focus(X.RevertToParent, X.CurrentTime)
            d.sync()
            ids = {w.id for w in own}
            stack = [w.id for w in d.screen().root.query_tree().children if w.id in ids or _viewable(w)]
            if set(stack[len(stack) - len(ids):]) != ids:
                return False
            if focus and main:
                f = d.get_input_focus().focus
                return getattr(f, "id", None) == main[0].id
            return True

        wait_for(f"{self.name}'s windows on top", on_top, timeout=10, interval=0.05)
        return restacked[0]

    def _raise_drawn(self, d):
        """Raises this program's windows and, when that brought them up from
        under another program's, waits (bounded) until the main window's
        pixels hold still: with no window manager nor backing store the
        parts just uncovered keep the other program's pixels until this
        program has drawn them again on their exposure, and a grab in
        between showed the other window's header beside this one's."""
        from Xlib import X
        if not self._raise(d):
            return
        main = next(iter(self._main_windows(d)), None)
        if main is None:
            return
        g = main.get_geometry()

        def pixels():
            return main.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data

        last = pixels()
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = pixels()
            if now == last:
                return
            last = now

    def _check_on_top(self, d, x, y, a):
        hit = d.screen().root.translate_coords(d.screen().root, x, y).child
        if not hit or hit.id not in {w.id for w in self._own_windows(d)}:
            raise Failure(f"{self.name}: ({x}, {y}), where {describe(a)} shows, lies on another program's "
                          "window")

    def _xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, env=dict(os.environ, DISPLAY=self.stack.env["DISPLAY"]))

    def screenshot(self, path):
        """This program's main window, raised first: without a window
        manager two programs' windows lie on each other."""
        with self._x() as d:
            self._raise_drawn(d)
            windows = list(self._main_windows(d))
        target = hex(windows[0].id) if windows else "root"
        subprocess.run(["import", "-display", self.stack.env["DISPLAY"], "-window", target, path],
                       check=False)

    def _main_windows(self, d):
        from Xlib import X
        pid_atom = d.intern_atom("_NET_WM_PID")
        for w in d.screen().root.query_tree().children:
            prop = w.get_full_property(pid_atom, X.AnyPropertyType)
            if prop and prop.value and prop.value[0] == self.proc.pid and w.get_wm_name() == self.title:
                yield w

    def close_window(self):
        """Asks the window manager's way (WM_DELETE_WINDOW) to close the main window."""
        from Xlib import X, display, protocol
        d = display.Display(self.stack.env["DISPLAY"])
        delete = d.intern_atom("WM_DELETE_WINDOW")
        protocols = d.intern_atom("WM_PROTOCOLS")
        closed = False
        for w in self._main_windows(d):
            ev = protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(ev)
            closed = True
        # A round trip, not a flush: an X server that sees the connection
        # hang up in the same wake-up as the request drops the request
        # unread, and the close never reaches the window.
        d.sync()
        d.close()
        if not closed:
            raise Failure(f"no main window of {self.name}")

    def wait_focused(self, control):
        """Gives `control` the focus and waits until it has it."""
        import pyatspi
        def focused():
            control.queryComponent().grabFocus()
            return control.getState().contains(pyatspi.STATE_FOCUSED)
        wait_for(f"the focus on {control.name!r} in {self.name}", focused, timeout=10)

    def focus_window(self):
        """Raises the main window and gives it the keyboard, as a click on
        it would (there is no window manager: the X server sends keys to
        the focus window); waits until the server says so."""
        with self._x() as d:
            self._raise(d, focus=True)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} did not exit within {timeout} s:\n{self.tail()}")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()

    def close(self):
        self.stop()
        if self.pulse:
            self.pulse.stop()

    # -- common paths ---------------------------------------------------------

    def accept_terms(self):
        self.find("Terms of Use", "label")
        wait_for("the terms to scroll to their end", lambda: self.scroll_to_end() or enabled(self.find("Accept")))
        self.press("Accept")
        self.wait_gone("Accept")


# -- audio --------------------------------------------------------------------

def speech_wav(path, text, seconds=None):
    subprocess.run(["espeak-ng", "-s", "150", "-w", path, text], check=True)
    return path


def read_wav_mono(path):
    with wave.open(path, "rb") as w:
        n, ch, width, rate = w.getnframes(), w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(n)
    if width != 2:
        raise Failure(f"{path}: {8 * width}-bit audio")
    samples = struct.unpack(f"<{len(raw) // 2}h", raw)
    if ch > 1:
        samples = [sum(samples[i:i + ch]) / ch for i in range(0, len(samples), ch)]
    return list(samples), rate


def recorded_samples(path):
    """The 16-bit mono samples a running recorder has written to `path` so
    far (its header is not final yet)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    at = data.find(b"data", 12)
    if at < 0:
        return []
    samples = array.array("h")
    body = data[at + 8:]
    samples.frombytes(body[:len(body) // 2 * 2])
    return samples


def first_sound(samples, rate, level=300, frame_ms=20):
    """The index of the first 20 ms frame with a sample beyond `level`, or None."""
    step = rate * frame_ms // 1000
    for i in range(0, len(samples) - step + 1, step):
        frame = samples[i:i + step]
        if max(frame) > level or -min(frame) > level:
            return i // step
    return None


def envelope(samples, rate, frame_ms=20):
    step = max(1, rate * frame_ms // 1000)
    return [math.sqrt(sum(x * x for x in samples[i:i + step]) / step) for i in range(0, len(samples) - step + 1, step)]


def pearson(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    da, db = [x - ma for x in a], [x - mb for x in b]
    na, nb = math.sqrt(sum(x * x for x in da)), math.sqrt(sum(x * x for x in db))
    if na == 0 or nb == 0:
        return 0.0
    return sum(x * y for x, y in zip(da, db)) / (na * nb)


def best_lag(reference, recorded):
    """The highest Pearson correlation of `reference` against `recorded`
    over every lag, and the first lag that has it."""
    n = len(reference)
    best, at = -1.0, 0
    for lag in range(0, len(recorded) - n + 1):
        c = pearson(reference, recorded[lag:lag + n])
        if c > best:
            best, at = c, lag
    return best, at


def best_correlation(reference, recorded):
    """The best correlation over every lag (both are level envelopes: the
    codec and the voice processing keep a voice's rhythm but not its
    waveform), or 0 when there is too little to compare."""
    if len(reference) < 10 or len(recorded) < len(reference):
        return 0.0
    return max(0.0, best_lag(reference, recorded)[0])


def windowed_correlation(reference, recorded, window=100, slack=25):
    """The mean correlation of the reference's 2 s windows (100 frames of
    20 ms), each at its best lag within `slack` frames of the whole
    utterance's: an adaptive jitter buffer stretches and shrinks the
    pauses, which moves the later words against the earlier ones."""
    n = len(reference)
    if n < window or len(recorded) < n:
        return best_correlation(reference, recorded)
    _, lag0 = best_lag(reference, recorded)
    scores = []
    for start in range(0, n - window + 1, window):
        ref = reference[start:start + window]
        if max(ref) == 0:
            continue
        first = max(0, lag0 + start - slack)
        last = min(len(recorded) - window, lag0 + start + slack)
        scores.append(max(pearson(ref, recorded[l:l + window]) for l in range(first, last + 1)))
    return sum(scores) / len(scores) if scores else 0.0


def level_db(samples):
    if not samples:
        return -200.0
    rms = math.sqrt(sum(x * x for x in samples) / len(samples))
    return 20 * math.log10(max(rms, 1e-9) / 32768.0)
