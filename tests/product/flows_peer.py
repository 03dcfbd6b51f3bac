"""A peer that is killed, restarts or loses its server in the middle of a
call or a match: the other side is told, nothing is rejoined silently, and
a match comes back in both seats."""
import os
import signal

from flows import friends_in_a_call, shot
from hl import Failure, Program, Stack


def kill(program):
    """The program dies as a crash takes it: no goodbye to anyone."""
    os.killpg(program.proc.pid, signal.SIGKILL)
    program.proc.wait(timeout=30)


def flow_killed_peer_ends_call(bin_dir):
    """A friend whose program is killed during a call: the other side is
    told the call ended and leaves it."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            kill(b)
            a.find("bo_two ended the call.", "label", timeout=90)
            shot(a, "told")
            a.wait_gone("End Call")
            a.wait_gone("Call with bo_two", "label")
        finally:
            a.close()
            b.close()


def flow_killed_peer_restarts_and_calls(bin_dir):
    """A program killed in a call and started again before the server
    noticed is not put back into the dead call; its friend's side of that
    call ends, and a new call from it rings instead of meeting busy."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            kill(b)
            b.start()
            # The friend is told the call ended; the restarted side is idle.
            a.find("bo_two ended the call.", "label", timeout=90)
            a.wait_gone("End Call")
            b.press("Friends", timeout=60)
            if b.has("End Call") or b.has("Call with ada_one", "label"):
                shot(b, "rejoined")
                raise Failure("the restarted program rejoined the dead call")
            b.press("Open chat: ada_one")
            b.press("Call")
            b.find("Calling ada_one...", "label")
            a.find("Accept", timeout=60)
            shot(a, "rings-again")
            a.press("Accept")
            a.find("Call with bo_two", "label")
            b.find("Call with ada_one", "label")
            # Ending on one side ends it on both.
            a.press("End Call")
            b.wait_gone("End Call", timeout=60)
            a.wait_gone("End Call")
        finally:
            a.close()
            b.close()
