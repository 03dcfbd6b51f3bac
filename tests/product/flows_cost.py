"""What the costly screens show: the visualizer's frame rate in a quiet
room, and the ball tracking page on a machine whose cameras it lists."""
import glob
import re

from flows import join_live, shot, sign_up
from hl import Failure, Program, Stack, log, name_of, wait_for

NO_CAMERA = "No camera found. Connect a camera, then press Start camera."


def flow_visualizer_frame_rate(bin_dir):
    """In a room the settings dialog reports the visualizer's frame rate in
    frames a second; it said "-- FPS" whatever the stage drew."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            sign_up(a, "ada_one")
            join_live(a, microphone=False)

            def rate():
                a.press("Microphone and audio settings")
                text = name_of(a.find("Visualizer frame rate:", exact=False))
                a.press("Close settings")
                a.wait_gone("Close settings")
                if text.endswith("-- FPS"):
                    return None
                if not re.fullmatch(r"Visualizer frame rate: \d+ FPS", text):
                    raise Failure(f"the visualizer reports {text!r}")
                # A loaded machine may draw under one frame a second for a
                # while; what counts is that drawn frames are reported.
                return text if int(text.split(":")[1].split()[0]) >= 1 else None

            # The first frames compile the stage's shaders: seconds on a
            # software rasteriser, longer on a loaded machine.
            wait_for("a visualizer frame rate of at least 1 FPS", rate, timeout=120, interval=5)
            shot(a, "frame-rate")
        finally:
            a.close()


def video_devices():
    """The V4L2 devices the camera list is made from."""
    return glob.glob("/dev/video*")


def flow_vision_without_camera(bin_dir):
    """On a machine without a camera the ball tracking page says no camera
    was found and what to do, where it used to say only "Camera off"."""
    with Stack(bin_dir) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.press("Settings")
            a.press("Open ball tracking")
            a.find("Ball tracking", "label")
            wait_for("the preview's status", lambda: a.has(NO_CAMERA, exact=False) or a.has("Camera off"),
                     timeout=30)
            shot(a, "vision")
            no_camera = a.has(NO_CAMERA, exact=False)
            # A machine with a camera lists it; the text is for one without.
            if not video_devices() and not no_camera:
                raise Failure("no camera is there and the page does not say so")
            if video_devices() and no_camera and a.has("Start camera"):
                log("the page finds no camera among", video_devices())
        finally:
            a.close()
