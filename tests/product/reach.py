"""Readable and within reach: what a person can read and press on the
screen a program shows, judged from its accessibility tree and a grab of
its window.

`check_screen(program, label)` sizes the window to the smallest size the
program allows and to 1280 x 720, and at each reads the tree and the
window's pixels. It raises hl.Failure naming every finding:

- contrast: a control's text under 4.5:1 against what is drawn behind it
  (3:1 for large text and for marks: a glyph alone, a one-character key);
- reach: an interactive control outside what the window (or its
  containers) shows, with no scroll bar that can bring it into view, or
  one with no size at all;
- overlap: two interactive controls lying on each other.

How contrast is measured: the colours are read from the pixels inside the
control (inset past a button's frame). The background is the most common
colour there; the ink is what lies at a sharp edge (a step of more than a
few levels to a neighbouring pixel), so smooth gradients and glows behind
a control count as background, and an empty control (a free board cell)
has no ink and nothing to judge. The ink's colour is taken a few pixels
from its most extreme, past the anti-aliased fringe and stray dots.
Disabled controls are left out, as the contrast rule leaves them out.
"""
import os
import struct
import time
import zlib

import numpy as np
import pyatspi

from hl import Failure, extents, log, wait_for

# The window sizes every screen is held to, besides the program's minimum.
DESKTOP_SIZE = (1280, 720)

TEXT_ROLES = {"label", "heading", "static", "paragraph", "caption"}
INTERACTIVE_ROLES = {"push button", "toggle button", "check box", "radio button", "text",
                     "password text", "slider", "combo box", "spin button", "page tab", "link",
                     "menu item", "list item", "table cell", "tree item"}
# Roles a screen reader treats as text fields: their own text is typed,
# their frame is what a person aims at.
FIELD_ROLES = {"text", "password text", "spin button"}

# A board's free place is named for what it holds, nothing ("Row 2,
# column 3, empty"): it draws no text, so what shows inside it (a stained
# glass cell's lead lines, a sea square's inner frame) is no ink to read.
FREE_PLACES = (", empty", ", open water")

TEXT_RATIO = 4.5
LARGE_RATIO = 3.0
# A step between neighbouring pixels, in the largest of the three
# channels, that makes an edge of ink; gradients step by a level or two.
EDGE_STEP = 14
# Large text: a line of ink at least this many pixels high (24 px type
# with capitals or descenders).
LARGE_INK = 20


# -- colours ------------------------------------------------------------------

def _linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


_LIN = [_linear(i) for i in range(256)]
_LIN_ARRAY = np.array(_LIN)


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * _LIN[r] + 0.7152 * _LIN[g] + 0.0722 * _LIN[b]


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    hi, lo = max(la, lb), min(la, lb)
    return (hi + 0.05) / (lo + 0.05)


def hex_of(rgb):
    return "#%02x%02x%02x" % rgb


# -- pictures -----------------------------------------------------------------

class Picture:
    """Pixels as rows of RGB bytes, with the screen position of its origin."""

    def __init__(self, width, height, rgb, origin=(0, 0)):
        self.width, self.height, self.rgb, self.origin = width, height, rgb, origin

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def array(self):
        """The pixels as a height x width x 3 array over the same bytes."""
        return np.frombuffer(self.rgb, dtype=np.uint8).reshape(self.height, self.width, 3)

    def save_png(self, path):
        rows = b"".join(b"\0" + bytes(self.rgb[y * self.width * 3:(y + 1) * self.width * 3])
                        for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
            f.write(chunk(b"IEND", b""))


def read_png(path):
    """An 8-bit RGB or RGBA PNG (what Qt writes), alpha dropped over black."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path}: not a PNG")
    at, idat, width = 8, [], 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise Failure(f"{path}: only 8-bit RGB or RGBA without interlace is read")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + length
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    out = bytearray(width * height * 3)
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                ul = prev[i - channels] if i >= channels else 0
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else ul)) & 255
        for x in range(width):
            s, d = x * channels, (y * width + x) * 3
            if channels == 4:
                a = line[s + 3]
                out[d:d + 3] = bytes(c * a // 255 for c in line[s:s + 3])
            else:
                out[d:d + 3] = line[s:s + 3]
        prev = line
    return Picture(width, height, out)


def grab_window(program):
    """What the screen shows where the program's main window lies, its
    windows raised first (popups and menus included)."""
    from Xlib import X
    with program._x() as d:
        program._raise_drawn(d)
        window = next(iter(program._main_windows(d)), None)
        if window is None:
            raise Failure(f"no main window of {program.name}")
        g = window.get_geometry()
        root = d.screen().root
        at = root.translate_coords(window, 0, 0)
        x, y = at.x, at.y
        width = min(g.width, d.screen().width_in_pixels - x)
        height = min(g.height, d.screen().height_in_pixels - y)
        image = root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    raw = image.data
    # Xvfb's 24-bit visual: four bytes a pixel, blue first.
    rgb = bytearray(width * height * 3)
    rgb[0::3] = raw[2::4]
    rgb[1::3] = raw[1::4]
    rgb[2::3] = raw[0::4]
    return Picture(width, height, rgb, (x, y))


# -- measuring ------------------------------------------------------------------

def measure(picture, rect):
    """Background, ink and the ink's line height inside `rect` (picture
    coordinates, right and bottom exclusive); None when nothing there has
    an edge."""
    left, top, right, bottom = rect
    left, top = max(0, left), max(0, top)
    right, bottom = min(picture.width, right), min(picture.height, bottom)
    w, h = right - left, bottom - top
    if w < 3 or h < 3:
        return None
    pixels = picture.array()[top:bottom, left:right]
    wide = pixels.astype(np.int16)
    # An edge: a step of EDGE_STEP or more in any channel to the right or
    # below marks both pixels of the pair.
    across = np.abs(wide[:, 1:] - wide[:, :-1]).max(axis=2) >= EDGE_STEP
    down = np.abs(wide[1:] - wide[:-1]).max(axis=2) >= EDGE_STEP
    edge = np.zeros((h, w), dtype=bool)
    edge[:, :-1] |= across
    edge[:, 1:] |= across
    edge[:-1] |= down
    edge[1:] |= down
    if not edge.any():
        return None
    flat = pixels.reshape(-1, 3)
    plain = ~edge.reshape(-1)
    if not plain.any():
        return None
    # The background: the most common colour (5 bits a channel) of the
    # pixels on no edge, the first seen winning a tie; its mean colour.
    keys = (flat[:, 0].astype(np.int32) >> 3 << 10) | (flat[:, 1].astype(np.int32) >> 3 << 5) | \
        (flat[:, 2].astype(np.int32) >> 3)
    plain_at = np.flatnonzero(plain)
    values, first, counts = np.unique(keys[plain_at], return_index=True, return_counts=True)
    best = np.flatnonzero(counts == counts.max())
    chosen = values[best[np.argmin(first[best])]]
    members = flat[plain_at[keys[plain_at] == chosen]].astype(np.int64)
    n = len(members)
    r, g, b = (int(v) for v in members.sum(axis=0))
    background = (round(r / n), round(g / n), round(b / n))
    lb = luminance(background)
    lum = _LIN_ARRAY[flat[:, 0]] * 0.2126 + _LIN_ARRAY[flat[:, 1]] * 0.7152
    lum += _LIN_ARRAY[flat[:, 2]] * 0.0722
    edge_at = np.flatnonzero(edge.reshape(-1))
    if len(edge_at) < 4:
        return None
    lp = lum[edge_at]
    ratios = (np.maximum(lp, lb) + 0.05) / (np.minimum(lp, lb) + 0.05)
    order = np.argsort(-ratios, kind="stable")
    # A few pixels in from the most extreme (one in forty, at least the
    # second): past a stray dot, short of the anti-aliased fringe, which
    # is all a small glyph's thin strokes have besides their cores.
    k = max(1, min(12, len(edge_at) // 40))
    at = order[k]
    ratio = float(ratios[at])
    ink = tuple(int(c) for c in flat[edge_at[at]])
    # Ink at least half as strong as the ink's colour (on the ratio's
    # logarithmic scale): its rows give the line's height, its pieces tell
    # a word from a glyph.
    strong = ratio ** 0.5
    lb_lo, lb_hi = (strong * (lb + 0.05) - 0.05), ((lb + 0.05) / strong - 0.05)
    mask = ((lum >= lb_lo) | (lum <= lb_hi)).reshape(h, w)
    rows = np.flatnonzero(mask.any(axis=1)).tolist()
    return background, ink, ratio, _line_height(rows), _pieces(mask.tolist(), w, h)


def _pieces(mask, w, h, most=3):
    """How many separate pieces the ink makes, counted up to `most`."""
    seen = [[False] * w for _ in range(h)]
    pieces = 0
    for y0 in range(h):
        for x0 in range(w):
            if not mask[y0][x0] or seen[y0][x0]:
                continue
            pieces += 1
            if pieces >= most:
                return pieces
            todo = [(x0, y0)]
            seen[y0][x0] = True
            while todo:
                x, y = todo.pop()
                for nx in (x - 1, x, x + 1):
                    for ny in (y - 1, y, y + 1):
                        if 0 <= nx < w and 0 <= ny < h and mask[ny][nx] and not seen[ny][nx]:
                            seen[ny][nx] = True
                            todo.append((nx, ny))
    return pieces


def _line_height(rows):
    """The tallest run of rows with ink, one empty row allowed inside."""
    best, start, last = 0, None, None
    for y in rows:
        if last is None or y - last > 2:
            start = y
        last = y
        best = max(best, last - start + 1)
    return best


# -- the tree -------------------------------------------------------------------

class Node:
    __slots__ = ("a", "role", "name", "rect", "parent", "enabled", "modal", "children")

    def __init__(self, a, role, name, rect, parent, state):
        self.a, self.role, self.name, self.rect, self.parent = a, role, name, rect, parent
        self.enabled = state.contains(pyatspi.STATE_ENABLED)
        self.modal = state.contains(pyatspi.STATE_MODAL)
        self.children = []

    def ancestors(self):
        p = self.parent
        while p is not None:
            yield p
            p = p.parent

    def describe(self):
        return f"{self.role} {self.name!r}"


def read_tree(app):
    """The showing nodes under the program's windows, with their parents;
    a node deleted under the walk is left out with what lies under it."""
    nodes = []

    def visit(a, parent):
        try:
            state = a.getState()
            if not (state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_VISIBLE)):
                return
            role = a.getRoleName()
            node = Node(a, role, a.name or "", extents(a), parent, state)
            count = a.childCount
        except Exception:
            return
        nodes.append(node)
        if parent is not None:
            parent.children.append(node)
        for i in range(count):
            try:
                c = a.getChildAtIndex(i)
            except Exception:
                continue
            if c is not None:
                visit(c, node)

    for i in range(app.childCount):
        try:
            window = app.getChildAtIndex(i)
        except Exception:
            continue
        if window is not None:
            visit(window, None)
    return nodes


def within_reach(nodes):
    """The nodes a person can use: while a modal veil shows, what lies
    beneath it (before it in the tree, outside it) and inside its
    rectangle is out of play; beside it (a veil over a game's stage leaves
    the call's header) stays in play."""
    veils = [i for i, n in enumerate(nodes) if n.modal]
    if not veils:
        return nodes
    out = set()
    for top in veils:
        veil = nodes[top]
        above = set(map(id, veil.ancestors()))
        for i, n in enumerate(nodes[:top]):
            if id(n) not in above and _inside(n.rect, veil.rect):
                out.add(id(n))
    return [n for n in nodes if id(n) not in out]


def _inside(a, b):
    return a[0] >= b[0] and a[1] >= b[1] and a[2] <= b[2] and a[3] <= b[3]


def _clip(a, b):
    return max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3])


def _empty(r):
    return r[2] <= r[0] or r[3] <= r[1]


def _area(r):
    return 0 if _empty(r) else (r[2] - r[0]) * (r[3] - r[1])


def shown_part(node, window):
    """What of the node its containers and the window leave showing."""
    r = _clip(node.rect, window)
    for p in node.ancestors():
        if not _empty(p.rect):
            r = _clip(r, p.rect)
    return r


def _scroll_bars(pane):
    """The pane's scroll bars: Qt lists each inside a container of its own."""
    for c in [*pane.children, *(g for c in pane.children if c.role != "scroll bar" for g in c.children)]:
        if c.role == "scroll bar":
            try:
                v = c.a.queryValue()
                # Qt's bridge names no orientation: a bar wider than tall lies across.
                state = c.a.getState()
                if state.contains(pyatspi.STATE_HORIZONTAL) or state.contains(pyatspi.STATE_VERTICAL):
                    horizontal = state.contains(pyatspi.STATE_HORIZONTAL)
                else:
                    horizontal = c.rect[2] - c.rect[0] > c.rect[3] - c.rect[1]
                yield horizontal, v.minimumValue, v.currentValue, v.maximumValue
            except Exception:
                continue


def _can_scroll(node, window):
    """Whether a scroll pane that holds the node can move it into what the
    window shows: the pane that clips it scrolls that way and its own view
    lies inside the window (or can be scrolled there in turn)."""
    full = node.rect
    for p in node.ancestors():
        bars = list(_scroll_bars(p))
        if not bars:
            continue
        view = shown_part(p, window)
        if _empty(view):
            return False
        need_down, need_up = full[3] > view[3], full[1] < view[1]
        need_right, need_left = full[2] > view[2], full[0] < view[0]
        if not (need_down or need_up or need_right or need_left):
            continue
        ok = True
        for horizontal, lo, now, hi in bars:
            if horizontal:
                if need_right and now < hi:
                    need_right = False
                if need_left and now > lo:
                    need_left = False
            else:
                if need_down and now < hi:
                    need_down = False
                if need_up and now > lo:
                    need_up = False
        if need_down or need_up or need_right or need_left:
            ok = False
        if ok and (_area(view) >= _area(_clip(p.rect, window)) or _can_scroll(p, window)):
            return True
    return False


# -- the check --------------------------------------------------------------------

class Finding:
    def __init__(self, kind, node, text, rect):
        self.kind, self.node, self.text, self.rect = kind, node, text, rect

    def __str__(self):
        return f"{self.kind}: {self.node.describe()} {self.text} at {self.rect}"


def _text_nodes(nodes):
    """Named, enabled leaves of text or interactive roles: a control whose
    label child names it is judged through that child."""
    for n in nodes:
        if not n.name or not n.enabled:
            continue
        if n.role not in TEXT_ROLES and n.role not in INTERACTIVE_ROLES:
            continue
        if n.role in FIELD_ROLES:
            continue
        if n.name.endswith(FREE_PLACES):
            continue
        if any(c.role in TEXT_ROLES and c.name for c in _descendants(n)):
            continue
        yield n


def _descendants(n):
    for c in n.children:
        yield c
        yield from _descendants(c)


def _inset(rect, node):
    w, h = rect[2] - rect[0], rect[3] - rect[1]
    if node.role in TEXT_ROLES:
        return rect
    d = max(1, min(8, round(min(w, h) * 0.18)))
    return rect[0] + d, rect[1] + d, rect[2] - d, rect[3] - d


def findings_in(picture, nodes, window):
    """Every finding on one screen: `window` is the window's rectangle in
    screen coordinates, the picture's origin its top left corner."""
    found = []
    ox, oy = picture.origin
    for n in _text_nodes(nodes):
        part = shown_part(n, window)
        # A control partly shown is judged for reach; its text once it shows.
        if _area(part) < 16 or part != n.rect:
            continue
        inner = _inset(part, n)
        m = measure(picture, (inner[0] - ox, inner[1] - oy, inner[2] - ox, inner[3] - oy))
        if m is None:
            continue
        background, ink, ratio, line, pieces = m
        # What lies around a round control shows in its corners: that is
        # its shape's edge, not ink.
        if n.role not in TEXT_ROLES and _near(ink, _around(picture, (part[0] - ox, part[1] - oy,
                                                                      part[2] - ox, part[3] - oy))):
            continue
        # A control's name is not always what it draws: a glyph alone (one
        # piece or two) is a mark; a key's one character and a label are text.
        mark = n.role not in TEXT_ROLES and len(n.name.strip()) > 2 and pieces < 3
        large = line >= LARGE_INK
        need = LARGE_RATIO if mark or large else TEXT_RATIO
        if ratio < need:
            what = "mark" if mark else "large text" if large else "text"
            found.append(Finding("contrast", n, f"{what} {hex_of(ink)} on {hex_of(background)} is "
                                                f"{ratio:.2f}:1 (needs {need:g}:1)", part))
    interactive = [n for n in nodes if n.role in INTERACTIVE_ROLES]
    for n in interactive:
        if _empty(n.rect):
            found.append(Finding("reach", n, "has no size", n.rect))
            continue
        part = shown_part(n, window)
        if part == n.rect:
            continue
        if _can_scroll(n, window):
            continue
        clipper = _clipper(n, window)
        where = "the window" if clipper is None else clipper.describe()
        shown = "nothing of it" if _empty(part) else f"only {part}"
        found.append(Finding("reach", n, f"is cut off by {where} with no scroll to reach it "
                                         f"({shown} shows)", n.rect))
    shown = [(n, shown_part(n, window)) for n in interactive]
    shown = [(n, r) for n, r in shown if not _empty(r)]
    for i, (a, ra) in enumerate(shown):
        above = set(map(id, a.ancestors()))
        for b, rb in shown[i + 1:]:
            if id(b) in above or id(a) in set(map(id, b.ancestors())):
                continue
            o = _clip(ra, rb)
            if o[2] - o[0] >= 3 and o[3] - o[1] >= 3:
                found.append(Finding("overlap", a, f"lies on {b.describe()} over {o}", ra))
    return found


def _around(picture, rect):
    """The most common colour of the ring of pixels just outside `rect`."""
    left, top, right, bottom = rect
    counts = {}
    for x in range(left - 2, right + 2):
        for y in (top - 2, bottom + 1):
            if 0 <= x < picture.width and 0 <= y < picture.height:
                p = picture.at(x, y)
                counts[p] = counts.get(p, 0) + 1
    for y in range(top, bottom):
        for x in (left - 2, right + 1):
            if 0 <= x < picture.width and 0 <= y < picture.height:
                p = picture.at(x, y)
                counts[p] = counts.get(p, 0) + 1
    return max(counts, key=counts.get) if counts else None


def _near(a, b, step=10):
    return a is not None and b is not None and max(abs(a[i] - b[i]) for i in range(3)) < step


def _clipper(node, window):
    """The nearest container (None: the window) that cuts the node off."""
    r = node.rect
    if _clip(r, window) != r:
        return None
    for p in node.ancestors():
        if not _empty(p.rect) and _clip(r, p.rect) != r:
            return p
    return None


# -- the program's window ------------------------------------------------------------

def _main_window(program, d):
    window = next(iter(program._main_windows(d)), None)
    if window is None:
        raise Failure(f"no main window of {program.name}")
    return window


def minimum_size(program):
    """The smallest size the main window allows (its size hints)."""
    with program._x() as d:
        hints = _main_window(program, d).get_wm_normal_hints()
    from Xlib import Xutil
    if hints is None or not hints.flags & Xutil.PMinSize or hints.min_width <= 0:
        raise Failure(f"{program.name}'s main window sets no minimum size")
    return hints.min_width, hints.min_height


def window_size(program):
    with program._x() as d:
        g = _main_window(program, d).get_geometry()
    return g.width, g.height


def _window_rect(program):
    seen = []
    for i in range(program.app.childCount):
        w = program.app.getChildAtIndex(i)
        if w is not None and w.name == program.title:
            return extents(w)
        seen.append(None if w is None else (w.getRoleName(), w.name))
    fresh = program._find_app()
    again = [] if fresh is None else [(w.getRoleName(), w.name) for w in
                                       (fresh.getChildAtIndex(i) for i in range(fresh.childCount)) if w]
    raise Failure(f"no main window of {program.name} in the accessibility tree (its windows: {seen}; "
                  f"looked up again: {again}, same app: {fresh == program.app})")


def resize(program, size):
    """Sizes the main window as a window manager would, and waits until the
    program has laid it out and its controls hold still."""
    with program._x() as d:
        _main_window(program, d).configure(width=size[0], height=size[1])
        d.sync()

    def sized():
        r = _window_rect(program)
        return (r[2] - r[0], r[3] - r[1]) == tuple(size)

    wait_for(f"{program.name}'s window at {size[0]} x {size[1]}", sized, timeout=20)
    return settle(program)


def settle(program, timeout=15):
    """Waits (bounded) until two looks at the tree, a moment apart, find the
    same controls in the same places; a screen that keeps moving (a board
    animating) is read as it is when the bound ends. Gives the last look's
    nodes, which `check_here` takes instead of reading the tree again (each
    read is some hundred calls over the bus)."""
    def look():
        nodes = read_tree(program.app)
        return nodes, tuple((n.role, n.name, n.rect) for n in nodes
                            if n.role in INTERACTIVE_ROLES or n.role in TEXT_ROLES)

    nodes, last = look()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.3)
        nodes, now = look()
        if now == last:
            break
        last = now
    return nodes


def check_here(program, label, settled=None):
    """The findings on the screen as it is now (`settled`: the tree as
    `settle` just read it). A finding must hold on looks a moment apart: a
    card fading in reads dark on dark in its first frames, so a finding
    that goes is an animation, not a fault."""
    def look(tree=None):
        picture = grab_window(program)
        nodes = within_reach(tree if tree is not None else read_tree(program.app))
        ox, oy = picture.origin
        return picture, findings_in(picture, nodes, (ox, oy, ox + picture.width, oy + picture.height))

    def key(f):
        return (f.kind, f.node.name, f.node.rect)

    picture, found = look(settled)
    for _ in range(4):
        if not found:
            break
        time.sleep(0.5)
        seen = {key(f) for f in found}
        picture, again = look()
        # The findings read from the picture kept, and only those still there.
        found = [f for f in again if key(f) in seen]
        if {key(f) for f in found} == seen:
            break
    keep = os.environ.get("HL_KEEP") == "1"
    if keep or found:
        safe = "".join(c if c.isalnum() or c in "-_" else "-" for c in label)
        path = os.path.join(program.stack.dir, f"{program.name}-reach-{safe}-{picture.width}x{picture.height}.png")
        picture.save_png(path)
        log("reach grab", path)
    return found


def check_screen(program, label, sizes=None, open_=()):
    """Holds the screen the program shows to the rules above at the
    smallest window size it allows and at 1280 x 720; the window gets its
    size back afterwards. Raises Failure naming every finding but those
    `open_` names as (kind, control name, either side of an overlap):
    faults known and not mended yet, logged as open."""
    if sizes is None:
        sizes = [minimum_size(program), DESKTOP_SIZE]
    before = window_size(program)
    report = []
    try:
        for size in sizes:
            settled = resize(program, size)
            for f in check_here(program, f"{label}-{size[0]}x{size[1]}", settled):
                if any(kind == f.kind and (name == f.node.name or repr(name) in f.text)
                       for kind, name in open_):
                    log(f"open: {program.name}, {label}, {size[0]} x {size[1]}: {f}")
                else:
                    report.append(f"{size[0]} x {size[1]}: {f}")
    finally:
        if window_size(program) != before:
            resize(program, before)
    if report:
        raise Failure(f"{program.name}, {label}: {len(report)} finding(s):\n  " + "\n  ".join(report))
    log(f"{program.name}, {label}: readable and within reach at " +
        ", ".join(f"{w} x {h}" for w, h in sizes))
