"""No stale drawing: the call's header after the full-screen game is left
and entered again shows its buttons where the accessibility tree puts
them, and no second copy of them anywhere along the bar."""
import os

from flows import MARK_TIMEOUT, friends_in_a_call, game_picker, intro_gone
from hl import Failure, Program, Stack, log, wait_for
from reach import _empty, grab_window, resize, settle, within_reach

HEADER_BUTTONS = ("Chat", "End Call")


def _block(picture, rect):
    """The pixels of `rect` (picture coordinates) as rows of bytes."""
    left, top, right, bottom = rect
    return [bytes(picture.rgb[(y * picture.width + left) * 3:(y * picture.width + right) * 3])
            for y in range(top, bottom)]


def _plain(rows):
    """Whether the block is all one colour, give or take a few levels: a
    button drawn nowhere shows only what lies behind it."""
    lo, hi = [255] * 3, [0] * 3
    for row in rows:
        for i in range(0, len(row), 3):
            for c in range(3):
                lo[c] = min(lo[c], row[i + c])
                hi[c] = max(hi[c], row[i + c])
    return max(h - l for h, l in zip(hi, lo)) < 14


def _edges(picture, x0, x1, rows, step=8):
    """Per row, the x offsets from x0 where the grey level steps by more
    than `step` to the next pixel."""
    out = []
    for y in rows:
        base = y * picture.width * 3
        grey = [sum(picture.rgb[base + x * 3:base + x * 3 + 3]) // 3 for x in range(x0, x1 + 1)]
        out.append({i for i in range(len(grey) - 1) if abs(grey[i + 1] - grey[i]) > step})
    return out


def copies(picture, rect, band):
    """Where else along the band (picture x range, the rect's rows) the
    rect's drawing shows again, a copy left beside the control: the same
    edges at the same offsets, also where something translucent was drawn
    over the copy since."""
    left, top, right, bottom = rect
    width = right - left
    rows = range(top + (bottom - top) // 4, bottom - (bottom - top) // 4)
    own = _edges(picture, left, right - 1, rows)
    count = sum(len(r) for r in own)
    if count < 6:
        return []
    line = _edges(picture, band[0], band[1] - 1, rows)
    found = []
    for x in range(band[0], band[1] - width):
        if abs(x - left) < width:
            continue
        d = x - band[0]
        same = sum(len({e for e in line[i] if d <= e < d + width - 1} & {e + d for e in own[i]})
                   for i in range(len(own)))
        if same >= 0.8 * count:
            found.append(x)
    return found


def check_header(program, label):
    """Fails where a header button draws nothing at its place or its
    picture shows a second time along the bar."""
    nodes = within_reach(settle(program))
    picture = grab_window(program)
    ox, oy = picture.origin
    problems = []
    for name in HEADER_BUTTONS:
        # The header's, above the game's own bar (which has a Chat too).
        node = min((n for n in nodes if n.name == name and n.role in ("push button", "toggle button")
                    and not _empty(n.rect)), key=lambda n: n.rect[1], default=None)
        if node is None:
            problems.append(f"no {name!r} button shows")
            continue
        rect = (node.rect[0] - ox, node.rect[1] - oy, node.rect[2] - ox, node.rect[3] - oy)
        if rect[0] < 0 or rect[1] < 0 or rect[2] > picture.width or rect[3] > picture.height:
            problems.append(f"{name!r} lies outside the window at {node.rect}")
            continue
        if _plain(_block(picture, rect)):
            problems.append(f"{name!r} draws nothing where the tree puts it ({node.rect})")
        again = copies(picture, rect, (0, picture.width))
        if again:
            problems.append(f"{name!r} at {node.rect} shows again at x {again[:4]} along the bar")
    if problems or os.environ.get("HL_KEEP") == "1":
        path = os.path.join(program.stack.dir, f"{program.name}-header-{label}.png")
        picture.save_png(path)
        log("header grab", path)
    if problems:
        raise Failure(f"{program.name}, {label}: " + "; ".join(problems))
    log(f"{program.name}, {label}: the header's buttons show once, where the tree puts them")


def flow_header_after_full_screen_game(bin_dir):
    """Two friends in a call: one opens the games full screen and starts
    tic-tac-toe, which the other accepts; the first goes back to the call,
    into the game again and back again. The header is read at each step."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            # The size the fault was seen at: a desktop window larger than
            # the default.
            resize(a, (1400, 900))
            check_header(a, "call")
            a.press("Back to game: Games", exact=False)
            game_picker(a)
            check_header(a, "games")
            a.press("Tic-Tac-Toe Variants")
            a.press("Play Classic")
            b.press("Accept", timeout=60)
            a.find("Row 1, column 1, ", exact=False, timeout=MARK_TIMEOUT)
            # The round's intro is read as modal while it shows.
            intro_gone(a)
            check_header(a, "game")
            for turn in (1, 2):
                a.press("Back to call", timeout=MARK_TIMEOUT)
                wait_for("the board to go", lambda: not a.has("Row 1, column 1, ", exact=False),
                         timeout=MARK_TIMEOUT)
                check_header(a, f"call-after-game-{turn}")
                a.press("Back to game:", exact=False)
                a.find("Row 1, column 1, ", exact=False, timeout=MARK_TIMEOUT)
                check_header(a, f"game-again-{turn}")
        finally:
            a.close()
            b.close()
