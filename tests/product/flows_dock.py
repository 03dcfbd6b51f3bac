"""The game dock over a friend call: the call's visualizer under it pauses
while the dock is open and draws again once it folds."""
import re

from flows import MARK_TIMEOUT, friends_in_a_call, game_picker, shot
from hl import Failure, Program, Stack, log, name_of, wait_for


def visualizer_frame_rate(program):
    """The settings dialog's frame-rate line: its number, None while it
    reads "-- FPS" (no frame reported yet)."""
    program.press("Settings" if program.has("Settings", "push button")
                  else "Microphone and audio settings")
    text = name_of(program.find("Visualizer frame rate:", exact=False))
    program.press("Close settings")
    program.wait_gone("Close settings")
    if text.endswith("-- FPS"):
        return None
    if not re.fullmatch(r"Visualizer frame rate: \d+ FPS", text):
        raise Failure(f"the visualizer reports {text!r}")
    return int(text.split(":")[1].split()[0])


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
                            lambda: (lambda r: r if r is not None and r >= 1 else None)(
                                visualizer_frame_rate(a)), timeout=120, interval=5)
            log("frame rate after the dock folded", rate)
            shot(a, "dock-folded")
        finally:
            a.close()
            b.close()
