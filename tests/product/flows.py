"""What a person does with the product, one flow a test."""
import os
import re
import time

from hl import DEFAULT_TIMEOUT, Failure, Program, Stack, enabled, log, name_of, wait_for, walk, role_of, has_state

# A game move seen on both boards; only a hang guard.
MARK_TIMEOUT = 3 * DEFAULT_TIMEOUT


def shot(program, label):
    if os.environ.get("HL_KEEP") == "1":
        path = os.path.join(program.stack.dir, f"{program.name}-{label}.png")
        program.screenshot(path)
        log("screenshot", path)


def visualizer_frame_rate(program):
    """The settings dialog's visualizer frame rate in frames a second, None
    while it reads "-- FPS" (no frame reported yet)."""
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


def drawing(program):
    """The frame rate once the visualizer reports at least one frame a
    second (a loaded machine may draw fewer for a while), else None."""
    rate = visualizer_frame_rate(program)
    return rate if rate is not None and rate >= 1 else None


def quit_by_closing(program):
    program.close_window()
    code = program.wait_exit()
    if code != 0:
        raise Failure(f"closing the window exited with {code}:\n{program.tail()}")


def flow_first_start(bin_dir):
    """A fresh profile shows the terms; Accept waits for the end of the text;
    declining offers Quit, which ends the program cleanly."""
    with Stack(bin_dir) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.find("Terms of Use", "label")
            if enabled(a.find("Accept")):
                raise Failure("Accept is enabled before the terms were read to the end")
            shot(a, "terms")
            a.press("Decline")
            a.find("Terms not accepted", "label")
            a.press("Quit")
            code = a.wait_exit()
            if code != 0:
                raise Failure(f"Quit after declining the terms exited with {code}:\n{a.tail()}")
        finally:
            a.close()


def flow_accept_and_quit(bin_dir):
    """Accepting the terms reaches the welcome page; the next start goes
    straight there; closing the window quits with 0."""
    with Stack(bin_dir) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.find("Welcome to Hushlantern", "label")
            shot(a, "welcome")
            quit_by_closing(a)
            a.start()
            a.find("Welcome to Hushlantern", "label")
            if a.has("Terms of Use", "label"):
                raise Failure("the terms came back after they were accepted")
            quit_by_closing(a)
        finally:
            a.close()


def checked(control):
    import pyatspi
    return has_state(control, pyatspi.STATE_CHECKED)


def flow_settings_survive_restart(bin_dir):
    """A setting changed in the dialog is there again after a restart."""
    with Stack(bin_dir) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.press("Settings")
            box = a.find("Noise suppression", "check box")
            before = checked(box)
            a.press("Noise suppression", role="check box")
            wait_for("the check box to change", lambda: checked(a.find("Noise suppression", "check box")) != before)
            shot(a, "settings")
            a.press("Close settings")
            a.wait_gone("Close settings")
            quit_by_closing(a)
            a.start()
            a.find("Welcome to Hushlantern", "label")
            a.press("Settings")
            after = checked(a.find("Noise suppression", "check box"))
            if after == before:
                raise Failure("noise suppression went back after the restart")
            a.press("Close settings")
            quit_by_closing(a)
        finally:
            a.close()


PASSWORD = "correct horse battery"


def sign_up(program, user):
    """A fresh profile: the terms, then an account on the local stack."""
    program.start()
    program.accept_terms()
    program.press("Sign up")
    program.type_into("Username", user)
    program.type_into("Email", f"{user}@example.test")
    program.type_into("Password", PASSWORD, role="password text")
    program.press("Sign up")
    program.find("Account", "push button")
    program.find("Connected to Hushlantern", exact=False)


def join_live(program, microphone=True):
    program.press("Live")
    program.press("Join with microphone on" if microphone else "Join with microphone off")
    program.find("End Call")


def speech(stack, name, text):
    from hl import speech_wav
    return speech_wav(os.path.join(stack.dir, name + ".wav"), text)


def heard(stack, speaker, listener, text):
    """Plays `text` spoken into the speaker's microphone while recording the
    listener's speakers; the best envelope correlation of the two. Waits for
    what it needs, never for a fixed time: both programs' audio streams, the
    recorder's first samples, and the whole utterance played out at the
    listener (from the first sound it heard, the utterance's length and the
    score's lag window)."""
    from hl import envelope, first_sound, read_wav_mono, recorded_samples, windowed_correlation
    wav = speech(stack, "speech", text)
    ref, rate = read_wav_mono(wav)
    length = len(ref) / rate
    speaker.pulse.wait_stream("source-outputs", f"{speaker.name}'s microphone stream")
    listener.pulse.wait_stream("sink-inputs", f"{listener.name}'s playback stream")
    out = os.path.join(stack.dir, f"{listener.name}-heard.wav")
    rec = listener.pulse.record_speaker(out)
    try:
        heard_rate = listener.pulse.RECORD_RATE
        wait_for("the recorder's first samples", lambda: len(recorded_samples(out)) >= heard_rate // 10)
        player = speaker.pulse.play_into_mic(wav)
        player.wait(timeout=60)
        # In 20 ms frames: the utterance and the score's lag window (25 frames) twice.
        need = len(ref) * 50 // rate + 50

        def played_out():
            samples = recorded_samples(out)
            onset = first_sound(samples, heard_rate)
            return onset is not None and len(samples) * 50 // heard_rate >= onset + need

        wait_for(f"the utterance played out at {listener.name}", played_out, timeout=60, interval=0.5)
    finally:
        rec.terminate()
        rec.wait(timeout=10)
    got, got_rate = read_wav_mono(out)
    # Level envelopes in 20 ms frames compare whatever the two rates.
    c = windowed_correlation(envelope(ref, rate), envelope(got, got_rate))
    log(f"{speaker.name} -> {listener.name}: correlation {c:.3f} over {length:.1f} s")
    return c


SENTENCE = ("The lantern glows over the quiet harbour. Seven boats come home before the "
            "evening tide, and every sailor sings a different song.")


def flow_room_audio(bin_dir):
    """Two members meet in the live room: what one says, the other hears."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            meet_in_the_live_room(a, b)
            shot(b, "room")
            c = heard(stack, a, b, SENTENCE)
            if c < 0.9:
                raise Failure(f"b heard a with an envelope correlation of {c:.3f} (needs 0.9)")
        finally:
            a.close()
            b.close()


def press_keys(program, *keys, into=None):
    """Keys to the program's focused control (or to `into`, focused first),
    as a keyboard sends them."""
    program.key(*keys, into=into)


def labelled(program, label, role):
    """The showing control of `role` that the label `label` names, as a
    screen reader finds a drop-down (whose own name is the value shown)."""
    import pyatspi

    def match():
        for c in walk(program.app):
            if role_of(c) != role:
                continue
            for r in c.getRelationSet():
                if r.getRelationType() == pyatspi.RELATION_LABELLED_BY and any(
                        r.getTarget(i).name == label for i in range(r.getNTargets())):
                    return c
        return None

    return wait_for(f"{role} labelled {label!r} in {program.name}", match)


def has_focus(control):
    import pyatspi
    return has_state(control, pyatspi.STATE_FOCUSED)


def send_chat(program, text):
    if not program.has("Message", "text"):
        program.press("Chat")
    field = program.type_into("Message", text)
    press_keys(program, "Return", into=field)


def meet_in_the_live_room(a, b):
    """Two new members in the live room, microphones on."""
    sign_up(a, "ada_one")
    sign_up(b, "bo_two")
    join_live(a)
    join_live(b)


def both_in_the_live_room(a, b):
    """Two new members in the live room, b reading its chat."""
    meet_in_the_live_room(a, b)
    b.press("Chat")


def flow_room_chat(bin_dir):
    """A message written in the room's chat reaches the other member."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            both_in_the_live_room(a, b)
            send_chat(a, "Hello from the harbour")
            b.find("Hello from the harbour", exact=False)
            shot(b, "chat")
            send_chat(b, "Hello back")
            a.find("Hello back", exact=False)
        finally:
            a.close()
            b.close()


def speaker_level(program, seconds=5.0):
    """The level in dB of what the program's speakers play for `seconds`."""
    from hl import level_db, read_wav_mono
    out = os.path.join(program.stack.dir, f"{program.name}-level-{int(time.time() * 1000)}.wav")
    rec = program.pulse.record_speaker(out)
    time.sleep(seconds)
    rec.terminate()
    rec.wait(timeout=10)
    samples, _ = read_wav_mono(out)
    return level_db(samples[len(samples) // 5:])  # past the recorder's start


def flow_hls_listen(bin_dir):
    """Without an account, "Watch a stream" plays the live room's stream."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.press("Watch a stream")
            a.press("Stream")
            a.find("Pause live audio")
            level = wait_for("the stream to play", lambda: (lambda l: l if l > -50 else None)(speaker_level(a, 3)),
                             timeout=60, interval=0.5)
            log(f"stream plays at {level:.1f} dB")
            shot(a, "stream")
            if a.has("Playback could not start."):
                raise Failure("the stream plays but the screen says playback could not start")
        finally:
            a.close()


def no_look(program, label):
    pass


def befriend(a, b, look=no_look):
    """Two new accounts; a asks, b accepts, which opens their chat. `look`
    is called on each screen on the way."""
    sign_up(a, "ada_one")
    sign_up(b, "bo_two")
    make_friends(a, b, "ada_one", "bo_two", look)


def make_friends(a, b, a_user, b_user, look=no_look):
    """Signed-in a asks b_user, b accepts, which opens their chat."""
    a.press("Friends")
    a.find("Add Friend")
    look(a, "friends")
    a.press("Add Friend")
    a.find("Username or e-mail", "text")
    look(a, "add-friend")
    a.type_into("Username or e-mail", b_user)
    a.press("Send")
    # The dialog stays with its answer, over the page where the call rings.
    a.find("If that account exists, a request was sent.", "label")
    a.press("Done")
    a.wait_gone("Done")
    b.press("Friends")
    b.press("Pending", role="check box", exact=False)
    b.find("Accept")
    look(b, "friend-requests")
    b.press("Accept")
    b.find(a_user, "label")


def friends_in_a_call(a, b, look=no_look):
    """Two new accounts become friends; b calls a, and a picks up. `look`
    is called on each screen on the way."""
    befriend(a, b, look)
    # Accepting opened the chat with the new friend; its Call rings them.
    shot(b, "friends")
    look(b, "friend-chat")
    b.press("Call")
    a.find("Accept")
    look(a, "incoming-call")
    a.press("Accept")
    a.find("End Call")
    b.find("End Call")
    # Each header names the other person, the caller's too.
    a.find("Call with bo_two", "label")
    b.find("Call with ada_one", "label")


def flow_friend_call(bin_dir):
    """A friend request, accepted; then a call between the two friends with
    speech arriving both ways."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            shot(b, "call")
            # Both ways are measured before judging, so a failure names both.
            scores = {f"{s.name} -> {l.name}": heard(stack, s, l, SENTENCE) for s, l in ((a, b), (b, a))}
            low = {k: v for k, v in scores.items() if v < 0.9}
            if low:
                raise Failure("envelope correlations below 0.9: " +
                              ", ".join(f"{k} {v:.3f}" for k, v in low.items()))
        finally:
            a.close()
            b.close()


def game_picker(program):
    """The game picker, shown once the friend's app has answered the games'
    hello. With both programs' stages on the software renderer a loaded
    machine can keep it longer than a plain look; when it does not come, the
    failure says what the games panel shows instead."""
    try:
        return program.find("Pick a game", "label", timeout=MARK_TIMEOUT)
    except Failure:
        shot(program, "no-picker")
        for text in ("Checking whether your friend can play...",
                     "Your friend's app does not support games yet."):
            if program.has(text):
                raise Failure(f"no game picker in {program.name}; it shows {text!r}")
        raise


def intro_gone(program):
    """Waits while the round's intro ("READY?", "3", "2", "1", "GO!") shows:
    it takes every press to skip itself, so a person presses once it is gone."""
    wait_for(f"the round's intro to end in {program.name}", lambda: not program.has("Tap to skip"),
             timeout=MARK_TIMEOUT)


def games_style(a, b):
    """Both pin the games flows' style, so the screens the check reads look
    the same on every run (see flows_games)."""
    import flows_games
    for p in (a, b):
        flows_games.pin_style(p, flows_games.CALM)


def games_screen(program, label):
    """A games screen reached: the games flows' check of every screen and
    a screenshot (imported here, since flows_games imports this module)."""
    import flows_games
    flows_games.reached(program, label)


def flow_cook_match(bin_dir):
    """Two friends in a call: one opens the games, unfolds Cook, sets the
    match up in its lobby and invites; the other accepts, and both play in
    the kitchen."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            games_style(a, b)
            a.press("Back to game: Games", exact=False)
            shot(a, "games")
            if a.has("Your friend's app does not support games yet.", exact=False):
                raise Failure("the games' hello did not reach the friend")
            game_picker(a)
            a.find("Memory match", "push button")
            games_screen(a, "picker")
            a.press("Cook")
            a.press("Invite to ", exact=False)
            b.press("Accept", timeout=60)
            # The link probe, then the kitchen on both sides, held on its
            # controls card until both are ready.
            for p in (a, b):
                p.find("Pick it up", "label", timeout=60)
                p.find("Score 0", "label", exact=False)
                intro_gone(p)
                games_screen(p, "kitchen-ready")
            a.press("Ready")
            b.find("Ready", "push button")
            a.find("Waiting for your friend to get ready", "label")
            b.press("Ready")
            for p in (a, b):
                wait_for(f"the kitchen running in {p.name}",
                         lambda: not p.has("Ready", "push button")
                         and not p.has("Waiting for your friend to get ready", "label"))
            time.sleep(2)
            games_screen(a, "cook-match")
            games_screen(b, "cook-match")
        finally:
            a.close()
            b.close()


def flow_friend_game(bin_dir):
    """Two friends in a call play tic-tac-toe: one picks it, the other
    accepts, each marks cells on their own board until the first mover has
    a row, and a rematch starts on both sides."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            games_style(a, b)
            a.press("Back to game: Games", exact=False)
            game_picker(a)
            a.press("Tic-Tac-Toe Variants")
            a.press("Play Classic")
            b.press("Accept", timeout=60)
            for p in (a, b):
                intro_gone(p)

            def mark(row, column):
                cell = f"Row {row}, column {column}, "

                # Only the player at the turn finds the empty cell a button
                # (elsewhere it reads as text).
                def find_cell():
                    for p in (a, b):
                        # A tree changing under the walk fails this program's
                        # look only; the other's still counts.
                        try:
                            for x in walk(p.app):
                                if name_of(x) == cell + "empty" and role_of(x) == "push button" \
                                        and enabled(x):
                                    return p, x
                        except Exception:
                            continue
                    return None

                # Both programs draw game stages on the software renderer and
                # every look walks a busy tree: on a loaded machine a mark
                # takes longer than the default bound to show on both sides.
                try:
                    mover, x = wait_for(f"a player able to mark {cell}", find_cell, timeout=MARK_TIMEOUT)
                    mover.click(x, timeout=MARK_TIMEOUT)
                except Failure:
                    shot(a, "unmarked")
                    shot(b, "unmarked")
                    raise
                other = b if mover is a else a
                # ", winning line" follows the mark of a winning row.
                try:
                    wait_for(f"{cell} marked on {other.name}'s board", lambda: any(
                        name_of(x).startswith((cell + "X", cell + "O"))
                        for x in walk(other.app)), timeout=MARK_TIMEOUT)
                except Failure:
                    shot(mover, "mover")
                    shot(other, "other")
                    raise
                return mover

            first = mark(1, 1)
            for row, column in ((2, 1), (1, 2), (2, 2), (1, 3)):
                mark(row, column)
            second = b if first is a else a
            # The result is read from the same busy trees as a mark, and as
            # slowly on a loaded machine.
            first.find("You win", "label", exact=False, timeout=MARK_TIMEOUT)
            second.find(" wins", "label", exact=False, timeout=MARK_TIMEOUT)
            games_screen(first, "result")
            games_screen(second, "result")
            first.press("Rematch")
            second.press("Accept", timeout=60)
            for p in (a, b):
                p.find("Row 1, column 1, empty", role=None)
            games_screen(a, "rematch")
        finally:
            a.close()
            b.close()


def flow_hls_failed_start(bin_dir):
    """When the stream cannot start (the server refuses its stream tokens),
    "Playback could not start." shows, and the chat and End Call still work."""
    with Stack(bin_dir, with_server=True, server_args=["--fail", "/api/token=503x100"]) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.press("Watch a stream")
            a.press("Stream")
            a.find("Playback could not start.", "label", timeout=60)
            shot(a, "failed")
            a.press("Chat")
            a.find("Message", "text")
            a.press("End Call")
            a.wait_gone("End Call")
            a.find("Stream")
            if a.has("Playback could not start.", "label"):
                raise Failure("the failure stayed after End Call")
        finally:
            a.close()


def drop_offer(program):
    """Without the local offer, which adds the stack's server on its own,
    so that the invite brings a server the program lacks."""
    os.remove(os.path.join(program.home, ".local", "share", "Quorvanta", "local-server.json"))


def launch_with_link(program, link):
    """A second launch with `link` in the program's own session, as a
    browser or file manager hands it over; it should pass the link on and
    exit 0."""
    import subprocess
    exe = os.path.join(program.stack.bin_dir, "hushlantern")
    out = os.path.join(program.stack.dir, f"{program.name}-second-launch.log")
    with open(out, "wb") as f:
        p = subprocess.run([exe, link], env=program.environment(), cwd=program.home,
                           stdout=f, stderr=subprocess.STDOUT, timeout=60)
    if p.returncode != 0:
        raise Failure(f"the second launch exited with {p.returncode}:\n{open(out, errors='replace').read()[-2000:]}")


def flow_invite_to_running(bin_dir):
    """An invite link given to a later launch reaches the running program,
    which asks to add the server; Add adds it to the rail."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        drop_offer(a)
        try:
            a.start()
            a.accept_terms()
            a.find("Welcome to Hushlantern", "label")
            launch_with_link(a, stack.server["invite"])
            title = a.find("Add server ", "label", exact=False, timeout=60).name
            shot(a, "confirm")
            a.press("Add")
            a.wait_gone(title, "label")
            server = title[len("Add server "):-1]
            a.find(server, exact=False)
            quit_by_closing(a)
        finally:
            a.close()


def last_named(program, name, role="push button"):
    """The last showing control named `name`: a modal's controls come after
    the window's in the tree, and the rail's "Add server" stays showing
    beneath the add-server dialog."""
    found = wait_for(f"{role} {name!r} in {program.name}",
                     lambda: [c for c in walk(program.app) if c.name == name and role_of(c) == role
                              and enabled(c)] or None)
    return found[-1]


def press_last(program, name, role="push button"):
    return program.click(last_named(program, name, role))


def flow_add_server_name(bin_dir):
    """The name typed in the add-server dialog is the name the program
    joins that server's room under: the other member's chat shows it. The
    stack's invite names it "localhost", a host other than the built-in
    server's, so the program is a member there, not the signed-in account
    (whose name the server announces, and which a room joined over the
    account keeps)."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            sign_up(b, "bo_two")
            join_live(b)
            b.press("Chat")
            drop_offer(a)
            sign_up(a, "ada_one")
            a.press("Add server")
            a.type_into("Invite link", stack.server["invite"])
            a.press("Check invite")
            a.find("This invite is for ", "label", exact=False)
            a.type_into("Your name on this server", "Harbour Ada")
            press_last(a, "Add server")
            a.wait_gone("Your name on this server")
            join_live(a, microphone=False)
            send_chat(a, "Ahoy from the quay")
            line = b.find("Ahoy from the quay", exact=False)
            shot(b, "named")
            wait_for("the line under the typed name",
                     lambda: any("Harbour Ada" in (c.name or "") for c in walk(b.app)))
        finally:
            a.close()
            b.close()


def flow_room_by_keyboard(bin_dir):
    """The room drop-down from the keyboard alone, as a screen reader user
    works it: Shift+Tab from "Live" reaches it, the arrows choose a room and
    leave the keyboard on it, Alt+Down opens the list where Enter chooses,
    and Tab and Enter join the chosen room."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            sign_up(a, "ada_one")
            room = lambda: labelled(a, "Room", "combo box")
            press_keys(a, "shift+Tab", into=a.find("Live"))
            wait_for("the keyboard on the room drop-down", lambda: has_focus(room()))
            first = room().name
            # The built-in live room comes last: Up chooses the one before it.
            press_keys(a, "Up")
            wait_for("another room chosen, the keyboard still on the drop-down",
                     lambda: room().name != first and has_focus(room()))
            chosen = room().name
            press_keys(a, "alt+Down")
            wait_for("the room list open", lambda: a.has(first, "menu item") or a.has(first, "list item"))
            shot(a, "rooms")
            press_keys(a, "Down", "Return")
            wait_for("the live room chosen from the list, the keyboard on the drop-down",
                     lambda: room().name == first and has_focus(room()))
            press_keys(a, "Up")
            wait_for("the other room again", lambda: room().name == chosen and has_focus(room()))
            press_keys(a, "Tab")
            wait_for("the keyboard on Live", lambda: has_focus(a.find("Live")))
            press_keys(a, "Return")
            a.find("Join live", "label")
            press_keys(a, "Tab", "Tab")
            wait_for("the keyboard on the listening choice",
                     lambda: has_focus(a.find("Join with microphone off")))
            press_keys(a, "Return")
            a.find("End Call")
            title = chosen.split(" \u00b7 ")[0]
            a.find(title + " - ", "label", exact=False)
            shot(a, "joined")
        finally:
            a.close()


def flow_dev_server_script(bin_dir):
    """The README's order: `scripts/dev-server` in the foreground, then
    `scripts/run --dev`, which asks `scripts/dev-server --background` for the
    running stack. No X server: the scripts alone."""
    import json
    import signal
    import subprocess
    import tempfile
    scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
    with tempfile.TemporaryDirectory(prefix="hl-devscript-") as data:
        from hl import isolated_env
        env = isolated_env(os.path.join(data, "home"), os.path.join(data, "run"), data,
                           QV_DEV_DATA=data, QV_BUILD_DIR=os.path.dirname(bin_dir))
        ready = os.path.join(data, "ready.json")
        # What the script's foreground form runs: its own process id in the
        # pid file, the server's lines on the terminal, no log file.
        server = subprocess.Popen([os.path.join(bin_dir, "dev_server"), "--data", data, "--port", "0",
                                   "--tls-port", "0", "--ready-file", ready],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                                  env=env)
        try:
            with open(os.path.join(data, "dev-server.pid"), "w") as f:
                f.write(f"{server.pid}\n")
            wait_for("the stack's ready file", lambda: os.path.exists(ready) and json.load(open(ready)), timeout=60)
            r = subprocess.run([os.path.join(scripts, "dev-server"), "--background"], env=env,
                               capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                raise Failure(f"dev-server --background beside a running stack exited with {r.returncode}: "
                              f"{r.stderr.strip()}")
            if server.poll() is not None:
                raise Failure("dev-server --background ended the running stack")
            log("dev-server --background:", r.stdout.strip())
        finally:
            if server.poll() is None:
                os.killpg(server.pid, signal.SIGTERM)
                server.wait(timeout=10)
