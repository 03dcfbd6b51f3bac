"""Board games in a friend call, played by pointer in both seats to their
result, in two style packs: tic-tac-toe, battleship (placed by pointer,
then shots to the end), liar's dice, the escape room and the jigsaw (by
drag and drop).

Both people pin one style in the settings before the games open and play
the match in it; at the result they pin another, which the rematch takes
(a match keeps the style it began in): its first board, and for the short
games its result, show in the second. Every screen on the way
passes the contrast and reach check (`flows_games.reached`).
"""
import math
import random
import re
import time

import pyatspi

import flows
from flows import MARK_TIMEOUT
from flows_games import GONE, GamesCall, at_result, buttons_named, nodes, play_tictactoe, reached, \
    slow_drag
from hl import Failure, Stack, enabled, extents, log, name_of, wait_for, role_of, has_state


def rematch(call, first_board, style=None):
    """At the result both pin `style` (when given), which the next match
    takes (a match keeps the style it began in); a rematch from the card,
    the friend accepts, and both seats show the new match's first board
    (`first_board(program)` is true on it)."""
    if style is not None:
        call.restyle(style)
    call.a.press("Rematch", timeout=MARK_TIMEOUT)
    call.b.press("Accept", timeout=MARK_TIMEOUT)
    for p in call.both():
        wait_for(f"the rematch's first board in {p.name}", lambda: first_board(p), timeout=MARK_TIMEOUT)
    # The new match's intro takes every press until it is gone.
    for p in call.both():
        flows.intro_gone(p)
        reached(p, "rematch")


def results_reached(call, label):
    wait_for("the result in both seats", lambda: at_result(call), timeout=MARK_TIMEOUT)
    for p in call.both():
        reached(p, label)


# -- tic-tac-toe ------------------------------------------------------------------

def flow_games_tictactoe(bin_dir):
    """Classic tic-tac-toe to its result by clicks on free cells in the
    seat at the turn, then a rematch, in the next pack, to its result too."""
    rng = random.Random(11)
    with Stack(bin_dir, with_server=True) as stack, GamesCall(stack, "Style 3 · Paper") as call:
        call.start("Tic-Tac-Toe Variants", "Play Classic")
        play_tictactoe(call, rng)
        results_reached(call, "result")
        rematch(call, lambda p: p.has("Row 1, column 1, empty", exact=False), "Style 9 · Stained glass")
        play_tictactoe(call, rng)
        results_reached(call, "rematch-result")


# -- battleship -------------------------------------------------------------------

SHIP = re.compile(r"^Ship (\d+), (\d+) squares, (not placed|placed)$")
CELL = re.compile(r"^Row (\d+), column (\d+), (.*)$")


def place_fleet(p):
    """Each ship by pointer: its chip, then the square it starts on, lying
    across its own row (rows 1, 3, 5, ...)."""
    chips = wait_for(f"the fleet's chips in {p.name}", lambda: sorted(
        (int(SHIP.match(name_of(x)).group(1)), int(SHIP.match(name_of(x)).group(2)))
        for x in nodes(p, lambda x: SHIP.match(name_of(x)) is not None)), timeout=MARK_TIMEOUT)
    if not p.has("Horizontal"):
        p.press("Vertical")
        p.find("Horizontal", "push button")
    for number, length in chips:
        p.press(f"Ship {number}, {length} squares, not placed")
        row = 2 * number - 1
        p.click(p.find(f"Row {row}, column 1, ", "push button", exact=False, want_enabled=True,
                       timeout=MARK_TIMEOUT))
        p.find(f"Ship {number}, {length} squares, placed", timeout=MARK_TIMEOUT)
        if number == 1:
            reached(p, "placing")
    p.press("Ready for battle", timeout=MARK_TIMEOUT)
    return {(2 * number - 1, column) for number, length in chips for column in range(1, length + 1)}


def enemy_cells(p):
    """(row, column) -> (state, node) of the cells `p` may fire at, and the
    places of its hits not yet sunk."""
    free, hits = {}, set()
    for x in nodes(p, lambda x: CELL.match(name_of(x)) is not None):
        m = CELL.match(name_of(x))
        at = (int(m.group(1)), int(m.group(2)))
        if m.group(3) == "open water" and role_of(x) == "push button" and enabled(x):
            free[at] = x
        elif m.group(3) == "hit":
            hits.add(at)
    return free, hits


def fire_to_the_end(call, fleet):
    """Shots in the seat at the turn until both seats show the result: one
    into open water (the even rows hold no ship), then at the squares of
    `fleet`, where both seats placed theirs, as a player who knew would;
    a hunt would take a shot, and a look through both trees, for each of
    about a hundred squares."""
    deadline = time.monotonic() + 1200
    missed = set()
    while not at_result(call):
        if time.monotonic() > deadline:
            raise Failure("battleship did not end within the flow's time")
        looks = [(p,) + enemy_cells(p) for p in call.both()]
        movers = [(p, free) for p, free, _ in looks if free]
        if not movers:
            time.sleep(0.3)
            continue
        p, free = movers[0]
        water = [at for at in sorted(free) if at[0] % 2 == 0]
        if p.name not in missed and water:
            target = water[0]
        else:
            target = next((at for at in sorted(fleet) if at in free), None) or sorted(free)[0]
        try:
            p.click(free[target], respond=False)
        except GONE:
            continue
        try:
            wait_for(f"the shot at {target} in {p.name}", lambda: target not in enemy_cells(p)[0],
                     timeout=MARK_TIMEOUT, interval=0.3)
            missed.add(p.name)
        except Failure:
            pass  # looked at again on the next pass


def flow_games_battleship(bin_dir):
    """Battleship: both seats place their fleet by pointer and get ready,
    then fire until one fleet is sunk; both read the result; a rematch's
    placing board in the next pack."""
    with Stack(bin_dir, with_server=True) as stack, GamesCall(stack, "Style 3 · Paper") as call:
        call.start("Battleship Hunt")
        fleet = set()
        for p in call.both():
            fleet |= place_fleet(p)
        for p in call.both():
            p.find("Enemy waters", "label", exact=False, timeout=MARK_TIMEOUT)
            reached(p, "battle")
        fire_to_the_end(call, fleet)
        results_reached(call, "result")
        rematch(call, lambda p: p.has("Ready for battle"), "Style 4 · Ink")


# -- liar's dice ------------------------------------------------------------------

def flow_games_liars_dice(bin_dir):
    """Liar's dice to its result: the seat at the turn calls a standing bid
    and otherwise makes the lowest bid its picker offers; each call costs a
    die until one side has none. A rematch's first board in the next pack."""
    with Stack(bin_dir, with_server=True) as stack, GamesCall(stack, "Style 5 · Candy") as call:
        call.start("Liar's Dice", "Play Classic")
        play_liars_dice(call)
        results_reached(call, "result")
        rematch(call, lambda p: p.has("Your dice"), "Style 6 · Cosmic")


def play_liars_dice(call):
    deadline = time.monotonic() + 900
    seen_reveal = False
    while not at_result(call):
        if time.monotonic() > deadline:
            raise Failure("liar's dice did not end within the flow's time")
        acted = False
        for p in call.both():
            calls = buttons_named(p, "Call bluff")
            bids = [x for x in buttons_named(p, "Bid ") if re.match(r"^Bid \d+ x \d$", name_of(x))]
            target = calls[0] if calls else bids[0] if bids else None
            if target is None:
                continue
            # A round's intro takes every press while it shows: a person waits.
            flows.intro_gone(p)
            # Read now: the press builds the picker anew, and a gone node's
            # name reads "", which every button's name starts with.
            label = name_of(target)
            if not label:
                continue
            try:
                p.click(target, respond=False)
            except GONE:
                continue
            acted = True
            if calls and not seen_reveal:
                for q in call.both():
                    q.find(" called bluff on ", exact=False, timeout=MARK_TIMEOUT)
                    reached(q, "reveal")
                seen_reveal = True
            # Until the turn has moved on from this seat.
            try:
                wait_for(f"the turn to move on from {p.name}", lambda: not buttons_named(p, label),
                         timeout=MARK_TIMEOUT, interval=0.3)
            except GONE:
                pass
            break
        if not acted:
            time.sleep(0.3)


# -- escape room ------------------------------------------------------------------

CLUES = [
    (re.compile(r"^Digit (\d) is (\d)$"), "code"),
    (re.compile(r"^(.+) has number (\d)$"), "slots"),
    (re.compile(r"^Number (\d) is the (.+)$"), "numbers"),
    (re.compile(r"^Step (\d) \(\w+\) is the (.+)$"), "steps"),
]


DIGITS = {str(d) for d in range(10)}
SYMBOLS = {"circle", "triangle", "square", "star", "moon", "diamond"}


def clue_lines(p):
    """(kind, groups) of the clue lines `p` shows, top to bottom."""
    out = []
    for x in nodes(p, lambda x: role_of(x) == "label"):
        for pattern, kind in CLUES:
            m = pattern.match(name_of(x))
            if m:
                out.append((extents(x)[1], kind, m.groups()))
    return [(kind, groups) for _, kind, groups in sorted(out)]


def answer_of(call, puzzle):
    """The four answers of the puzzle shown, from both seats' clues: digits
    for the code, symbol names for the slots and the steps."""
    lines = wait_for(f"both seats' clues of puzzle {puzzle + 1}", lambda: (
        lambda a, b: (a, b) if a and b else None)(clue_lines(call.a), clue_lines(call.b)), timeout=MARK_TIMEOUT)
    every = lines[0] + lines[1]
    if puzzle == 1:
        # One seat knows each slot's number, the other each number's symbol.
        slots = [int(g[1]) for kind, g in every if kind == "slots"]
        symbols = {int(g[0]): g[1] for kind, g in every if kind == "numbers"}
        if len(slots) != 4 or len(symbols) != 4:
            raise Failure(f"the slots' clues are not whole: {every}")
        return [symbols[n] for n in slots]
    answer = {}
    for kind, g in every:
        if kind in ("code", "steps"):
            answer[int(g[0]) - 1] = g[1]
    if sorted(answer) != [0, 1, 2, 3]:
        raise Failure(f"the clues of puzzle {puzzle + 1} leave places open: {every}")
    return [answer[i] for i in range(4)]


def option_rows(p, names):
    """The picker's option buttons by row, top to bottom: each row offers
    every one of `names`."""
    found = [x for x in nodes(p, lambda x: role_of(x) == "push button" and name_of(x).lower() in names)]
    rows = {}
    for x in found:
        rows.setdefault(extents(x)[1], []).append(x)
    # A row may wrap onto two lines: lines are grouped in turn until each
    # group offers every name.
    out, line = [], []
    for top in sorted(rows):
        line += rows[top]
        if {name_of(x).lower() for x in line} >= names:
            out.append(line)
            line = []
    return out


def flow_games_escape(bin_dir):
    """The escape room to its result: each puzzle's answer is read from
    both seats' clues and picked by pointer in the inviting seat, then
    tried; three puzzles open the door and both seats read the result. A
    rematch's first puzzle in the next pack."""
    with Stack(bin_dir, with_server=True) as stack, GamesCall(stack, "Style 13 · Origami") as call:
        call.start("Escape Room Puzzles")
        a = call.a
        for puzzle in range(3):
            a.find(f"Puzzle {puzzle + 1} of 3: ", exact=False, timeout=MARK_TIMEOUT)
            answer = [str(v).lower() for v in answer_of(call, puzzle)]
            names = DIGITS if puzzle == 0 else SYMBOLS
            rows = wait_for(f"four rows of options in {a.name}", lambda: (
                lambda r: r if len(r) == 4 else None)(option_rows(a, names)), timeout=MARK_TIMEOUT)
            for row, want in zip(rows, answer):
                a.click(next(x for x in row if name_of(x).lower() == want))
            if puzzle == 0:
                # The check's window sizes lay the board out again: the picks
                # not yet tried stay.
                for p in call.both():
                    reached(p, "puzzle-1")
                rows = option_rows(a, names)
                kept = [[name_of(x).lower() for x in row if has_state(x, pyatspi.STATE_SELECTED)]
                        for row in rows]
                if kept != [[v] for v in answer]:
                    raise Failure(f"the picks {answer} read {kept} after the window's sizes")
            a.press("Try this answer")
            if puzzle < 2:
                a.find(f"Puzzle {puzzle + 2} of 3: ", exact=False, timeout=MARK_TIMEOUT)
        for p in call.both():
            p.find("You escaped together!", exact=False, timeout=MARK_TIMEOUT)
            reached(p, "result")
        rematch(call, lambda p: p.has("Puzzle 1 of 3: ", exact=False), "Style 7 · Holo")


# -- jigsaw -----------------------------------------------------------------------

PIECE = re.compile(r"^Piece (\d+) of (\d+), (not placed|placed)")


def jigsaw_pieces(program, state):
    """Showing piece nodes in `state` ("not placed", "placed") by number."""
    out = {}
    for x in nodes(program, lambda x: PIECE.match(name_of(x)) is not None):
        m = PIECE.match(name_of(x))
        if m.group(3) == state:
            out[int(m.group(1))] = x
    return out


def flow_games_jigsaw(bin_dir):
    """The jigsaw to its result by drag and drop: the seats take turns
    dragging a loose piece onto its cell at a hand's pace (the cells a tap
    shows say where it goes), each drop locks the piece in both seats, and
    both read the finished picture. A rematch's table in the next pack."""
    with Stack(bin_dir, with_server=True) as stack, GamesCall(stack, "Style 10 · Clay felt") as call:
        call.start("Shared Jigsaw", "4 x 4")
        turn, count = 0, None
        while True:
            seat = call.a if turn % 2 == 0 else call.b
            loose = jigsaw_pieces(seat, "not placed")
            if not loose:
                break
            number, count = drag_one_home(seat, loose)
            for q in call.both():
                wait_for(f"piece {number} placed in {q.name}", lambda: number in jigsaw_pieces(q, "placed"),
                         timeout=MARK_TIMEOUT)
            if turn == 0:
                for q in call.both():
                    reached(q, "jigsaw-first-piece")
            turn += 1
        if turn != count:
            raise Failure(f"{turn} pieces dragged into place, not {count}")
        for q in call.both():
            q.find("Picture complete in ", "label", exact=False, timeout=MARK_TIMEOUT)
            reached(q, "result")
        rematch(call, lambda p: bool(jigsaw_pieces(p, "not placed")), "Style 11 · Blueprint")


def drag_one_home(seat, loose):
    """Drags one loose piece of `seat` onto its cell; its number and the
    count of pieces. A tap
    selects the topmost piece under the pointer (which the tree does not
    tell), the cells it then shows say where that piece goes, and Cancel
    lets it go before the drag."""
    piece = seat.steady(seat.into_view(loose[max(loose)]))
    x, y = seat.point_in(piece)
    seat.click(piece)
    number = wait_for(f"a piece selected in {seat.name}", lambda: next(
        (n for n, x in jigsaw_pieces(seat, "not placed").items() if name_of(x).endswith(", selected")),
        None), timeout=MARK_TIMEOUT)
    piece = jigsaw_pieces(seat, "not placed")[number]
    count = int(PIECE.match(name_of(piece)).group(2))
    size = math.isqrt(count)
    row, col = (number - 1) // size, (number - 1) % size
    cell_name = f"Row {row + 1}, column {col + 1}, empty"
    cell = seat.find(cell_name, "push button", timeout=MARK_TIMEOUT)
    # The drag moves the piece as far as the pointer moves: from the piece's
    # centre to its cell's, which scrolling moves alike.
    (px, py), (tx, ty) = centre(seat.steady(piece)), centre(cell)
    # The point of the piece that was pressed, as a fraction of its box.
    left, top, right, bottom = extents(piece)
    at = ((x - left) / (right - left), (y - top) / (bottom - top))
    seat.press("Cancel")
    wait_for(f"the cells to go in {seat.name}", lambda: not seat.has(cell_name), timeout=MARK_TIMEOUT)
    piece = seat.steady(seat.into_view(piece))
    left, top, right, bottom = extents(piece)
    w, h = right - left, bottom - top
    log(f"{seat.name}: piece {number} from {centre(piece)} by {(tx - px, ty - py)}")
    slow_drag(seat, piece, at, (at[0] + (tx - px) / w, at[1] + (ty - py) / h), seconds=1.0, steps=25)
    return number, count


def centre(a):
    left, top, right, bottom = extents(a)
    return (left + right) / 2, (top + bottom) / 2
