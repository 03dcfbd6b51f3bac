"""Word and quiz games in a friend call, each played to its result by pointer
in both seats: trivia, word race, hangman and would you rather.

Each flow checks on the way that the game's clocks show and are read out
("N seconds left" in a control's name or description), that an expiry is
said in words, and holds the board and the result screen to the contrast
and reach check. Both seats pin one style before the first match and
another before the rematch (a match keeps the style it began in), so each
run reads the same two packs: a pack drawn at random found other things on
every run.
"""
import os
import random
import re
import time

import flows
import reach
from flows import MARK_TIMEOUT, intro_gone, shot
from flows_games import GONE, GamesCall, buttons_named, nodes
from hl import Failure, Stack, enabled, log, name_of, wait_for, role_of

SECONDS_LEFT = re.compile(r"^\d+ seconds left$")

# Findings the check makes on these screens that are not mended yet, as
# (kind, control name): logged as open, not failed.
OPEN = ()


def looked_at(program, label, open_=()):
    """A screen these flows reach: kept as a picture (HL_KEEP) and held to
    the contrast and reach check."""
    shot(program, label)
    reach.check_screen(program, label, open_=OPEN + tuple(open_))


# -- the style both seats play in -------------------------------------------------

def pin_style(program, style):
    """Pins the games' style `style` (its number and name, "Style 3 ·
    Paper") in the settings: the style mode's drop-down to "Pin one
    style", then the pinned style's drop-down to `style`. A drop-down is
    clicked, which gives it the keyboard (and opens its list, which Escape
    folds), and the arrows choose, as on the room drop-down."""
    # In a call the rail's settings button gives way to the call's.
    program.press("Settings" if program.has("Settings", "push button") else "Microphone and audio settings")
    program.find("Close settings")
    program.find("Visual style", exact=False)

    def step(shown, key):
        # The section is built anew on every choice: one key per look.
        combo = program.find(shown, "combo box")
        program.click(combo)
        program.key("Escape")
        wait_for(f"the keyboard on {shown!r}", lambda: flows.has_focus(combo))
        program.key(key)
        wait_for(f"a choice other than {shown!r}", lambda: not program.has(shown, "combo box"),
                 timeout=MARK_TIMEOUT)

    if not program.has("Pin one style", "combo box"):
        step("Random (default)", "Down")
        program.find("Pin one style", "combo box", timeout=MARK_TIMEOUT)
    want = int(style.split()[1])
    while True:
        pinned = name_of(program.find("Style ", "combo box", exact=False, timeout=MARK_TIMEOUT))
        now = int(pinned.split()[1])
        if now == want:
            break
        step(pinned, "Down" if want > now else "Up")
    if pinned != style:
        raise Failure(f"{program.name}: style {want} is {pinned!r}, not {style!r}")
    program.press("Close settings")
    program.wait_gone("Close settings")


class WordsCall(GamesCall):
    """Two friends in a call who both pinned `style` before the inviting
    side `a` opened the picker."""

    def __init__(self, stack, style):
        super().__init__(stack)
        self.style = style

    def __enter__(self):
        flows.friends_in_a_call(self.a, self.b)
        for p in self.both():
            pin_style(p, self.style)
        self.a.press("Back to game: Games", exact=False)
        flows.game_picker(self.a)
        return self

    def restyle(self, style):
        """Both pin `style`, which the next match takes; the call's settings
        fold the game into the call's button, which brings it back."""
        self.style = style
        for p in self.both():
            pin_style(p, style)
            if not p.has("Back to call", "push button"):
                p.press("Back to game: ", exact=False, timeout=MARK_TIMEOUT)
                p.find("Back to call", "push button", timeout=MARK_TIMEOUT)


# -- clocks -----------------------------------------------------------------------

def clock_read(program):
    """A clock that reads its seconds out: a control named or described
    "N seconds left" (the turn area's clock, the turn display, the duel's
    seconds)."""
    def said(x):
        if SECONDS_LEFT.match(name_of(x)):
            return True
        try:
            return bool(SECONDS_LEFT.match(x.description or ""))
        except Exception:
            return False

    return bool(nodes(program, said))


def wait_clock(program, what):
    try:
        wait_for(f"{what}'s clock read out in {program.name}", lambda: clock_read(program),
                 timeout=MARK_TIMEOUT)
    except Failure:
        shot(program, "no-clock")
        said = [(role_of(x), name_of(x), x.description or "") for x in nodes(program, lambda x: True)
                if "second" in name_of(x) or "second" in (x.description or "") or "turn" in name_of(x).lower()]
        raise Failure(f"no clock read out in {program.name} for {what}; near it: {said}") from None


PRESSABLE = ("push button", "toggle button", "check box")


def pressable(program, prefix):
    """Enabled controls whose name starts with `prefix`, of any role a
    button reads as (one that keeps its state is a toggle or a check box)."""
    return nodes(program, lambda x: name_of(x).startswith(prefix) and role_of(x) in PRESSABLE
                 and enabled(x))


def at_result(call):
    """Both seats show the result card (its Rematch), whatever its words."""
    return all(buttons_named(q, "Rematch") for q in call.both())


def click_any(program, found):
    """Clicks the first of `found` that is still there; a node the board
    built again under the look is passed over."""
    # A round's intro takes every press while it shows: a person waits.
    intro_gone(program)
    for x in found:
        try:
            program.click(x, timeout=MARK_TIMEOUT)
            return True
        except GONE:
            continue
        except Failure as e:
            # The next round's intro came up under the click: the press was
            # its (it skips the intro), as it is a person's; look again.
            if "stage-intro-veil" in str(e):
                intro_gone(program)
                return False
            raise
    return False


def play_to_result(call, game, step, seconds=600):
    """Calls `step` (which acts in a seat and says whether it did) until
    both seats show the result, resting briefly when nothing was to do."""
    deadline = time.monotonic() + seconds
    last_act = time.monotonic()
    while not at_result(call):
        if time.monotonic() > deadline:
            raise Failure(f"{game} did not end within the flow's time")
        if time.monotonic() - last_act > 120:
            shot(call.a, f"{game}-stuck-a")
            shot(call.b, f"{game}-stuck-b")
            raise Failure(f"{game}: nothing to do in either seat for two minutes")
        if step():
            last_act = time.monotonic()
        else:
            time.sleep(0.3)


def rematch(call, label, style, first_board):
    """The result in both seats, held to the check; then both pin `style`
    and a rematch starts from the card, which the friend accepts; its first
    board (`first_board(program)` is true on it) is held to the check in
    both seats."""
    for q in call.both():
        looked_at(q, f"{label}-result")
    call.restyle(style)
    call.a.press("Rematch", timeout=MARK_TIMEOUT)
    call.b.press("Accept", timeout=MARK_TIMEOUT)
    wait_for("the rematch in both seats", lambda: not any(buttons_named(q, "Rematch") for q in call.both()),
             timeout=MARK_TIMEOUT)
    for q in call.both():
        wait_for(f"the rematch's first board in {q.name}", lambda: first_board(q), timeout=MARK_TIMEOUT)
        intro_gone(q)
        looked_at(q, f"{label}-rematch")


# -- trivia -----------------------------------------------------------------------

def flow_games_trivia(bin_dir):
    """Trivia to its result: the first question's 15 s buzz window runs out
    unanswered and both seats read the clock and then its expiry; after
    that the seats buzz in turn and the buzzer answers (a miss passes the
    question, with its own clock, to the other seat)."""
    rng = random.Random(11)
    with Stack(bin_dir, with_server=True) as stack, WordsCall(stack, "Style 4 · Ink") as call:
        call.start("Trivia Showdown")
        # Both seats see the window and its clock before either is looked
        # at: a look takes seconds of the window's fifteen.
        for q in call.both():
            q.find("Be the first to buzz in!", "label", timeout=MARK_TIMEOUT)
            wait_clock(q, "the buzz window")
        for q in call.both():
            looked_at(q, "trivia-board")
        for q in call.both():
            q.find("Time is up. The answer is marked.", "label", timeout=MARK_TIMEOUT)
            q.find("Time ran out.", "label", timeout=MARK_TIMEOUT)
        play_trivia(call, rng)
        rematch(call, "trivia", "Style 7 · Holo", lambda q: q.has("Be the first to buzz in!", "label"))


def play_trivia(call, rng):
    state = {"buzzes": 0, "clock": False}

    def step():
        for q in call.both():
            answers = [x for x in buttons_named(q, "Answer ") if enabled(x)]
            if answers:
                if not state["clock"]:
                    wait_clock(q, "the answer window")
                    state["clock"] = True
                return click_any(q, [rng.choice(answers)])
        # The seats take turns at the buzzer.
        q = call.both()[state["buzzes"] % 2]
        buzz = buttons_named(q, "Buzz in")
        if buzz and click_any(q, buzz):
            state["buzzes"] += 1
            return True
        return False

    play_to_result(call, "trivia", step)


# -- word race --------------------------------------------------------------------

TILE = re.compile(r"^Letter ([a-z])(?:, selected as letter \d+)?$")
# Common words a person would try first; the board's own list decides.
COMMON = """able acre aged aide also area army arts away back bake bald band bank bare
barn base bath bead beam bean bear beat bed bee beer best bird bite blue boat bold bone
book born both bowl burn cake calm came camp cane card care cart case cash cast cat clay
coat cold cone cook cool core corn cost dare dark data date dean dear deep deer den desk
dial dice diet dine dirt dish dock dog door dose dove down drag draw drum dust each earn
east easy edge else end fact fade fail fair fall fame farm fast fate fear feed feel fire
fish five flag flat food foot fork form four free frog fuel game gate gear gift goal gold
golf good gown grab gray grin grow hair half hand hard harm hate have head heal hear heat
hero hide hill hint hold hole home hope horn hose hour idea iron item kind king lace lake
lamp land lane last late lead leaf lean leap line lion list live load loan lone long lose
love main make male mare mate meal mean meat mile milk mind mine mist mode more most name
near neat need nest nice nine node none nose note oath once only open pace page pail pain
pair pale palm pane pant park part past path peak pear peel pest pile pine pint place
plan plate play pole pond pool port pose race rain rare rate read real reap rest rice
ride ring rise road rode role rope rose rude sail salt same sand seal seat seed send shoe
side sign silk sing site slip slow snow soap soft soil sole song soon sore spin star stem
step stone stop tail tale tame tape team tear tent tide tile time tone tool town tree trim
tune vast vine wait wake walk wand ware warm wave wide wind wine wing wire wise word work
yard year zone ant ape apt arc are art ash ate bad bag bat bay bed bet bin cab can cap car
cat dam day den dig dot ear eat eel end era fan far fat fed fig fin fit gap gas gel hat
hen her hit hot ice ink leg let lid lip map mat net nut oak oar oat one pan pat pea pen
pet pie pin pit pot rag ram ran rat red rid rot rug run sad sat saw sea set sit son sun
tan tap tar tea ten tie tin tip toe ton top war wet win""".split()


def dictionary():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "app", "games_engine_word", "wordrace_dictionary.txt")
    with open(path) as f:
        return set(f.read().split())


def tiles(program):
    """The tile buttons the seat may tap (letter -> nodes), and whether any
    is picked."""
    found, picked = {}, False
    for x in nodes(program, lambda x: TILE.match(name_of(x)) is not None
                   and role_of(x) in ("push button", "toggle button", "check box")):
        m = TILE.match(name_of(x))
        if m is None:
            continue
        if ", selected" in name_of(x):
            picked = True
        elif enabled(x):
            found.setdefault(m.group(1), []).append(x)
    return found, picked


def wait_tiles(program):
    try:
        return wait_for(f"the tiles in {program.name}", lambda: tiles(program)[0] or None,
                        timeout=MARK_TIMEOUT)
    except Failure:
        seen = [(role_of(x), name_of(x), enabled(x)) for x in nodes(
            program, lambda x: name_of(x).startswith("Letter"))]
        raise Failure(f"no tile to tap in {program.name}; tiles seen: {seen}") from None


def spellable(word, letters):
    need = {}
    for c in word:
        need[c] = need.get(c, 0) + 1
    return all(len(letters.get(c, ())) >= n for c, n in need.items())


def spell(program, word):
    """Taps the tiles of `word` in order, then Submit."""
    intro_gone(program)
    if tiles(program)[1]:
        program.press("Clear", timeout=MARK_TIMEOUT)
    for c in word:
        found = wait_for(f"the tile {c!r} in {program.name}", lambda: tiles(program)[0].get(c),
                         timeout=MARK_TIMEOUT)
        if not click_any(program, found):
            raise Failure(f"{program.name}: the tile {c!r} went under the click")
    program.press("Submit", timeout=MARK_TIMEOUT)


ROUND = re.compile(r"^Round (\d) / 3$")


def round_shown(program, at_least):
    """Waits until the board shows round `at_least` or a later one (a look
    through a loaded machine's tree can outlast a round's clock) and gives
    its number; fails naming what it shows of the rounds instead."""
    def shown():
        found = [int(ROUND.match(name_of(x)).group(1))
                 for x in nodes(program, lambda x: ROUND.match(name_of(x)) is not None)]
        return max(found, default=0) if max(found, default=0) >= at_least else None

    try:
        return wait_for(f"round {at_least} or later in {program.name}", shown, timeout=MARK_TIMEOUT)
    except Failure:
        shot(program, f"no-round-{at_least}")
        seen = [(role_of(x), name_of(x)) for x in nodes(program, lambda x: "Round" in name_of(x))]
        raise Failure(f"{program.name} shows no round from {at_least} on; of the rounds: {seen}") from None


def word_on(q, common, words, used, longer=False):
    """A word of the list the seat's tiles make and no one used: a common
    one where there is, the shortest first (fewer clicks in the round's
    time), or one longer than three letters when `longer` (it outscores a
    three-letter word)."""
    letters = wait_tiles(q)
    fits = [w for w in common if w not in used and spellable(w, letters)]
    if longer:
        fits = [w for w in fits if len(w) > 3] or fits
    word = fits[0] if fits else None
    if word is None:
        word = next((w for w in sorted(words, key=len) if 3 <= len(w) <= 5 and w not in used
                     and spellable(w, letters)), None)
        log("no common word on the tiles; a listed word instead:", word)
    if word is None:
        raise Failure(f"no word of the list on the tiles {sorted(letters)}")
    used.add(word)
    return word


def flow_games_word_race(bin_dir):
    """Word race to its result: in the first 60 s round both seats spell a
    common word of the tiles by clicks and see it accepted, b's the longer,
    which wins it; in the second a spells a string of the tiles that is no
    word and sees it refused in words while b spells a word, which wins b
    the match (two rounds of three). The round's clock shows and reads out,
    and each round's end is said: the first's in words, the last's by the
    result. Should a round tie, both seats spell in the next; should the
    looks outlast a round's clock, the flow goes on from the round shown."""
    words = dictionary()
    common = sorted((w for w in COMMON if w in words), key=len)
    with Stack(bin_dir, with_server=True) as stack, WordsCall(stack, "Style 3 · Paper") as call:
        call.start("Word Race")
        used, refused, round_no = set(), False, 0
        while not at_result(call):
            now = round_shown(call.a, round_no + 1)
            if now > round_no + 1:
                log(f"round {now} shows: the flow's looks outlasted the clock of round {round_no + 1}")
            round_no = round_shown(call.b, now)
            if round_no == 1:
                for q in call.both():
                    wait_clock(q, "the round")
            wrong = None
            if round_no > 1 and not refused:
                # Letters of the tiles that make no word: refused, in words.
                letters = wait_tiles(call.a)
                pool = [c for c, xs in letters.items() for _ in xs]
                wrong = next((a + b + c for a in pool for b in pool for c in pool
                              if spellable(a + b + c, letters) and a + b + c not in words), None)
                if wrong is None:
                    log("every three letters of the tiles make a word; no refusal tried")
            if wrong is not None:
                spell(call.a, wrong)
                call.a.find("Not in the word list.", "label", timeout=MARK_TIMEOUT)
                refused = True
                seats = (call.b,)
            else:
                seats = call.both()
            for q in seats:
                word = word_on(q, common, words, used, longer=q is call.b)
                spell(q, word)
                q.find(f"{word.upper()}: +", "label", exact=False, timeout=MARK_TIMEOUT)
            if round_no == 1:
                # Looked at once the words are in: a look takes seconds of
                # the round's sixty.
                for q in call.both():
                    looked_at(q, "wordrace-board")
            # The round's clock ends it, said in both seats: in words, or by
            # the result after the last.
            ended = re.compile(r"^Round (\d) (tied|won by .+)$")

            def said(q):
                return buttons_named(q, "Rematch") or nodes(q, lambda x: (
                    m := ended.match(name_of(x))) is not None and int(m.group(1)) >= round_no)

            for q in call.both():
                wait_for(f"the end of round {round_no} in {q.name}", lambda: said(q), timeout=2 * MARK_TIMEOUT)
                if not buttons_named(q, "Rematch"):
                    q.find("Time ran out.", "label", timeout=MARK_TIMEOUT)
        wait_for("the result in both seats", lambda: at_result(call), timeout=2 * MARK_TIMEOUT)
        if not refused:
            raise Failure("no string of the tiles was refused in any round")
        rematch(call, "wordrace", "Style 6 · Cosmic", lambda q: q.has("Round 1 / 3", "label"))


# -- hangman ----------------------------------------------------------------------

KEY = re.compile(r"^Letter ([A-Z])$")
FREQUENT = "ETAOINSHRDLUCMFYWGPBVKXQJZ"


def flow_games_hangman(bin_dir):
    """Hangman to its result: the seat at the turn clicks the most frequent
    letter not yet guessed; the turn's clock reads out; both seats reach
    the shared result."""
    with Stack(bin_dir, with_server=True) as stack, WordsCall(stack, "Style 5 · Candy") as call:
        call.start("Hangman Pair")
        for q in call.both():
            q.find("Word: ", exact=False, timeout=MARK_TIMEOUT)
        state = {"clock": False, "looked": set()}

        def step():
            for q in call.both():
                keys = {KEY.match(name_of(x)).group(1): x
                        for x in buttons_named(q, "Letter ") if KEY.match(name_of(x))}
                if not keys:
                    continue
                if q.name not in state["looked"]:
                    looked_at(q, "hangman-board")
                    state["looked"].add(q.name)
                    return True  # the check took its time: look again
                if not state["clock"]:
                    wait_clock(q, "the turn")
                    state["clock"] = True
                return click_any(q, [keys[next(c for c in FREQUENT if c in keys)]])
            return False

        play_to_result(call, "hangman", step)
        for q in call.both():
            q.find("The word was ", "label", exact=False, timeout=MARK_TIMEOUT)
        rematch(call, "hangman", "Style 9 · Stained glass", lambda q: q.has("Word: ", exact=False))


# -- would you rather -------------------------------------------------------------

def flow_games_would_you_rather(bin_dir):
    """Would you rather to its result: each round both seats agree to it,
    pick an option by click, and one seat moves on; after the last round
    both read the summary and the result card."""
    rng = random.Random(5)
    with Stack(bin_dir, with_server=True) as stack, WordsCall(stack, "Style 3 · Paper") as call:
        call.start("Would You Rather")
        state = {"looked": set()}

        def step():
            for q in call.both():
                agree = buttons_named(q, "I am in")
                if agree:
                    return click_any(q, agree)
                options = [x for x in pressable(q, "Option ")
                           if not name_of(x).endswith("your locked pick")]
                if options:
                    if q.name not in state["looked"]:
                        looked_at(q, "wyr-board")
                        state["looked"].add(q.name)
                    return click_any(q, [rng.choice(options)])
            for label in ("Next round", "Finish"):
                found = [x for x in buttons_named(call.a, label) if name_of(x) == label]
                if found and click_any(call.a, found):
                    return True
            return False

        play_to_result(call, "would you rather", step)
        for q in call.both():
            q.find("The game is over.", "label", exact=False, timeout=MARK_TIMEOUT)
        rematch(call, "wyr", "Style 10 · Clay felt",
                lambda q: buttons_named(q, "I am in") or pressable(q, "Option "))

