"""A still room wakes for what changes: once someone talks, the others see
it, though nothing polls the microphone's frames while nobody does."""
from flows import SENTENCE, meet_in_the_live_room, speech
from hl import Program, Stack, wait_for


def settings_say(program, name):
    """Whether the settings dialog, opened now, shows a control named `name`
    (the room panel's rows are made as it opens)."""
    program.press("Settings" if program.has("Settings", "push button") else
                  "Microphone and audio settings")
    program.find("Close settings")
    found = program.has(name)
    program.press("Close settings")
    program.wait_gone("Close settings")
    return found


def flow_room_speaking_indicator(bin_dir):
    """Someone in a quiet room starts to talk: the listener's room panel
    marks them "Speaking" while they talk, and "Quiet" once they stop."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            meet_in_the_live_room(a, b)
            wait_for("nobody speaking in b's room panel", lambda: not settings_say(b, "Speaking"))
            wav = speech(stack, "long-speech", " ".join([SENTENCE] * 6))
            a.pulse.wait_stream("source-outputs", "a's microphone stream")
            player = a.pulse.play_into_mic(wav)
            try:
                wait_for("a speaking in b's room panel", lambda: settings_say(b, "Speaking"),
                         timeout=40, interval=0.5)
            finally:
                player.wait(timeout=120)
            wait_for("a quiet again in b's room panel", lambda: not settings_say(b, "Speaking"),
                     timeout=40, interval=0.5)
        finally:
            a.close()
            b.close()
