"""Mouse, keyboard and clipboard where a person reaches: every control is
clicked, dragged or typed into with real pointer and key events."""
from flows import checked, friends_in_a_call, has_focus, join_live, shot, sign_up
from hl import Failure, Program, Stack, wait_for, walk, role_of


def tab_to(program, control, start="End Call", most=40):
    """From `start`, Tab as a keyboard user does until `control` has the
    keyboard."""
    program.focus_window()
    program.wait_focused(program.find(start))
    for _ in range(most):
        if has_focus(control):
            return control
        program.key("Tab")
    if not has_focus(control):
        raise Failure(f"{most} presses of Tab in {program.name} never reached {control.name!r}")
    return control


def pair_demo_device(program):
    program.press("Microphone and audio settings")
    program.press("Scan for devices")
    program.press("Pair Demo Test Device")
    program.find("Test Demo Test Device")
    program.press("Close settings")
    program.wait_gone("Close settings")


def flow_toy_control_by_pointer_and_keys(bin_dir):
    """In a friend call the one with a toy allows the other to drive it with
    a click on "Allow Haptic Control", and withdraws it from the keyboard;
    then the other way round. While allowed, the friend's mode chips and
    level circle work by mouse and reach the toy."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            pair_demo_device(a)
            allow = a.find("Allow Haptic Control", "check box")
            if checked(allow):
                raise Failure("control was allowed before anyone allowed it")
            a.press("Allow Haptic Control", role="check box")
            wait_for("the switch on", lambda: checked(a.find("Allow Haptic Control", "check box")))
            shot(a, "allowed")
            # The friend's chips choose a mode; in "Set level" the circle
            # dragged up stays there and drives the toy.
            for mode in ("Hold", "Pattern", "Set level"):
                b.press(mode, role="check box")
                wait_for(f"{mode} chosen", lambda: checked(b.find(mode, "check box")))
            shot(b, "controls")
            # The friend's own switch sits in the controls' header now, and
            # takes the keyboard there too.
            tab_to(b, b.find("Allow Haptic Control", "check box"))
            b.key("space")
            wait_for("the friend's switch on", lambda: checked(b.find("Allow Haptic Control", "check box")))
            b.press("Allow Haptic Control", role="check box")
            wait_for("the friend's switch off", lambda: not checked(b.find("Allow Haptic Control", "check box")))
            # The circle's knob sits at the foot of its track, on the left.
            b.drag("Intensity", role="slider", start=(0.2, 0.95), to=(0.2, 0.05))
            b.find("100%", "label")
            # A page opened over the call takes the pointer everywhere too:
            # the ball tracking page's camera button and its OSC box.
            b.press("Microphone and audio settings")
            b.press("Open ball tracking")
            b.press("Start camera")
            b.press("Send the signal as OSC over UDP", role="check box")
            wait_for("OSC on", lambda: checked(b.find("Send the signal as OSC over UDP", "check box")))
            b.type_into("Host", "127.0.0.2")
            shot(b, "ball-tracking")
            b.press("Back to call")
            b.wait_gone("Ball tracking", "label")
            # The toy's own card says what it is driven at (under its cap).
            a.press("Microphone and audio settings")
            wait_for("the toy driven", lambda: any(
                n.startswith("Demo Test Device output ") and n != "Demo Test Device output 0 percent"
                for _, n in a.names()))
            a.press("Close settings")
            a.wait_gone("Close settings")
            tab_to(a, a.find("Allow Haptic Control", "check box"))
            a.key("space")
            wait_for("the switch off", lambda: not checked(a.find("Allow Haptic Control", "check box")))
            b.wait_gone("Hold", "check box")
            tab_to(a, a.find("Allow Haptic Control", "check box"))
            a.key("space")
            wait_for("the switch on again", lambda: checked(a.find("Allow Haptic Control", "check box")))
            b.find("Hold", "check box")
            a.press("Allow Haptic Control", role="check box")
            wait_for("the switch off again", lambda: not checked(a.find("Allow Haptic Control", "check box")))
            b.wait_gone("Hold", "check box")
        finally:
            a.close()
            b.close()


def text_of_field(program, name):
    from hl import text_of
    return text_of(program.find(name, "text"))


def flow_paste_empty_and_full_clipboard(bin_dir):
    """Ctrl+V right after start, while nothing owns the clipboard, leaves the
    invite box and the room chat's box empty and the program running; text
    that is no invite says why; an invite copied from its box pastes whole
    into the chat's box."""
    # The token refusal keeps the stream from starting: the chat stays open
    # to writing (listening behind live would close it).
    with Stack(bin_dir, with_server=True, server_args=["--fail", "/api/token=503x100"]) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.press("Add server")
            invite = a.find("Invite link", "text")
            a.click(invite, respond=False)
            a.key("ctrl+v", into=invite)
            a.press("Cancel")
            a.wait_gone("Invite link")
            a.press("Watch a stream")
            a.press("Stream")
            a.find("Playback could not start.", "label", timeout=60)
            a.press("Chat")
            message = a.find("Message", "text", want_enabled=True)
            a.click(message, respond=False)
            a.key("ctrl+v", into=message)
            # Still running, the box as it was.
            if text_of_field(a, "Message"):
                raise Failure(f"an empty clipboard pasted {text_of_field(a, 'Message')!r}")
            a.press("Add server")
            a.type_into("Invite link", "hello there")
            a.find("That is not a Quorvanta invite link", "label", exact=False)
            shot(a, "no-invite")
            a.type_into("Invite link", stack.server["invite"])
            a.find("Check invite", want_enabled=True)
            if a.has("That is not a Quorvanta invite link", "label", exact=False):
                raise Failure("a real invite is still called no invite link")
            a.key("ctrl+a", "ctrl+c", into=a.find("Invite link", "text"))
            a.press("Cancel")
            a.wait_gone("Invite link")
            message = a.find("Message", "text")
            a.click(message, respond=False)
            a.key("ctrl+v", into=message)
            wait_for("the invite pasted into the chat's box",
                     lambda: text_of_field(a, "Message") == stack.server["invite"])
            shot(a, "pasted")
        finally:
            a.close()


def behind_live(program):
    """The seconds the seek row says playback is behind live, or None."""
    import re
    for _, n in program.names():
        m = re.fullmatch(r"(\d+)s behind live", n)
        if m:
            return int(m.group(1))
    return None


def listen_to_stream(program):
    from flows import speaker_level
    program.start()
    program.accept_terms()
    program.press("Watch a stream")
    program.press("Stream")
    program.find("Pause live audio")
    wait_for("the stream to play", lambda: speaker_level(program, 3) > -50, timeout=60, interval=0.5)


def flow_dvr_seek_back_and_return_to_live(bin_dir):
    """Listening to a stream: paused, the DVR row shows how far behind live
    it is; played again behind live, a drag of its slider to the left end
    goes back as far as it holds, and to the right end returns to live,
    where the row goes; Home and End on the slider do the same from the
    keyboard."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            listen_to_stream(a)
            a.press("Pause live audio")
            wait_for("ten seconds behind live, paused", lambda: (behind_live(a) or 0) >= 10, timeout=60)
            a.press("Play live audio")
            a.find("Pause live audio")
            before = behind_live(a)
            shot(a, "behind")
            slider = a.find("Timeshift position", "slider")
            oldest = slider.queryValue().maximumValue / 10
            a.drag(slider, to=(0.0, 0.5))
            # It lands as far back as asked, less what played meanwhile.
            wait_for(f"about {oldest:.0f} s behind live (from {before})",
                     lambda: (behind_live(a) or 0) >= max(before + 3, 0.7 * oldest), timeout=30)
            shot(a, "sought")
            a.drag("Timeshift position", role="slider", to=(1.0, 0.5))
            a.wait_gone("Timeshift position", "slider")
            a.find("Pause live audio")
            # The same by keys: paused and played again, Home goes back, End
            # returns to live.
            a.press("Pause live audio")
            wait_for("behind live, paused", lambda: (behind_live(a) or 0) >= 5, timeout=60)
            a.press("Play live audio")
            slider = a.find("Timeshift position", "slider")
            before = behind_live(a)
            a.key("Home", into=slider)
            wait_for(f"further behind live than {before} s", lambda: (behind_live(a) or 0) >= before + 3,
                     timeout=30)
            a.key("End", into=a.find("Timeshift position", "slider"))
            a.wait_gone("Timeshift position", "slider")
        finally:
            a.close()


def flow_stream_chat_and_leave_by_mouse(bin_dir):
    """Listening to a stream, Chat opens the stream's chat and End Call
    leaves it, both clicked; the speakers go quiet."""
    from flows import speaker_level
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            listen_to_stream(a)
            a.press("Chat")
            a.find("Message", "text")
            shot(a, "stream-chat")
            a.press("End Call")
            a.wait_gone("End Call")
            a.find("Stream")
            wait_for("the speakers quiet", lambda: speaker_level(a, 2) < -60, timeout=30, interval=0.5)
        finally:
            a.close()


def chat_lines(program, prefix):
    """The texts of the chat's lines that start with `prefix`, top to bottom."""
    seen = []
    for node in walk(program.app):
        try:
            name = node.name or ""
            if name.startswith(prefix) and role_of(node) != "text":
                seen.append(name)
        except Exception:
            continue
    return seen


def members_in_the_room(a, b):
    """Two members signed up ("ada_one", "bo_two"), both in the live room."""
    sign_up(a, "ada_one")
    sign_up(b, "bo_two")
    join_live(a)
    join_live(b)


def flow_chat_burst_of_twenty_lines(bin_dir):
    """Twenty lines typed into the room's chat about 50 ms apart, each ended
    with Enter, arrive at the other member as twenty messages, each whole,
    in order."""
    lines = [f"burst {i:02d}" for i in range(1, 21)]
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            members_in_the_room(a, b)
            b.press("Chat")
            a.press("Chat")
            message = a.find("Message", "text")
            a.click(message, respond=False)
            a.focus_window()
            a.wait_focused(message)
            # The next line is typed while the one before is still being sent.
            for line in lines:
                a._xdotool("type", "--delay", "5", line)
                a._xdotool("key", "Return")
            wait_for("twenty lines at b", lambda: len(chat_lines(b, "burst ")) >= 20, timeout=60)
            got = chat_lines(b, "burst ")
            shot(b, "burst")
            if got != lines:
                raise Failure(f"b shows {got}")
            if chat_lines(a, "burst ") != lines:
                raise Failure(f"a shows {chat_lines(a, 'burst ')}")
        finally:
            a.close()
            b.close()


def flow_room_controls_say_what_they_do(bin_dir):
    """In the live room every control's name and state say what it does
    now: deafened, the incoming-audio button offers to unmute and reads
    checked; the visualizer's check box is named; a member's volume is
    behind a button that says so. The composer shows its count before its
    limit and says when the limit cut; a long word wraps inside the other
    member's chat column."""
    from hl import shown_rect
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            members_in_the_room(a, b)
            for name, then, on in (("Mute Incoming Audio", "Unmute Incoming Audio", True),
                                   ("Unmute Incoming Audio", "Mute Incoming Audio", False)):
                a.press(name, role="check box")
                wait_for(f"{then!r}, {'on' if on else 'off'}",
                         lambda: checked(a.find(then, "check box")) == on)
            a.press("Microphone and audio settings")
            shown = checked(a.find("Display Visualizer", "check box"))
            a.press("Display Visualizer", role="check box")
            wait_for("the visualizer switched", lambda: checked(a.find("Display Visualizer", "check box")) != shown)
            a.press("Display Visualizer", role="check box")
            a.press("Show volume and details for bo_two", role="check box")
            a.find("Volume for bo_two", "slider", exact=False)
            shot(a, "volume")
            a.press("Hide volume and details for bo_two", role="check box")
            a.wait_gone("Volume for bo_two", "slider")
            a.press("Close settings")
            a.wait_gone("Close settings")

            b.press("Chat")
            a.press("Chat")
            message = a.find("Message", "text")
            a.click(message, respond=False)
            a.key("ctrl+a", "BackSpace", into=message)
            a._xdotool("type", "--delay", "1", "x" * 905)
            a.find("905 / 1000", "label")
            a._xdotool("type", "--delay", "1", "y" * 100)
            a.find("1000 / 1000: a message holds at most 1000 characters", "label", exact=False)
            shot(a, "limit")
            a.key("ctrl+a", "BackSpace", into=a.find("Message", "text"))
            word = "w" * 160
            a._xdotool("type", "--delay", "1", word)
            a.key("Return")
            line = b.find(word, exact=False)
            left, top, right, bottom = shown_rect(line)
            from hl import extents
            if extents(line)[2] > right:
                raise Failure(f"the long word runs out of b's chat column: {extents(line)} in {shown_rect(line)}")
            shot(b, "long-word")
        finally:
            a.close()
            b.close()
