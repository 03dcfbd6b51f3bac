"""Every main screen readable and within reach at the smallest window the
program allows and at 1280 x 720 (see reach.py)."""
from flows import PASSWORD, friends_in_a_call, game_picker, shot
from hl import Program, Stack, enabled, wait_for
from reach import check_screen


def flow_reach_screens(bin_dir):
    """One person's way through the program: the terms, the welcome page,
    logging in and signing up, the home screen, the live room with its
    chat, and the settings."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.find("Terms of Use", "label")
            check_screen(a, "terms")
            a.accept_terms()
            a.find("Welcome to Hushlantern", "label")
            check_screen(a, "welcome")
            a.press("Log in")
            a.find("Password", "password text")
            check_screen(a, "log-in")
            a.press("Back")
            a.press("Sign up")
            a.find("Username", "text")
            check_screen(a, "sign-up")
            a.type_into("Username", "ada_one")
            a.type_into("Email", "ada_one@example.test")
            a.type_into("Password", PASSWORD, role="password text")
            a.press("Sign up")
            a.find("Connected to Hushlantern", exact=False)
            check_screen(a, "home")
            a.press("Live")
            a.find("Join with microphone on")
            check_screen(a, "join")
            a.press("Join with microphone on")
            a.find("End Call")
            check_screen(a, "room")
            a.press("Chat")
            a.find("Message", "text")
            check_screen(a, "room-chat")
            a.press("Settings")
            a.find("Close settings")
            check_screen(a, "settings")
            a.press("Close settings")
            a.wait_gone("Close settings")
        finally:
            a.close()


def flow_reach_listening(bin_dir):
    """The streams and one listened to without an account."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        try:
            a.start()
            a.accept_terms()
            a.press("Watch a stream")
            a.find("Stream")
            check_screen(a, "streams")
            a.press("Stream")
            a.find("Pause live audio")
            check_screen(a, "listening")
        finally:
            a.close()


def flow_reach_call(bin_dir):
    """Two friends: the friends page and its dialogs, a call being taken,
    the call, its chat and the games picker over it."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b, look=check_screen)
            check_screen(a, "call")
            a.press("Chat")
            a.find("Message", "text")
            check_screen(a, "call-chat")
            a.press("Back to game: Games", exact=False)
            game_picker(a)
            check_screen(a, "games-picker")
            a.press("Back to call")
            a.wait_gone("Back to call")
            check_screen(a, "call-after-games")
        finally:
            a.close()
            b.close()
