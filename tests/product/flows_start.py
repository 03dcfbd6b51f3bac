"""Start, invites, servers, friends, calls and chat as a person meets them,
through restarts of the programs and of the local stack."""
import os

from flows import drop_offer, launch_with_link, quit_by_closing, shot
from hl import Failure, Program, Stack, wait_for


def server_log(stack):
    try:
        with open(os.path.join(stack.dir, "dev_server.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def flow_start_from_invite(bin_dir):
    """A first start from an invite link shows the terms alone and asks the
    invite's server nothing; a quit before accepting keeps the invite, and
    after Accept it asks to add the server, which Add does. A bad link
    handed to the running program says why it cannot be used."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        drop_offer(a)
        try:
            a.start(extra_args=[stack.server["invite"]])
            a.find("Terms of Use", "label")
            # The launch link has been read once the window is up; give it
            # the frames an invite would take to show.
            a.find("Accept", "push button")
            if a.has("Add server ", "label", exact=False) or "/api/invites/" in server_log(stack):
                shot(a, "invite-over-terms")
                raise Failure("the invite was used before the terms were accepted")
            quit_by_closing(a)
            a.start()
            a.accept_terms()
            title = a.find("Add server ", "label", exact=False, timeout=60).name
            shot(a, "confirm")
            a.press("Add")
            a.wait_gone(title, "label")
            server = title[len("Add server "):-1]
            a.find(server, exact=False)
            launch_with_link(a, "quorvanta-lantern://join?host=localhost")
            a.find("Cannot add this server", "label", timeout=60)
            a.find("That is not a Hushlantern invite link", "label", exact=False)
            a.press("OK")
            a.wait_gone("Cannot add this server", "label")
            quit_by_closing(a)
        finally:
            a.close()
