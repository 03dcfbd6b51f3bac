"""What the costly screens show: the visualizer's frame rate in a quiet
room, and the ball tracking page on a machine whose cameras it lists."""
import glob

from flows import drawing, join_live, shot, sign_up
from hl import Failure, Program, Stack, log, wait_for

NO_CAMERA = "No camera found. Connect a camera, then press Start camera."


def flow_visualizer_frame_rate(bin_dir):
    """In a room the settings dialog reports the visualizer's frame rate in
    frames a second; it said "-- FPS" whatever the stage drew."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            sign_up(a, "ada_one")
            join_live(a, microphone=False)

            # The first frames compile the stage's shaders: seconds on a
            # software rasteriser, longer on a loaded machine.
            wait_for("a visualizer frame rate of at least 1 FPS", lambda: drawing(a), timeout=120,
                     interval=5)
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
            if not video_devices():
                # "Camera off" shows while the page still lists the devices.
                wait_for("the page to say no camera was found", lambda: a.has(NO_CAMERA, exact=False),
                         timeout=60)
                shot(a, "vision")
            else:
                # A machine with a camera lists it; the text is for one without.
                wait_for("the preview's status",
                         lambda: a.has(NO_CAMERA, exact=False) or a.has("Camera off"), timeout=60)
                shot(a, "vision")
                if a.has(NO_CAMERA, exact=False) and a.has("Start camera"):
                    log("the page finds no camera among", video_devices())
        finally:
            a.close()
