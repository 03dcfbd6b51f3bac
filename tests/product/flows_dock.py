"""The game dock over a friend call: the call's visualizer under it pauses
while the dock is open and draws again once it folds."""
from flows import MARK_TIMEOUT, drawing, friends_in_a_call, game_picker, shot
from hl import Program, Stack, log, wait_for


def flow_game_dock_pauses_the_stage(bin_dir):
    """The dock opened right after the call connects covers the stage from
    its first frames; folded, the stage draws and reports its frames (it
    stayed paused under the dock's picker, which no route stands for)."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            a.press("Back to game: Games", exact=False)
            game_picker(a)
            shot(a, "dock-open")
            a.press("Back to call", timeout=MARK_TIMEOUT)
            a.wait_gone("Pick a game", timeout=MARK_TIMEOUT)
            # The first frames compile the stage's shaders: seconds on a
            # software rasteriser, longer on a loaded machine.
            rate = wait_for("a visualizer frame rate of at least 1 FPS after the dock folds",
                            lambda: drawing(a), timeout=120, interval=5)
            log("frame rate after the dock folded", rate)
            shot(a, "dock-folded")
        finally:
            a.close()
            b.close()
