"""Games in a friend call, played by pointer and keys in both seats.

Each flow starts the local stack and two programs in a call, opens the
games on the inviting side and plays a match of one family to its result.
Every screen a flow reaches passes through `on_screen(program, label)`: the
contrast and reach check (reach.py) at the smallest window and at 1280 x
720. A fault it finds that is known and not mended yet is named in the
flow's open set (`open_screens`): logged as open on every run, and the flow
fails once it no longer occurs, so the entry leaves with its mend.

The stress flow plays seeded matches of battleship, memory and tic-tac-toe
with random legal moves against a program built with the address sanitizer
(`HL_ASAN_BIN`: the bin folder of a -DQV_SANITIZE=ON build); without it the
flow says so and is skipped.
"""
import os
import random
import re
import struct
import subprocess
import tempfile
import time
import zlib

import pyatspi
from gi.repository import GLib

import flows
import reach
from flows import MARK_TIMEOUT, friends_in_a_call, game_picker, shot
from hl import Failure, Gone, Program, Stack, X_PRESS, X_RELEASE, _buttons, _pointer, enabled, extents, log, \
    name_of, role_of, wait_for, walk


# A node read from a tree that changed under the look (or under a click's
# wait for it to hold still).
GONE = (GLib.GError, NotImplementedError, Gone)


class _Open:
    """The open findings of the flow that runs (see `open_screens`) and
    those the check met."""

    def __init__(self):
        self.names, self.met = frozenset(), set()


_open = _Open()


class open_screens:
    """Within it the check of every screen leaves the findings `entries`
    open: (kind, control name) each, or (kind, (names, ...)) for a fault
    that shows on any of a few like controls (the cells of one board). At
    its end, when the flow went well, an entry no screen showed fails it:
    its fault is gone, and so must the entry be."""

    def __init__(self, *entries):
        self.entries = frozenset(entries)

    def __enter__(self):
        self.outer = (_open.names, _open.met)
        _open.names, _open.met = self.entries, set()
        return self

    def __exit__(self, kind, *rest):
        gone = self.entries - _open.met
        _open.names, _open.met = self.outer
        if kind is None and gone:
            raise Failure(f"open findings no longer found, take them out: {sorted(gone, key=str)}")


def _names(entry):
    kind, name = entry
    return [(kind, n) for n in (name if isinstance(name, tuple) else (name,))]


def _met(entries, line):
    """The open entries a line of the check's log names."""
    return {e for e in entries
            if line.startswith("open: ") and any(f" {kind}: " in line and repr(name) in line
                                                  for kind, name in _names(e))}


def on_screen(program, label):
    """The contrast and reach check of the screen `program` shows, with the
    running flow's open findings (module attribute, so a caller may replace
    it)."""
    entries = _open.names
    real = reach.log

    def heard(*parts):
        _open.met.update(_met(entries, " ".join(str(p) for p in parts)))
        real(*parts)

    reach.log = heard
    try:
        reach.check_screen(program, label, open_={n for e in entries for n in _names(e)})
    finally:
        reach.log = real


def reached(program, label):
    on_screen(program, label)
    shot(program, label)


# -- the call and the picker ---------------------------------------------------

def pin_style(program, style):
    """Pins the games' style `style` (its number and name, "Style 3 ·
    Paper") in the settings: the style mode's drop-down to "Pin one
    style", then the pinned style's drop-down to `style`. A drop-down is
    clicked, which gives it the keyboard (and opens its list, which Escape
    folds), and the arrows choose, as on the room drop-down."""
    # In a call the rail's settings button gives way to the call's.
    program.press("Settings" if program.has("Settings", "push button") else "Microphone and audio settings")
    program.find("Close settings")
    program.find("Visual style", exact=False)

    def step(shown, key):
        # The section is built anew on every choice: one key per look.
        combo = program.find(shown, "combo box")
        program.click(combo)
        program.key("Escape")
        wait_for(f"the keyboard on {shown!r}", lambda: flows.has_focus(combo))
        program.key(key)
        wait_for(f"a choice other than {shown!r}", lambda: not program.has(shown, "combo box"),
                 timeout=MARK_TIMEOUT)

    if not program.has("Pin one style", "combo box"):
        step("Random (default)", "Down")
        program.find("Pin one style", "combo box", timeout=MARK_TIMEOUT)
    want = int(style.split()[1])
    while True:
        pinned = name_of(program.find("Style ", "combo box", exact=False, timeout=MARK_TIMEOUT))
        now = int(pinned.split()[1])
        if now == want:
            break
        step(pinned, "Down" if want > now else "Up")
    if pinned != style:
        raise Failure(f"{program.name}: style {want} is {pinned!r}, not {style!r}")
    program.press("Close settings")
    program.wait_gone("Close settings")


class GamesCall:
    """Two friends in a call; the inviting side `a` has the picker open.
    With `style` ("Style 3 · Paper") both pinned that style first, so each
    screen the check reads looks the same on every run."""

    def __init__(self, stack, style=None):
        self.a = Program(stack, "a")
        self.b = Program(stack, "b")
        self.style = style

    def __enter__(self):
        friends_in_a_call(self.a, self.b)
        if self.style is not None:
            for p in self.both():
                pin_style(p, self.style)
        self.a.press("Back to game: Games", exact=False)
        game_picker(self.a)
        reached(self.a, "picker")
        return self

    def __exit__(self, *exc):
        self.a.close()
        self.b.close()

    def both(self):
        return (self.a, self.b)

    def start(self, title, variant=None):
        """Picks the game (and its variant's "Play ..." button) and accepts on
        the other side; each seat's screen is read once its game shows (the
        invitation's window has gone)."""
        self.a.press(title)
        if variant is not None:
            self.a.press(variant, exact=False)
        self.b.press("Accept", timeout=120)
        for p in self.both():
            p.find("Back to call", "push button", timeout=MARK_TIMEOUT)
            reached(p, "match")
        # The round's intro takes every press until it is gone.
        for p in self.both():
            flows.intro_gone(p)

    def restyle(self, style):
        """Both pin `style`, which the next match takes; the call's settings
        fold the game into the call's button, which brings it back."""
        self.style = style
        for p in self.both():
            pin_style(p, style)
            if not p.has("Back to call", "push button"):
                p.press("Back to game: ", exact=False, timeout=MARK_TIMEOUT)
                p.find("Back to call", "push button", timeout=MARK_TIMEOUT)


def nodes(program, test):
    """Showing nodes of the program that pass `test`; a tree changing under
    the walk gives what was read so far."""
    out = []
    try:
        for x in walk(program.app):
            try:
                if test(x):
                    out.append(x)
            except Exception:
                continue
    except Exception:
        pass
    return out


def buttons_named(program, prefix):
    return nodes(program, lambda x: name_of(x).startswith(prefix) and role_of(x) == "push button"
                 and enabled(x))


def has_text(program, text):
    return bool(nodes(program, lambda x: text in name_of(x)))


RESULTS = ("You won!", " won.", "It's a draw.")


def at_result(call):
    """Both seats show the result card."""
    return all(nodes(q, lambda x: role_of(x) == "label" and name_of(x).endswith(RESULTS))
               for q in call.both())


# -- a drag at a person's pace ---------------------------------------------------

def slow_drag(program, control, start, end, seconds, steps=40):
    """Presses on `control` at `start` (fractions of its rectangle), moves to
    `end` over `seconds`, then releases: a hand's stroke, not a jump."""
    control = program.steady(program.into_view(control))
    left, top, right, bottom = extents(control)
    x0, y0 = left + (right - left) * start[0], top + (bottom - top) * start[1]
    x1, y1 = left + (right - left) * end[0], top + (bottom - top) * end[1]
    with program._x() as d:
        program._raise(d)
        program._check_on_top(d, int(x0), int(y0), control)
        _pointer(d, (x0, y0))
        _buttons(d, 1, X_PRESS)
        for i in range(1, steps + 1):
            time.sleep(seconds / steps)
            _pointer(d, (x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps))
        _buttons(d, 1, X_RELEASE)
    return (int(x0), int(y0)), (int(x1), int(y1))


def _png_rows(path, last=None):
    """The rows of an 8-bit RGB or RGBA PNG as lists of (r, g, b), up to row
    `last` when given (each row needs only the one above it)."""
    data = open(path, "rb").read()
    pos, idat, width, height, channels = 8, b"", 0, 0, 3
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise Failure(f"{path}: a PNG of depth {depth}, colour type {colour}")
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height if last is None else min(height, last + 1)):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        prev = line
    return rows


def ink_span(program, control, y_fraction):
    """The leftmost and rightmost dark pixel across `control` at a height, as
    fractions of its width, from a picture of the window; None without ink."""
    path = tempfile.mktemp(suffix=".png", dir=program.stack.dir)
    program.screenshot(path)
    left, top, right, bottom = extents(control)
    # The window's picture starts at its own origin.
    main = wait_for("the main window's place", lambda: _main_origin(program), timeout=10)
    y = int(top + (bottom - top) * y_fraction) - main[1]
    rows = _png_rows(path, y)
    dark = [x for x in range(int(left) - main[0] + 4, int(right) - main[0] - 4)
            if 0 <= y < len(rows) and 0 <= x < len(rows[y]) and sum(rows[y][x]) < 150]
    if not dark:
        return None
    width = right - left
    return (dark[0] + main[0] - left) / width, (dark[-1] + main[0] - left) / width


def _main_origin(program):
    with program._x() as d:
        for w in program._own_windows(d):
            if w.get_wm_name() == "Hushlantern":
                at = w.translate_coords(d.screen().root, 0, 0)
                return -at.x, -at.y
    return None


# The style the flows of one match play in: every screen it draws reads
# well, so their checks meet no open fault.
CALM = "Style 2 · Glass"


# -- canvas: pictionary ----------------------------------------------------------

def flow_games_pictionary(bin_dir):
    """Pictionary to its result: in each round the drawer strokes across the
    canvas over two seconds and the whole stroke shows in both seats; the
    guesser types the word; the reveal's button moves on; after four rounds
    both seats read the shared score."""
    with Stack(bin_dir, with_server=True) as stack, GamesCall(stack, CALM) as call:
        call.start("Pictionary")
        for round_no in range(4):
            def drawer():
                for p in call.both():
                    found = nodes(p, lambda x: name_of(x) == "Drawing canvas")
                    if found:
                        return p, found[0]
                return None

            p, canvas = wait_for(f"a drawer in round {round_no + 1}", drawer, timeout=MARK_TIMEOUT)
            guesser = call.b if p is call.a else call.a
            word = wait_for("the word to draw", lambda: next(
                (name_of(x)[len("Draw this word: "):] for x in nodes(p, lambda x: name_of(x).startswith(
                    "Draw this word: "))), None), timeout=MARK_TIMEOUT)
            y = 0.3 + 0.1 * round_no
            flows.intro_gone(p)
            slow_drag(p, canvas, (0.1, y), (0.9, y), seconds=2.0)
            # The whole stroke, not its first fifth of a second, in both seats
            # (read from the pixels once; later rounds count the strokes, so a
            # round ends well within its clock on a loaded machine).
            if round_no > 0:
                wait_for(f"the stroke of round {round_no + 1} on {guesser.name}'s canvas", lambda: nodes(
                    guesser, lambda x: name_of(x) == "Shared drawing" and " 1 strokes so far" in
                    (x.description or "")), timeout=MARK_TIMEOUT)
            for q in ((p, guesser) if round_no == 0 else ()):
                target = canvas if q is p else wait_for("the shared drawing", lambda: next(
                    iter(nodes(q, lambda x: name_of(x) == "Shared drawing")), None), timeout=MARK_TIMEOUT)
                wait_for(f"the stroke on {q.name}'s canvas", lambda: (
                    lambda s: s is not None and s[0] < 0.2 and s[1] > 0.8)(ink_span(q, target, y)),
                    timeout=MARK_TIMEOUT, interval=1.0)
                reached(q, f"stroke-{round_no + 1}")
            # The field lies below the board: the wheel over the page
            # brings it up and zooms no board on the way.
            guesser.type_into("Type your guess", word)
            guesser.key("Return")
            for q in call.both():
                q.find("Guessed! You both score a point.", "label", timeout=MARK_TIMEOUT)
                reached(q, f"reveal-{round_no + 1}")
                if q.has("Reset zoom"):
                    raise Failure(f"{q.name}: the page's scrolling zoomed the board in round {round_no + 1}")
            # Either seat moves on; the drawer's page is where it drew.
            label = "Finish" if round_no == 3 else "Next round"

            def move_on():
                # A click that took while its node went away moved it on.
                if not any(q.has("Guessed! You both score a point.", "label") for q in call.both()):
                    return True
                # The walk may still hold a node the program let go of; a
                # gone one is passed over for the next.
                for q in (p, guesser):
                    for x in buttons_named(q, label):
                        if name_of(x) != label:
                            continue
                        try:
                            q.click(x, timeout=MARK_TIMEOUT)
                            return True
                        except GONE:
                            continue
                return False

            wait_for(f"a click on {label!r} in a seat", move_on, timeout=MARK_TIMEOUT)
        for q in call.both():
            q.find("Game over. Together you scored ", "label", exact=False, timeout=MARK_TIMEOUT)
            reached(q, "result")


# -- grid and cards: memory -------------------------------------------------------

CARD = re.compile(r"^Card (\d+), Card, (?:face down|face up, (.*))$")


def card_faces(program):
    """index -> face of the cards that show theirs, and the face-down ones'
    indices, from the board of `program`."""
    up, down = {}, []
    for x in nodes(program, lambda x: CARD.match(name_of(x)) is not None):
        m = CARD.match(name_of(x))
        if m is None:
            continue
        if m.group(2) is not None:
            up[int(m.group(1))] = m.group(2)
        else:
            down.append(int(m.group(1)))
    return up, sorted(set(down))


def flow_games_memory(bin_dir):
    """Memory to its result by clicks: the player at the turn turns cards,
    remembering every face seen, and takes a known pair when there is one."""
    with Stack(bin_dir, with_server=True) as stack, GamesCall(stack, CALM) as call:
        call.start("Memory match", "Play ")
        play_memory(call, random.Random(7))
        for q in call.both():
            reached(q, "result")


_card_rows = {}


def _cards(program):
    """The card nodes of the board: from the node that held them at the last
    look when it still does (a walk of the whole tree is slow on a busy
    machine), else from a walk."""
    holder = _card_rows.get(program.name)
    if holder is not None:
        try:
            found = [holder.getChildAtIndex(i) for i in range(holder.childCount)]
            found = [x for x in found if x is not None and CARD.match(name_of(x))]
            if found:
                return found
        except Exception:
            pass
    found = nodes(program, lambda x: CARD.match(name_of(x)) is not None)
    if found:
        try:
            _card_rows[program.name] = found[0].parent
        except Exception:
            pass
    return found


def memory_board(program):
    """The face-down cards `program` may turn (index -> node) and the faces
    showing (index -> face), from one look at its board."""
    turnable, up = {}, {}
    for x in _cards(program):
        m = CARD.match(name_of(x))
        if m is None:
            continue
        if m.group(2) is not None:
            up[int(m.group(1))] = m.group(2)
        elif role_of(x) == "push button" and enabled(x):
            turnable[int(m.group(1))] = x
    return turnable, up


def play_memory(call, rng):
    """Turns cards in the seat at the turn until both seats show the
    result, remembering every face seen and taking a known pair."""
    seen = {}
    deadline = time.monotonic() + 800
    while True:
        if time.monotonic() > deadline:
            raise Failure("memory did not end within the flow's time")
        looks = [(p,) + memory_board(p) for p in call.both()]
        for _, _, up in looks:
            seen.update(up)
        movers = [(p, cards, up) for p, cards, up in looks if cards]
        if not movers:
            if at_result(call):
                return
            time.sleep(0.3)
            continue
        p, cards, up = movers[0]
        target = None
        if len(up) % 2 == 1:
            # The second card of a turn: the match of the first, if seen.
            first = next((i for i in up if sum(1 for f in up.values() if f == up[i]) == 1), None)
            if first is not None:
                target = next((i for i, f in seen.items() if f == up[first] and i in cards), None)
        else:
            pairs = {}
            for i, f in seen.items():
                if i in cards:
                    pairs.setdefault(f, []).append(i)
            target = next((v[0] for v in pairs.values() if len(v) == 2), None)
        if target is None:
            unknown = [i for i in cards if i not in seen]
            target = rng.choice(unknown or list(cards))
        try:
            p.click(cards[target], respond=False)
        except GONE:
            continue  # the board was built again under the look: look again
        # Until the card shows its face (or the turn has moved on).
        try:
            wait_for(f"card {target} to turn in {p.name}", lambda: target not in memory_board(p)[0],
                     timeout=MARK_TIMEOUT, interval=0.3)
        except Failure:
            pass  # looked at again on the next pass


# -- the stress flow under the address sanitizer ------------------------------------

def click_cells_to_result(call, rng, ending):
    """Clicks a random cell button ("Row r, column c, <ending>") of whichever
    seat shows one, until both seats show the result."""
    def cells():
        return [(p, x) for p in call.both() for x in buttons_named(p, "Row ") if name_of(x).endswith(ending)]

    stalled = time.monotonic()
    while not at_result(call):
        offered = cells()
        if not offered:
            # Neither seat may move and there is no result: the seats
            # disagree (a state that never reached one), not a slow turn.
            if time.monotonic() - stalled > 2 * MARK_TIMEOUT:
                for p in call.both():
                    shot(p, "stalled")
                raise Failure("no seat offers a cell and no result shows")
            time.sleep(0.3)
            continue
        stalled = time.monotonic()
        p, x = rng.choice(offered)
        try:
            p.click(x, timeout=MARK_TIMEOUT)
        except Failure:
            if cells():  # not only the turn moving on under the click
                raise
        except GONE:
            continue  # the board was built again under the look: look again


def play_tictactoe(call, rng):
    click_cells_to_result(call, rng, "empty")


def play_battleship(call, rng):
    for p in call.both():
        p.press("Auto-place", timeout=MARK_TIMEOUT)
        p.press("Ready for battle", timeout=MARK_TIMEOUT)
    for p in call.both():
        reached(p, "battle")
    click_cells_to_result(call, rng, "water")


def flow_games_stress(bin_dir):
    """Seeded matches of battleship, memory and tic-tac-toe to the end, by
    clicks in both seats, against the sanitized build: no crash, no report
    of a bad memory access."""
    asan = os.environ.get("HL_ASAN_BIN")
    if not asan:
        print("SKIPPED games_stress: HL_ASAN_BIN names no sanitized build's bin folder", flush=True)
        return
    seed = int(os.environ.get("HL_SEED", "20261228"))
    rng = random.Random(seed)
    log("seed", seed)
    # The stack fails the flow on a sanitizer's report in any program's log.
    with Stack(asan, with_server=True) as stack:
        with GamesCall(stack) as call:
            for title, variant, play in (("Battleship Hunt", None, play_battleship),
                                         ("Memory match", "Play ", play_memory),
                                         ("Tic-Tac-Toe Variants", "Play Classic", play_tictactoe)):
                call.start(title, variant)
                play(call, rng)
                for p in call.both():
                    reached(p, "result-" + title.split()[0].lower())
                    if p.proc.poll() is not None:
                        raise Failure(f"{p.name} ended with {p.proc.returncode}:\n{p.tail()}")
                # Back to the picker for the next game.
                call.a.press("Leave game", timeout=MARK_TIMEOUT)
                game_picker(call.a)
