#!/usr/bin/python3
"""The reach check's judgement on screens drawn here: text and marks at
known contrast, controls cut off with and without a scroll, controls lying
on each other, what a modal veil covers, and the PNG reader.

    reach_test.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyatspi  # noqa: E402

import reach  # noqa: E402

WINDOW = (0, 0, 200, 120)


class State:
    def __init__(self, *states):
        self.states = set(states)

    def contains(self, s):
        return s in self.states


class Bar:
    """A scroll bar's accessible: its value and orientation."""

    def __init__(self, lo, now, hi, horizontal=False):
        self.minimumValue, self.currentValue, self.maximumValue = lo, now, hi
        self.horizontal = horizontal

    def queryValue(self):
        return self

    def getState(self):
        # As Qt's bridge gives it: no orientation.
        return State()


def node(role, name, rect, parent=None, enabled=True, modal=False, a=None):
    states = [pyatspi.STATE_ENABLED] if enabled else []
    if modal:
        states.append(pyatspi.STATE_MODAL)
    n = reach.Node(a, role, name, rect, parent, State(*states))
    if parent is not None:
        parent.children.append(n)
    return n


def picture(background=(255, 255, 255)):
    w, h = WINDOW[2], WINDOW[3]
    return reach.Picture(w, h, bytearray(background * (w * h)))


def fill(pic, rect, rgb):
    for y in range(rect[1], rect[3]):
        for x in range(rect[0], rect[2]):
            i = (y * pic.width + x) * 3
            pic.rgb[i:i + 3] = bytes(rgb)


def strokes(pic, left, top, height, rgb, count=4):
    """`count` upright strokes two pixels wide: a word (three or more
    pieces) or a glyph (fewer)."""
    for k in range(count):
        fill(pic, (left + 6 * k, top, left + 6 * k + 2, top + height), rgb)


def kinds(found):
    return sorted((f.kind, f.node.name) for f in found)


def test_contrast():
    # (case, role, name, ink, stroke height, strokes, expected finding)
    cases = [
        ("black text", "label", "Hello", (0, 0, 0), 10, 4, False),
        ("pale text", "label", "Hello", (0xAA, 0xAA, 0xAA), 10, 4, True),  # 2.3:1
        ("grey small text", "label", "Hello", (0x95, 0x95, 0x95), 10, 4, True),  # 3.0:1
        ("grey large text", "label", "Hello", (0x8C, 0x8C, 0x8C), 24, 4, False),  # 3.4:1
        ("grey mark", "push button", "Close", (0x8C, 0x8C, 0x8C), 10, 1, False),
        ("pale mark", "push button", "Close", (0xC8, 0xC8, 0xC8), 10, 1, True),  # 1.7:1
        ("a key's one grey character is text", "push button", "7", (0x8C, 0x8C, 0x8C), 10, 1, True),
        ("pale but disabled", "label", "Hello", (0xAA, 0xAA, 0xAA), 10, 4, None),
    ]
    failures = []
    for case, role, name, ink, height, count, expected in cases:
        pic = picture()
        strokes(pic, 20, 20, height, ink, count)
        n = node(role, name, (10, 10, 70, 50), enabled=expected is not None)
        found = [f for f in reach.findings_in(pic, [n], WINDOW) if f.kind == "contrast"]
        if bool(found) != bool(expected):
            failures.append(f"{case}: {[str(f) for f in found] or 'no finding'}")
    # Light ink on a dark control reads the same as dark on light.
    pic = picture((0x20, 0x20, 0x20))
    strokes(pic, 20, 20, 10, (0x50, 0x50, 0x50))
    if not reach.findings_in(pic, [node("label", "Dim", (10, 10, 70, 50))], WINDOW):
        failures.append("dim text on a dark ground: no finding")
    # A round swatch on a dark page: the page in its corners is no ink.
    pic = picture((0x13, 0x1b, 0x29))
    for y in range(20, 64):
        for x in range(20, 64):
            if (x - 41.5) ** 2 + (y - 41.5) ** 2 <= 16 ** 2:
                fill(pic, (x, y, x + 1, y + 1), (0xd3, 0x2f, 0x2f))
    if reach.findings_in(pic, [node("check box", "Colour Red", (20, 20, 64, 64))], WINDOW):
        failures.append("a round swatch: a finding")
    # Pale text on a control the window cuts off is left to the reach rule.
    pic = picture()
    strokes(pic, 20, 100, 10, (0xAA, 0xAA, 0xAA))
    if [f for f in reach.findings_in(pic, [node("push button", "Hello", (10, 95, 70, 135))], WINDOW)
            if f.kind == "contrast"]:
        failures.append("a cut-off control: a contrast finding")
    # A smooth gradient behind white text is background, not ink.
    pic = picture()
    for x in range(WINDOW[2]):
        fill(pic, (x, 0, x + 1, WINDOW[3]), (x // 2, x // 2, 0x40 + x // 2))
    strokes(pic, 20, 20, 10, (255, 255, 255))
    if reach.findings_in(pic, [node("label", "Over", (10, 10, 70, 50))], WINDOW):
        failures.append("white text over a dark gradient: a finding")
    return failures


def test_reach_and_overlap():
    failures = []

    def expect(case, nodes, want):
        got = kinds(f for f in reach.findings_in(picture(), nodes, WINDOW) if f.kind != "contrast")
        if got != sorted(want):
            failures.append(f"{case}: {got}, wanted {sorted(want)}")

    expect("inside the window", [node("push button", "OK", (10, 10, 60, 40))], [])
    expect("below the window's bottom", [node("push button", "OK", (10, 100, 60, 140))],
           [("reach", "OK")])
    expect("no size", [node("push button", "OK", (10, 10, 10, 10))], [("reach", "OK")])

    def in_pane(bar):
        pane = node("scroll pane", "", (0, 0, 200, 100))
        if bar is not None:
            rect = (0, 90, 190, 100) if bar.horizontal else (190, 0, 200, 100)
            node("scroll bar", "", rect, pane, a=bar)
        return [pane, node("push button", "Far", (10, 90, 60, 130), pane)]

    expect("in a pane with no scroll bar", in_pane(None), [("reach", "Far")])
    expect("in a pane that scrolls down", in_pane(Bar(0, 0, 50)), [])
    expect("in a pane already at its end", in_pane(Bar(0, 50, 50)), [("reach", "Far")])
    expect("in a pane that scrolls only sideways", in_pane(Bar(0, 0, 50, horizontal=True)),
           [("reach", "Far")])
    # A hand of cards that runs past the pane's right edge, with a bar across.
    hand = node("panel", "", (0, 0, 200, 100))
    node("scroll bar", "", (0, 90, 200, 100), hand, a=Bar(0, 0, 80, horizontal=True))
    expect("in a pane that scrolls sideways to it",
           [hand, node("push button", "Card", (170, 10, 250, 80), hand)], [])

    expect("two buttons on each other",
           [node("push button", "A", (10, 10, 60, 40)), node("push button", "B", (50, 30, 100, 60))],
           [("overlap", "A")])
    expect("touching by two pixels",
           [node("push button", "A", (10, 10, 60, 40)), node("push button", "B", (58, 10, 100, 40))], [])
    outer = node("list item", "Row", (10, 10, 150, 50))
    expect("a button inside its row", [outer, node("push button", "Remove", (110, 15, 145, 45), outer)], [])
    return failures


def test_modal_veil():
    failures = []
    under = node("push button", "Beneath", (10, 10, 60, 40))
    root = node("filler", "", WINDOW)
    veil = node("filler", "Close", WINDOW, root, modal=True)
    above = node("push button", "OK", (10, 10, 60, 40), veil)
    later = node("push button", "Later", (100, 10, 150, 40))
    kept = reach.within_reach([root, under, veil, above, later])
    names = [n.name for n in kept]
    if "Beneath" in names or names != ["", "Close", "OK", "Later"]:
        failures.append(f"kept under a veil: {names}")
    # A veil over part of the window (a game's stage under the call's
    # header) leaves what lies beside it in play.
    header = node("push button", "End call", (150, 0, 200, 20))
    board = node("push button", "Cell", (10, 40, 60, 80))
    stage = node("filler", "Tap to skip", (0, 20, 200, 120), modal=True)
    names = [n.name for n in reach.within_reach([header, board, stage])]
    if names != ["End call", "Tap to skip"]:
        failures.append(f"a veil over the stage: {names}")
    return failures


def test_free_places():
    # A free cell draws its frame or lead lines and no text: not read for
    # contrast; the same lines in a cell that holds a mark are.
    pic = picture((0x30, 0x40, 0x80))
    fill(pic, (10, 10, 70, 70), (0x30, 0x40, 0x80))
    for x in (30, 50):
        fill(pic, (x, 14, x + 2, 66), (0x20, 0x28, 0x50))
    failures = []
    for name, want in (("Row 1, column 1, empty", []), ("Row 1, column 1, open water", []),
                       ("Row 1, column 1, X", [("contrast", "Row 1, column 1, X")])):
        got = kinds(reach.findings_in(pic, [node("push button", name, (10, 10, 70, 70))], WINDOW))
        if got != want:
            failures.append(f"{name}: {got}, wanted {want}")
    return failures


def test_png():
    pic = picture()
    strokes(pic, 5, 5, 30, (0x12, 0x34, 0x56))
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "p.png")
        pic.save_png(path)
        back = reach.read_png(path)
    if (back.width, back.height, bytes(back.rgb)) != (pic.width, pic.height, bytes(pic.rgb)):
        return ["a saved picture reads back otherwise"]
    return []


def main():
    failures = []
    for test in (test_contrast, test_reach_and_overlap, test_modal_veil, test_free_places, test_png):
        for f in test():
            failures.append(f"{test.__name__}: {f}")
    for f in failures:
        print("FAIL", f)
    print("reach_test:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
