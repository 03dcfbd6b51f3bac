"""Start, invites, servers, friends, calls and chat as a person meets them,
through restarts of the programs and of the local stack."""
import json
import os
import shutil
import signal
from urllib.parse import urlparse

from flows import befriend, drop_offer, launch_with_link, quit_by_closing, shot
from hl import Failure, Program, Stack, wait_for, role_of


def stop_server(stack):
    """The local stack goes, as an outage or a restart takes it."""
    for name, p in stack.procs:
        if name.startswith("dev_server") and p.poll() is None:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=30)


def start_server(stack):
    """The stack again, on its data folder and its ports (the programs
    know its origin)."""
    ready = os.path.join(stack.dir, "server-ready.json")
    if os.path.exists(ready):
        os.remove(ready)
    exe = os.path.join(stack.bin_dir, "dev_server")
    runs = sum(1 for name, _ in stack.procs if name.startswith("dev_server"))
    stack._spawn(f"dev_server-{runs + 1}",
                 [exe, "--data", stack.server_data,
                  "--port", str(urlparse(stack.server["origin"]).port),
                  "--tls-port", str(urlparse(stack.server["tlsOrigin"]).port),
                  "--verbose", "--ready-file", ready, *stack.server_args])
    wait_for("the local server stack again", lambda: os.path.exists(ready) and json.load(open(ready)),
             timeout=60)


def server_log(stack):
    text = ""
    for name, _ in stack.procs:
        if name.startswith("dev_server"):
            with open(os.path.join(stack.dir, name + ".log"), errors="replace") as f:
                text += f.read()
    return text


def flow_start_from_invite(bin_dir):
    """A first start from an invite link shows the terms alone and asks the
    invite's server nothing; a quit before accepting keeps the invite, and
    after Accept it asks to add the server, which Add does. A bad link
    handed to the running program says why it cannot be used."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        drop_offer(a)
        try:
            a.start(extra_args=[stack.server["invite"]])
            a.find("Terms of Use", "label")
            # The launch link has been read once the window is up; give it
            # the frames an invite would take to show.
            a.find("Accept", "push button")
            if a.has("Add server ", "label", exact=False) or "/api/invites/" in server_log(stack):
                shot(a, "invite-over-terms")
                raise Failure("the invite was used before the terms were accepted")
            quit_by_closing(a)
            a.start()
            a.accept_terms()
            title = a.find("Add server ", "label", exact=False, timeout=60).name
            shot(a, "confirm")
            a.press("Add")
            a.wait_gone(title, "label")
            server = title[len("Add server "):-1]
            a.find(server, exact=False)
            launch_with_link(a, "quorvanta-lantern://join?host=localhost")
            a.find("Cannot add this server", "label", timeout=60)
            a.find("That is not a Quorvanta invite link", "label", exact=False)
            a.press("OK")
            a.wait_gone("Cannot add this server", "label")
            quit_by_closing(a)
        finally:
            a.close()


def add_by_invite(program, link, name=None):
    """The rail's Add server with the invite pasted in, checked and added."""
    from flows import press_last
    program.press("Add server")
    field = program.find("Invite link", "text")
    field.queryComponent().grabFocus()
    field.queryEditableText().setTextContents(link)
    program.press("Check invite")
    preview = program.find("This invite is for ", "label", exact=False).name
    if name:
        program.type_into("Your name on this server", name)
    press_last(program, "Add server")
    program.wait_gone("Your name on this server")
    # "This invite is for "Dev Lantern" (localhost)."
    return preview.split('"')[1]


def connected_to(program, server):
    """The selected server's tile reads its live link as connected."""
    program.find(f"{server}, Host is not live, Connected to {server}", "check box", timeout=60)


def flow_restart_on_invited_server(bin_dir):
    """With the invite-added server selected, the rail shows it connected
    and keeps the Account tile, and so it does after a restart."""
    from flows import sign_up
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        drop_offer(a)
        try:
            sign_up(a, "ada_one")
            server = add_by_invite(a, stack.server["invite"])
            connected_to(a, server)
            a.find("Account", "push button")
            quit_by_closing(a)
            a.start()
            connected_to(a, server)
            shot(a, "restarted")
            a.find("Account", "push button")
            a.press("Account")
            a.find("Your account", "label")
            a.find("ada_one", "label")
            quit_by_closing(a)
        finally:
            a.close()


# A ring to someone absent ends sooner than the product's 45 s.
RING = ["--ring-seconds", "15"]


def flow_call_friend_who_quit(bin_dir):
    """A friend who quits is shown offline; a call to them ends, once its
    ring is over, with the words that nobody answered and a line in the
    chat, and their next start shows the missed call."""
    with Stack(bin_dir, with_server=True, server_args=RING) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            befriend(a, b)
            a.find("Online")
            quit_by_closing(b)
            a.find("Offline", timeout=60)
            a.press("Open chat: bo_two")
            a.press("Call")
            a.find("Calling bo_two...", "label")
            a.find("bo_two did not answer.", "label", timeout=60)
            shot(a, "no-answer")
            a.wait_gone("End Call")
            a.press("Friends")
            a.press("Open chat: bo_two")
            a.find("bo_two did not answer", "label")
            b.start()
            b.find("1 unread", "label", timeout=60)
            b.press("Friends")
            b.press("Open chat: ada_one")
            b.find("Missed call from ada_one", "label")
            shot(b, "missed")
        finally:
            a.close()
            b.close()


def flow_friend_quits_during_call(bin_dir):
    """A friend who quits during a call ends it: the other side is told and
    leaves the call."""
    from flows import friends_in_a_call
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            quit_by_closing(a)
            # The words "ada_one ended the call." show for a moment only;
            # the call's line in the chat stays.
            b.wait_gone("End Call", timeout=60)
            b.find("Offline", timeout=60)
            b.press("Friends")
            b.press("Open chat: ada_one")
            b.find("Call lasted ", "label", exact=False)
            shot(b, "ended")
        finally:
            a.close()
            b.close()


def flow_friend_request_after_restart(bin_dir):
    """A friend request reaches a program that was started again, and one
    that lived through a restart of the stack, live: no third start."""
    from flows import sign_up
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        c = Program(stack, "c")
        try:
            sign_up(a, "ada_one")
            sign_up(b, "bo_two")
            sign_up(c, "cy_three")
            quit_by_closing(b)
            b.start()
            b.find("Hushlantern, built-in, Host is not live, Connected to Hushlantern", "check box",
                   timeout=60)
            stop_server(stack)
            start_server(stack)
            c.find("Hushlantern, built-in, Host is not live, Connected to Hushlantern", "check box",
                   timeout=60)
            a.find("Hushlantern, built-in, Host is not live, Connected to Hushlantern", "check box",
                   timeout=60)
            for friend in (b, c):
                friend.press("Friends")
                friend.press("Pending", role="check box", exact=False)
            for name in ("bo_two", "cy_three"):
                a.press("Friends")
                a.press("Add Friend")
                a.type_into("Username or e-mail", name)
                a.press("Send")
                a.press("Done")
            for friend in (b, c):
                friend.find("ada_one wants to be friends", "label")
                friend.press("Accept")
            a.press("Friends")
            a.find("Open chat: bo_two", "push button")
            a.find("Open chat: cy_three", "push button")
            shot(a, "friends")
        finally:
            a.close()
            b.close()
            c.close()


def lines_saying(program, text):
    from hl import name_of, walk
    return sum(1 for c in walk(program.app) if role_of(c) == "label" and name_of(c) == text)


def flow_chat_through_an_outage(bin_dir):
    """A line written while the stack is down is not sent and stays in the
    box; once the stack is back, Enter sends it and it shows once on both
    sides."""
    from flows import both_in_the_live_room, press_keys, send_chat
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            both_in_the_live_room(a, b)
            send_chat(a, "Before the outage")
            b.find("Before the outage", "label")
            stop_server(stack)
            send_chat(a, "During the outage")
            a.find("Message could not be sent.", "label")
            field = a.find("Message", "text")
            if field.queryText().getText(0, -1) != "During the outage":
                raise Failure("the line that could not be sent left the box")
            start_server(stack)
            for p in (a, b):
                p.find("Hushlantern, built-in, Host is not live, Connected to Hushlantern",
                       "check box", timeout=60)
            press_keys(a, "Return", into=field)
            for p in (a, b):
                p.find("During the outage", "label", timeout=60)
            shot(b, "after-outage")
            send_chat(b, "Back again")
            a.find("Back again", "label")
            for p in (a, b):
                if lines_saying(p, "During the outage") != 1:
                    raise Failure(f"{p.name} shows the line {lines_saying(p, 'During the outage')} times")
        finally:
            a.close()
            b.close()


class Desktop:
    """A desktop's notification server and tray host on the stack's session
    bus (desktop_services.py), and what they were shown."""

    def __init__(self, stack):
        self.path = os.path.join(stack.dir, "desktop.jsonl")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop_services.py")
        stack._spawn("desktop_services", ["/usr/bin/python3", script, self.path],
                     env=stack.service_env("desktop_services", bus=True))
        wait_for("the desktop's notification server and tray host",
                 lambda: any(e.get("ready") for e in self.entries()))

    def entries(self):
        try:
            with open(self.path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except (OSError, ValueError):
            return []

    def notifications(self):
        return [e["notify"] for e in self.entries() if "notify" in e]

    def tray_tooltip(self, program):
        """The text of the program's tray item's tooltip."""
        import dbus
        bus = dbus.SessionBus()
        owner = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for e in self.entries():
            item = e.get("tray")
            if not item:
                continue
            try:
                pid = owner.GetConnectionUnixProcessID(item["service"],
                                                       dbus_interface="org.freedesktop.DBus")
            except dbus.DBusException:
                continue
            if pid != program.proc.pid:
                continue
            tip = bus.get_object(item["service"], item["path"]).Get(
                "org.kde.StatusNotifierItem", "ToolTip", dbus_interface="org.freedesktop.DBus.Properties")
            return str(tip[3])
        return None


def bare_launch(program):
    """A launch without arguments in the program's own session: it shows
    the running one and exits."""
    import subprocess
    exe = os.path.join(program.stack.bin_dir, "hushlantern")
    p = subprocess.run([exe], env=program.environment(), cwd=program.home, capture_output=True, timeout=60)
    if p.returncode != 0:
        raise Failure(f"the second launch exited with {p.returncode}: {p.stdout[-500:]!r}")


def flow_names_people_see(bin_dir):
    """Every place that names a person names them as people know them: the
    message alert of a hidden program, the friend's lines in a direct chat,
    this device on the account page; the tray says what runs, and closing
    the window says the program still runs."""
    from flows import press_keys
    with Stack(bin_dir, with_server=True) as stack:
        desktop = Desktop(stack)
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            befriend(a, b)
            wait_for("a's tray item", lambda: desktop.tray_tooltip(a), timeout=60)
            a.close_window()
            wait_for("the words that closing kept it running", lambda: any(
                n["summary"] == "Hushlantern is still running" for n in desktop.notifications()))
            # b writes in the chat that accepting opened.
            field = b.type_into("Message", "Are you there?")
            press_keys(b, "Return", into=field)
            alert = wait_for("the message alert", lambda: next(
                (n for n in desktop.notifications() if n["body"] == "Are you there?"), None), timeout=60)
            if alert["summary"] != "bo_two" or alert["timeout"] > 60000:
                raise Failure(f"the message alert was {alert}")
            bare_launch(a)
            a.press("Friends")
            # The list is built again once the unread count is known: the
            # row to press is the one that shows it.
            a.find("1 unread", "label")
            a.press("Open chat: bo_two")
            a.find("Are you there?", "label")
            shot(a, "chat")
            ids = [n for n in a.names() if "a:" in n[1] or "client_" in n[1]]
            if ids:
                raise Failure(f"ids shown to a person: {ids}")
            a.press("Account")
            a.find("Hushlantern (This device)", "label")
            shot(a, "account")
            a.press("Friends")
            a.press("Open chat: bo_two")
            a.press("Call")
            b.press("Accept")
            a.find("End Call")
            wait_for("the tray naming the call",
                     lambda: desktop.tray_tooltip(a) == "Hushlantern: in a call with bo_two", timeout=60)
            a.press("End Call")
            wait_for("the tray ready again",
                     lambda: desktop.tray_tooltip(a) == "Hushlantern: ready for calls", timeout=60)
        finally:
            a.close()
            b.close()


def flow_texts_tell_the_truth(bin_dir):
    """What the texts say holds: the room list counts who is seated, a
    wrong current password is called that and a changed one leaves no
    field filled, an e-mail log-in is not fussy about case, and the texts
    name this product and say what they mean."""
    from flows import PASSWORD, join_live, quit_by_closing, sign_up
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            sign_up(a, "ada_one")
            sign_up(b, "bo_two")
            join_live(a)
            b.find("Live · 1/25 live", "combo box", timeout=60)
            a.press("End Call")

            a.press("Account")
            a.type_into("Current password", "not the password", role="password text")
            a.type_into("New password", "another good password", role="password text")
            a.press("Change password", role="push button")
            a.find("That password is not right.", "label")
            a.type_into("Current password", PASSWORD, role="password text")
            a.press("Change password", role="push button")
            a.find("Password changed. Other devices were logged out.", "label")
            for field in ("Current password", "New password"):
                if a.find(field, "password text").queryText().characterCount != 0:
                    raise Failure(f"{field} stayed filled after the change")
            a.press("Log out")
            a.press("Log in", exact=True)
            a.type_into("Email or username", "ADA_ONE@Example.Test")
            a.type_into("Password", "another good password", role="password text")
            a.press("Log in", exact=True)
            a.find("Account", "push button", timeout=60)

            a.press("Settings")
            a.find("Keep Hushlantern running in the background to receive calls", exact=False)
            for wrong in ("Quorvanta running", "input=", "Lean key", "a:bo_two", "a:ada_one"):
                if any(wrong in n for _, n in a.names()):
                    raise Failure(f"Settings show {wrong!r}")
            shot(a, "settings")
            a.press("Close settings")
            a.press("Add server")
            field = a.find("Invite link", "text")
            field.queryComponent().grabFocus()
            field.queryEditableText().setTextContents(stack.server["invite"])
            a.press("Check invite")
            a.find("Your name on this server", "text")
            a.find("Up to 40 characters.", "label")
            a.press("Cancel")
            quit_by_closing(a)
        finally:
            a.close()
            b.close()


class ScriptProgram(Program):
    """A program started as the README says, `HOME=… scripts/run --dev`,
    from a desktop session whose runtime folder every program shares."""

    ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

    def __init__(self, stack, name, data):
        self.data = data
        super().__init__(stack, name)

    def scripts_root(self):
        """The real scripts/run and scripts/dev-server in a root of the
        stack's own whose setup and build do nothing: a flow must not install
        packages or build the tree it runs from (an edited source would be
        built in the middle of the suite)."""
        root = os.path.join(self.stack.dir, "scripts-root")
        if not os.path.isdir(root):
            os.makedirs(os.path.join(root, "scripts"))
            os.makedirs(os.path.join(root, "updater_plugin"))
            for script in ("run", "dev-server"):
                shutil.copy2(os.path.join(self.ROOT, "scripts", script), os.path.join(root, "scripts", script))
            for script in ("setup", "build"):
                path = os.path.join(root, "scripts", script)
                with open(path, "w") as f:
                    f.write("#!/bin/sh\nexit 0\n")
                os.chmod(path, 0o755)
            # scripts/run reads the release from here and configures the tree
            # again when the tree's differs: name the tree's own.
            cache = os.path.join(os.path.dirname(self.stack.bin_dir), "CMakeCache.txt")
            version = next(line.split("=", 1)[1].strip() for line in open(cache)
                           if line.startswith("QV_APP_VERSION:"))
            with open(os.path.join(root, "updater_plugin", "CMakeLists.txt"), "w") as f:
                f.write(f'set(QV_APP_VERSION "{version}" CACHE STRING "")\n')
        return root

    def command(self):
        return [os.path.join(self.scripts_root(), "scripts", "run"), "--dev"]

    def environment(self):
        env = super().environment()
        for folder in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            env.pop(folder, None)
        env["XDG_RUNTIME_DIR"] = self.stack.runtime
        env["QV_DEV_DATA"] = self.data
        env["QV_BUILD_DIR"] = os.path.dirname(self.stack.bin_dir)
        return env


def flow_two_programs_by_the_readme(bin_dir):
    """Two `HOME=… scripts/run --dev` on one desktop with a tray are two
    programs: the second does not hand its launch to the first and exit."""
    import subprocess
    with Stack(bin_dir) as stack:
        desktop = Desktop(stack)
        data = os.path.join(stack.dir, "dev-data")
        os.makedirs(data, mode=0o700)
        ready = os.path.join(data, "ready.json")
        # The stack as scripts/dev-server runs it in the foreground (its pid
        # file), on free ports, so the scripts find it running.
        stack._spawn("dev_server", [os.path.join(bin_dir, "dev_server"), "--data", data, "--port", "0",
                                    "--tls-port", "0", "--ready-file", ready])
        with open(os.path.join(data, "dev-server.pid"), "w") as f:
            f.write(f"{stack.procs[-1][1].pid}\n")
        wait_for("the local server stack", lambda: os.path.exists(ready) and json.load(open(ready)),
                 timeout=60)
        a = ScriptProgram(stack, "a", data)
        b = ScriptProgram(stack, "b", data)
        try:
            a.start()
            a.accept_terms()
            wait_for("a's tray item", lambda: desktop.tray_tooltip(a), timeout=60)
            b.start()
            b.accept_terms()
            wait_for("b's tray item", lambda: desktop.tray_tooltip(b), timeout=60)
            shot(b, "second")
            for p in (a, b):
                if "scripts/run: against " + json.load(open(ready))["origin"] not in p.tail(400):
                    raise Failure(f"{p.name} did not run against the stack:\n{p.tail()}")
        finally:
            a.close()
            b.close()
