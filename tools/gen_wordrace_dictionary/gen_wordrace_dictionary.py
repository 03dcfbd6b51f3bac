#!/usr/bin/env python3
"""Picks the word race dictionary from the system word list.

Reads Debian's wamerican (/usr/share/dict/american-english), keeps the
entries of lower-case letters a-z only, drops the words of exclusions.txt,
words without a vowel (abbreviations), Roman numerals and plain inflections whose stem is
also listed (cats beside cat, walked beside walk), and picks a fixed number
of words per length, spread evenly over the alphabet, the listed examples
always in. Long words (seven to nine letters) are taken between "absolute"
and "yesterday", the ends of the sorted long-word list.

Writes app/games_engine_word/wordrace_dictionary.txt: sixteen lines, each
ended by a newline: three-letter words in eleven groups by initial, then
four-letter, five-letter, six-letter, seven-letter and eight/nine-letter
words. Line 14 ends with a repeated word and line 16 with one word over
nine letters, both for the loader's filter to drop. The same input always
gives the same file.

Usage: gen_wordrace_dictionary.py [--words FILE] [--out FILE]
"""

import argparse
import os
import re

COUNTS = {3: 405, 4: 820, 5: 856, 6: 598, 7: 593, 8: 238, 9: 23}
THREE_GROUPS = ["a", "b", "cd", "ef", "gh", "ijk", "lm", "no", "p", "rs", "tuvwxyz"]
EXAMPLES = ["ace", "axe", "able", "zoom", "about", "zebra", "abroad", "zipper", "absolute",
            "yearbook", "alphabet", "butterfly", "yesterday"]
LONG_FIRST = "absolute"
LONG_LAST = "yesterday"
REPEAT = "abroad"
OVERLONG = "absolutely"
# Words that also read as Roman numerals but are words first.
ROMAN_WORDS = {"mix", "civic", "vim", "mid", "dim", "lid"}


def spread(candidates, required, n):
    """n words of candidates: the required ones and evenly spaced others."""
    required = [w for w in required if w in candidates]
    rest = [w for w in sorted(candidates) if w not in required]
    m = n - len(required)
    if m < 0 or m > len(rest):
        raise SystemExit("cannot pick %d words from %d" % (n, len(candidates)))
    picked = [rest[(2 * i + 1) * len(rest) // (2 * m)] for i in range(m)]
    return sorted(set(picked) | set(required))


def apportion(sizes, total):
    """Largest-remainder split of total over groups of the given sizes."""
    whole = sum(sizes)
    quotas = [s * total / whole for s in sizes]
    counts = [int(q) for q in quotas]
    order = sorted(range(len(sizes)), key=lambda i: (-(quotas[i] - counts[i]), i))
    for i in order[: total - sum(counts)]:
        counts[i] += 1
    return counts


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser()
    ap.add_argument("--words", default="/usr/share/dict/american-english")
    ap.add_argument("--out", default=os.path.join(root, "app/games_engine_word/wordrace_dictionary.txt"))
    args = ap.parse_args()

    excluded = set()
    with open(os.path.join(here, "exclusions.txt"), encoding="utf-8") as f:
        for line in f:
            word = line.split("#", 1)[0].strip()
            if word:
                excluded.add(word)

    with open(args.words, encoding="utf-8") as f:
        listed = {w.strip() for w in f if re.fullmatch(r"[a-z]+", w.strip())}

    def inflection(w):
        for suffix, stems in (("s", [w[:-1]]), ("es", [w[:-2]]), ("ed", [w[:-2], w[:-1]]),
                              ("ing", [w[:-3], w[:-3] + "e"])):
            if w.endswith(suffix) and any(len(s) >= 3 and s in listed for s in stems):
                return True
        return False

    roman = re.compile(r"m{0,4}(cm|cd|d?c{0,3})(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})")
    words = {w for w in listed
             if 3 <= len(w) <= 9 and w not in excluded and re.search("[aeiouy]", w)
             and (w in ROMAN_WORDS or not roman.fullmatch(w))
             and (w in EXAMPLES or not inflection(w))}
    by_length = {n: {w for w in words if len(w) == n} for n in COUNTS}
    for n in (7, 8, 9):
        by_length[n] = {w for w in by_length[n] if LONG_FIRST <= w <= LONG_LAST}

    lines = []
    threes = by_length[3]
    groups = [sorted(w for w in threes if w[0] in g) for g in THREE_GROUPS]
    for group, count in zip(groups, apportion([len(g) for g in groups], COUNTS[3])):
        lines.append(spread(set(group), EXAMPLES, count))
    for n in (4, 5, 6, 7):
        lines.append(spread(by_length[n], EXAMPLES, COUNTS[n]))
    lines.append(spread(by_length[8], EXAMPLES, COUNTS[8]) + spread(by_length[9], EXAMPLES, COUNTS[9]))
    lines[13].append(REPEAT)
    lines[15].append(OVERLONG)

    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        for line in lines:
            f.write(" ".join(line) + "\n")


if __name__ == "__main__":
    main()
