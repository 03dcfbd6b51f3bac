"""A peer that is killed, restarts or loses its server in the middle of a
call or a match: the other side is told, nothing is rejoined silently, and
a match comes back in both seats."""
import os
import signal
import time

from flows import friends_in_a_call, intro_gone, shot
from flows_games import GamesCall, nodes
from flows_start import start_server, stop_server
from hl import Failure, Program, Stack, name_of, wait_for, role_of


# What a call's end says of a game it ended; a match the server keeps is
# not ended by it.
GAME_ENDED = "The call ended, so the game ended."


def no_end_notice(programs, label, watch=0.0):
    """No seat says the call ended the game, now and (a notice is due within
    moments of the call's end) for `watch` seconds."""
    deadline = time.monotonic() + watch
    while True:
        for p in programs:
            if p.has(GAME_ENDED, exact=False):
                shot(p, label)
                raise Failure(f"{p.name} says {GAME_ENDED!r} of a match that is kept")
        if time.monotonic() >= deadline:
            return
        time.sleep(0.2)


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


def flow_frozen_peer_ends_call(bin_dir):
    """A friend whose program hangs in a call (stopped, its connection left
    open and silent) is dropped by the server once its keep-alive is long
    overdue: the other side is told the call ended."""
    with Stack(bin_dir, with_server=True) as stack:
        a = Program(stack, "a")
        b = Program(stack, "b")
        try:
            friends_in_a_call(a, b)
            os.killpg(b.proc.pid, signal.SIGSTOP)
            # Keep-alive 20 s and 8 s more, the 10 s sweep, the 5 s grace.
            a.find("bo_two ended the call.", "label", timeout=120)
            a.wait_gone("End Call")
        finally:
            if b.proc and b.proc.poll() is None:
                os.killpg(b.proc.pid, signal.SIGKILL)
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


def marked_cells(program):
    return sorted(name_of(x) for x in nodes(program, lambda x: name_of(x).startswith("Row ")
                                            and not name_of(x).endswith("empty")))


def move(call, before=0):
    """The seat whose turn it is marks an empty cell by pointer; both seats
    show it."""
    # A match taken up again plays its round's intro again, which takes
    # every press until it is gone.
    for p in call.both():
        intro_gone(p)

    def offered():
        for p in call.both():
            cells = nodes(p, lambda x: name_of(x).startswith("Row ") and name_of(x).endswith("empty")
                          and role_of(x) == "push button")
            if cells:
                return p, cells[0]
        return None

    try:
        mover, cell = wait_for("a seat with a cell to mark", offered, timeout=90)
    except Failure:
        for p in call.both():
            shot(p, "no-cell")
        raise
    mover.click(cell)

    def both_show():
        marks = marked_cells(call.a)
        return marks if len(marks) == before + 1 and marks == marked_cells(call.b) else None

    return wait_for("the new mark in both seats", both_show)


def diag_lines(program, prefix):
    path = os.path.join(program.home, ".local/state/Quorvanta/logs/call-diag.log")
    try:
        with open(path, errors="replace") as f:
            return [line for line in f if line.split(" ", 1)[-1].startswith(prefix)]
    except OSError:
        return []


def adopted(program):
    return len([x for x in diag_lines(program, "games.resume") if " session=" in x and "found" not in x])


def games_counts(call):
    return {p.name: (len(diag_lines(p, "rejoin.kick")), len(diag_lines(p, "games.suspend")), adopted(p))
            for p in call.both()}


def games_settled(call, before):
    """Both seats rejoined the call's signalling after the server came back,
    and each seat that suspended the match on the way has it again (a move
    made for a host that is away is, by design, not replayed to it)."""
    def settled():
        for p in call.both():
            kicks, suspends, resumes = before[p.name]
            if len(diag_lines(p, "rejoin.kick")) <= kicks:
                return False
            gone = len(diag_lines(p, "games.suspend")) - suspends
            if adopted(p) - resumes < gone:
                return False
        return True
    wait_for("the match settled in both seats after the restart", settled, timeout=60)


def flow_match_across_a_server_restart(bin_dir):
    """A match in a friend call goes on through a restart of the server:
    both seats keep the board and its marks, no end notice shows, and the
    next move reaches the other seat."""
    with Stack(bin_dir, with_server=True) as stack:
        with GamesCall(stack) as call:
            call.start("Tic-Tac-Toe Variants", "Play Classic")
            marks = move(call)
            before = games_counts(call)
            stop_server(stack)
            start_server(stack)
            for p in call.both():
                p.find("Hushlantern, built-in, Host is not live, Connected to Hushlantern",
                       "check box", timeout=60)
            games_settled(call, before)
            # The next move is made and seen in both seats, on the board as
            # it stood.
            after = move(call, before=len(marks))
            for p in call.both():
                shot(p, "after-restart")
                if p.has("The game was closed.", "label"):
                    raise Failure(f"{p.name}: the server's restart closed the game")
            no_end_notice(call.both(), "ended-notice")
            if not set(marks) <= set(after):
                raise Failure(f"the board after the restart lost marks: {after}, before {marks}")


def open_games(program):
    """The game of the call on screen: its dock's chip, when it is not."""
    if not nodes(program, lambda x: name_of(x).startswith("Row ")):
        try:
            program.press("Back to game: ", exact=False, timeout=60)
        except Failure:
            shot(program, "no-game")
            raise


def flow_match_back_after_a_kill(bin_dir):
    """The host of a match is killed; started again, it ends the dead call,
    and the next call between the two friends brings the match back in
    both seats where it stood, and it plays on."""
    with Stack(bin_dir, with_server=True) as stack:
        with GamesCall(stack) as call:
            a, b = call.both()
            call.start("Tic-Tac-Toe Variants", "Play Classic")
            marks = move(call)
            kill(a)
            a.start()
            b.find("ada_one ended the call.", "label", timeout=90)
            b.wait_gone("End Call")
            # The match is kept for the next call, so nothing says it ended.
            no_end_notice((b,), "ended-notice", watch=5)
            b.press("Friends")
            b.press("Open chat: ada_one")
            b.press("Call")
            a.press("Accept", timeout=60)
            for p in call.both():
                p.find("End Call")
                open_games(p)
            wait_for("the match back in both seats",
                     lambda: all(marked_cells(p) == marks for p in call.both()), timeout=60)
            for p in call.both():
                shot(p, "match-back")
            no_end_notice(call.both(), "ended-notice")
            move(call, before=len(marks))
