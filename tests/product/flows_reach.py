"""Every main screen readable and within reach at the smallest window the
program allows and at 1280 x 720 (see reach.py)."""
import contextlib
import os

from flows import PASSWORD, friends_in_a_call, game_picker
from hl import Failure, Program, Stack, log, wait_for
from reach import check_here, check_screen, settle


def flow_reach_screens(bin_dir):
    """One person's way through the program: the terms, the welcome page,
    logging in and signing up, the home screen, the live room with its
    chat, and the settings."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.find("Terms of Use", "label")
            check_screen(a, "terms")
            a.accept_terms()
            a.find("Welcome to Hushlantern", "label")
            check_screen(a, "welcome")
            a.press("Log in")
            a.find("Password", "password text")
            check_screen(a, "log-in")
            a.press("Back")
            a.press("Sign up")
            a.find("Username", "text")
            check_screen(a, "sign-up")
            a.type_into("Username", "ada_one")
            a.type_into("Email", "ada_one@example.test")
            a.type_into("Password", PASSWORD, role="password text")
            a.press("Sign up")
            a.find("Connected to Hushlantern", exact=False)
            check_screen(a, "home")
            a.press("Live")
            a.find("Join with microphone on")
            check_screen(a, "join")
            a.press("Join with microphone on")
            a.find("End Call")
            check_screen(a, "room")
            a.press("Chat")
            a.find("Message", "text")
            check_screen(a, "room-chat")
            a.press("Microphone and audio settings")
            a.find("Close settings")
            check_screen(a, "settings")
            a.press("Close settings")
            a.wait_gone("Close settings")
        finally:
            a.close()


def flow_reach_listening(bin_dir):
    """The streams and one listened to without an account."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.press("Watch a stream")
            a.find("Stream")
            check_screen(a, "streams")
            a.press("Stream")
            a.find("Pause live audio")
            check_screen(a, "listening")
        finally:
            a.close()


def flow_reach_call(bin_dir):
    """Two friends: the friends page and its dialogs, a call being taken,
    the call, its chat and the games picker over it."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b, look=check_screen)
            check_screen(a, "call")
            a.press("Chat")
            a.find("Message", "text")
            check_screen(a, "call-chat")
            a.press("Back to game: Games", exact=False)
            game_picker(a)
            check_screen(a, "games-picker")
            a.press("Back to call")
            a.wait_gone("Back to call")
            check_screen(a, "call-after-games")
        finally:
            a.close()
            b.close()


# The room the full-screen game of a call gets in the smallest window the
# program allows and at 1280 x 720 (the rail and the call's header aside).
BOARD_SIZES = [(568, 372), (1048, 607)]


class Gallery(Program):
    """The stage gallery serving its board pages one at a time in a window,
    read as the program is."""

    title = "Stage gallery"

    def __init__(self, stack):
        super().__init__(stack, "gallery", pulse=False)

    def start(self, extra_args=()):
        import subprocess
        exe = os.path.join(self.stack.bin_dir, "stage_gallery")
        self.log_path = os.path.join(self.stack.dir, "gallery.log")
        self.proc = subprocess.Popen([exe, "--serve-boards"], env=self.environment(), cwd=self.home,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(self.log_path, "wb"), text=True, process_group=0)
        self._answer("ready")
        return self

    def _answer(self, want):
        line = self.proc.stdout.readline().strip()
        if not line.startswith(want):
            raise Failure(f"the gallery answered {line!r}, not {want!r}:\n{self.tail()}")
        return line

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def listed(self, what):
        self.ask(what)
        out = []
        while (line := self.proc.stdout.readline().strip()) != "end":
            if not line:
                raise Failure(f"the gallery stopped listing {what}:\n{self.tail()}")
            out.append(line)
        return out

    def show(self, game, pack, size):
        self._shown(f"show {game} {pack} {size[0]}x{size[1]}")

    def show_lab(self, pack, size):
        self._shown(f"lab {pack} {size[0]}x{size[1]}")

    def _shown(self, line):
        self.ask(line)
        self._answer("shown")
        if self.app is None:
            self.app = wait_for("the gallery on the accessibility bus", self._find_app, timeout=60)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.ask("quit")
            try:
                self.proc.wait(timeout=20)
            except Exception:
                self.proc.kill()


@contextlib.contextmanager
def gallery(bin_dir):
    """The stage gallery serving its pages on a stack of its own."""
    if not os.path.exists(os.path.join(bin_dir, "stage_gallery")):
        raise Failure("no stage_gallery beside the program")
    with Stack(bin_dir) as stack:
        g = Gallery(stack)
        try:
            g.start()
            yield g
        finally:
            g.close()


# Faults the check found that are not mended yet, each (game, kind of
# finding, window room or None for both): reported as open on every run,
# and the flow fails once one no longer occurs, so the entry goes with its
# mend.
OPEN = set()


def _open(game, kind, size):
    return (game, kind, None) in OPEN or (game, kind, size) in OPEN


def reach_boards(bin_dir, shard, shards):
    """Every board of every `shards`-th game from `shard` on, in every style
    pack, as the full-screen game of a call shows it, in the room it gets at
    the smallest window and at 1280 x 720. Split by game, so each part sees
    a game's open faults in every pack."""
    with gallery(bin_dir) as g:
        games, packs = g.listed("games")[shard::shards], g.listed("packs")
        only = os.environ.get("HL_BOARDS")  # "game/pack,..." to look again at a few
        pages = [(game, pack) for pack in packs for game in games
                 if not only or f"{game}/{pack}" in only.split(",")]
        report, still_open = [], set()
        for game, pack in pages:
            for size in BOARD_SIZES:
                g.show(game, pack, size)
                settled = settle(g)
                for f in check_here(g, f"{pack}-{game}-{size[0]}x{size[1]}", settled):
                    line = f"{pack} {game} {size[0]} x {size[1]}: {f}"
                    if _open(game, f.kind, size):
                        still_open.add((game, f.kind, size if (game, f.kind, None) not in OPEN else None))
                        log("open:", line)
                    else:
                        report.append(line)
                        log(line)
        mended = {o for o in OPEN if o[0] in {game for game, _ in pages}} - still_open
        if mended and not only:
            report.append(f"no longer found, take out of OPEN: {sorted(mended, key=str)}")
        if report:
            raise Failure(f"{len(report)} finding(s) on the board pages:\n  " + "\n  ".join(report))
        log(f"{len(pages)} board pages readable and within reach at both sizes, "
            f"but for the open faults {sorted(still_open, key=str)}")


# Four parts, so a machine with cores to spare looks at them side by side.
def flow_reach_boards_1(bin_dir):
    reach_boards(bin_dir, 0, 4)


def flow_reach_boards_2(bin_dir):
    reach_boards(bin_dir, 1, 4)


def flow_reach_boards_3(bin_dir):
    reach_boards(bin_dir, 2, 4)


def flow_reach_boards_4(bin_dir):
    reach_boards(bin_dir, 3, 4)


# The room the style lab gets beside the rail in the smallest window and
# at 1280 x 720.
LAB_SIZES = [(568, 480), (1048, 720)]


def flow_reach_lab(bin_dir):
    """The style lab in every style pack, in the room it gets beside the
    rail at the smallest window and at 1280 x 720."""
    with gallery(bin_dir) as g:
        report = []
        packs = g.listed("packs")
        for pack in packs:
            for size in LAB_SIZES:
                g.show_lab(pack, size)
                settled = settle(g)
                for f in check_here(g, f"lab-{pack}-{size[0]}x{size[1]}", settled):
                    report.append(f"{pack} {size[0]} x {size[1]}: {f}")
                    log(report[-1])
        if report:
            raise Failure(f"{len(report)} finding(s) on the style lab:\n  " + "\n  ".join(report))
        log(f"the style lab readable and within reach in {len(packs)} packs at both sizes")
