"""The live room's timeshift reads its status only while something it shows
moves: paused, the seek row counts the seconds behind live; back at live it
goes, and the room is still again."""
from flows import meet_in_the_live_room, shot
from flows_pointer import behind_live
from hl import Failure, Program, Stack, shown_rect, wait_for


def seek_row_laid_out(program):
    """The seek row's slider, once its row has a place on screen (a row
    built anew has none for a moment)."""
    try:
        slider = program.find("Timeshift position", "slider", timeout=1)
        left, top, right, bottom = shown_rect(slider)
    except Failure:
        return None
    return slider if right > left and bottom > top else None


def flow_room_timeshift_follows_a_pause(bin_dir):
    """In a quiet room a member pauses the room audio: the seek row appears
    and its "behind live" count grows while paused; played again and
    dragged to its right end, playback is live again and the row goes."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            meet_in_the_live_room(a, b)
            a.press("Pause live audio")
            wait_for("the seek row", lambda: seek_row_laid_out(a))
            shot(a, "paused")
            wait_for("a few seconds behind live, paused", lambda: (behind_live(a) or 0) >= 3, timeout=60)
            paused = behind_live(a)
            wait_for("further behind live", lambda: (behind_live(a) or 0) > paused, timeout=30)
            a.press("Play live audio")
            a.find("Pause live audio")
            wait_for("the seek row, playing", lambda: seek_row_laid_out(a))
            a.drag("Timeshift position", role="slider", to=(1.0, 0.5))
            a.wait_gone("Timeshift position", "slider")
            # Live again: pausing once more follows from the live edge.
            a.press("Pause live audio")
            wait_for("behind live again", lambda: (behind_live(a) or 0) >= 1, timeout=60)
        finally:
            a.close()
            b.close()
