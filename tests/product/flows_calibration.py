"""The microphone calibration wizard's level step, read while the program's
own sound daemon plays into its microphone."""
import array
import math
import os
import re
import wave

from flows import shot, sign_up
from hl import Failure, Program, Stack, log, wait_for


def tone_wav(path, hz=400.0, seconds=180.0, dbfs=-12.0, rate=48000):
    """A steady sine at `dbfs` (peak), 16-bit mono: longer than the flow
    needs, so it still plays when the slowest machine reads the meter."""
    amplitude = 32767 * 10 ** (dbfs / 20)
    # 400 Hz at 48 kHz repeats every 120 samples: one period, copied.
    period = array.array("h", (round(amplitude * math.sin(2 * math.pi * hz * i / rate))
                               for i in range(rate // int(hz))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(period.tobytes() * int(seconds * hz))
    return path


def peak_reading(program):
    """The number the wizard's "Input peak" meter reads, in dBFS."""
    text = program.find("Input peak").description
    m = re.search(r"(-?\d+\.\d) dBFS", text)
    if m is None:
        raise Failure(f"the input peak reads {text!r}")
    return float(m.group(1))


def settle(what, read, good):
    """Reads until a reading is good (bounded); the last ones go to the log."""
    seen = []

    def check():
        seen.append(read())
        return good(seen[-1])

    try:
        wait_for(what, check, timeout=60, interval=0.5)
    finally:
        log(what + ":", seen[-5:])


def flow_calibration_input_peak(bin_dir):
    """A tone of -12 dBFS played into the microphone shows on the level
    step's "Input peak" near -12 dBFS (it stayed at -120.0 dBFS, the
    meter's floor, while the waveform beside it drew the sound), and the
    automatic gain follows the same peak: a gain near -3 dB brings the
    retained peak to its -15 dBFS target."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        player = None
        try:
            sign_up(a, "ada_one")
            wav = tone_wav(os.path.join(stack.dir, "tone.wav"))
            a.press("Settings")
            a.press("Optional: calibrate your microphone for better voice quality")
            a.find("Level is ready \u00B7 Continue")
            a.pulse.wait_stream("source-outputs", "a's microphone stream")
            player = a.pulse.play_into_mic(wav)
            settle("the input peak near the tone's -12 dBFS", lambda: peak_reading(a),
                   lambda peak: -14.0 <= peak <= -10.0)
            shot(a, "level-step")
            # The automatic gain reads only the polled peak, never the
            # status's level the meter could fall back to.
            a.press("Automatic")
            settle("the automatic gain following the tone's peak", lambda: retained(a),
                   lambda r: r is not None and -17.0 <= r[0] <= -13.0 and -5.0 <= r[1] <= -1.0)
            shot(a, "automatic-gain")
            a.press("Done")
            a.press("Cancel calibration")
            a.wait_gone("Cancel calibration")
        finally:
            if player is not None:
                player.terminate()
                player.wait(timeout=10)
            a.close()


def retained(program):
    """The retained peak and the gain the automatic gain's status names."""
    for _, name in program.names():
        m = re.search(r"Retained speech peaks: (-?\d+\.\d) dBFS; gain: (-?\d+\.\d) dB", name)
        if m:
            return float(m.group(1)), float(m.group(2))
    return None
