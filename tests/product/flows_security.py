"""Trust the program keeps for the servers a person already uses."""
from flows import drop_offer, press_last, quit_by_closing, shot
from hl import Failure, Program, Stack, walk, role_of

HOST_IN_USE = ("This invite points to a host that another of your servers already uses, "
               "so it was not added.")


def flow_invite_onto_a_host_in_use(bin_dir):
    """An invite whose server answers with the address of a server the
    program already uses is refused in the add-server dialog, saying why,
    and adds nothing. Asked by the name 127.0.0.1, the local stack answers
    with that address, the built-in server's (the stack stands in for it)."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        drop_offer(a)
        try:
            a.start()
            a.accept_terms()
            a.find("Welcome to Hushlantern", "label")
            link = stack.server["invite"].replace("host=localhost%3A", "host=127.0.0.1%3A")
            if link == stack.server["invite"]:
                raise Failure(f"the stack's invite no longer names localhost: {link}")
            a.press("Add server")
            a.type_into("Invite link", link)
            a.press("Check invite")
            a.find("This invite is for ", "label", exact=False)
            buttons = len([c for c in walk(a.app) if role_of(c) == "push button"])
            press_last(a, "Add server")
            a.find(HOST_IN_USE, "label")
            shot(a, "host-in-use")
            # The dialog stays, with its preview, and the rail gained no server.
            a.find("Your name on this server", "text")
            if len([c for c in walk(a.app) if role_of(c) == "push button"]) != buttons:
                raise Failure("the rail changed after a refused invite")
            press_last(a, "Cancel")
            a.wait_gone("Your name on this server")
            quit_by_closing(a)
        finally:
            a.close()
