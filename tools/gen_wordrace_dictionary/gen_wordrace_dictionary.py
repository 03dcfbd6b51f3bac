#!/usr/bin/env python3
"""Builds the word race dictionary from the system word list.

Reads Debian's wamerican (/usr/share/dict/american-english) and keeps every
entry the game's loader accepts (three to nine lower-case letters a-z),
except the words of exclusions.txt and their inflections, words without a vowel (abbreviations
and interjections such as "nth" or "brr") and Roman numerals. Inflections
stay: "pears" and "leaped" are words a player spells from the tiles.

Writes app/games_engine_word/wordrace_dictionary.txt: sixteen lines, each
ended by a newline: three-letter words in eleven groups by initial, then
four-letter, five-letter, six-letter, seven-letter and eight/nine-letter
words, each line sorted. Line 14 ends with a repeated word and line 16 with
one word over nine letters, both for the loader's filter to drop. The same
input always gives the same file.

Usage: gen_wordrace_dictionary.py [--words FILE] [--out FILE]
"""

import argparse
import os
import re

THREE_GROUPS = ["a", "b", "cd", "ef", "gh", "ijk", "lm", "no", "p", "rs", "tuvwxyz"]
REPEAT = "abroad"
OVERLONG = "absolutely"
# Words that also read as Roman numerals but are words first.
ROMAN_WORDS = {"mix", "civic", "vim", "mid", "dim", "lid"}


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

    def inflects_excluded(w):
        """An inflection of an excluded word (the list names stems)."""
        stems = []
        for suffix in ("s", "es", "ed", "ing"):
            if w.endswith(suffix):
                stem = w[: -len(suffix)]
                stems += [stem, stem + "e"]
                if len(stem) >= 2 and stem[-1] == stem[-2]:
                    stems.append(stem[:-1])
        if w.endswith("ed"):
            stems.append(w[:-1])
        for suffix in ("ier", "iest", "ied", "ies"):
            if w.endswith(suffix):
                stems.append(w[: -len(suffix)] + "y")
        return any(s in excluded for s in stems if len(s) >= 3)

    roman = re.compile(r"m{0,4}(cm|cd|d?c{0,3})(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})")
    words = {w for w in listed
             if 3 <= len(w) <= 9 and w not in excluded and not inflects_excluded(w)
             and re.search("[aeiouy]", w)
             and (w in ROMAN_WORDS or not roman.fullmatch(w))}
    by_length = {n: sorted(w for w in words if len(w) == n) for n in range(3, 10)}

    lines = [[w for w in by_length[3] if w[0] in g] for g in THREE_GROUPS]
    for n in (4, 5, 6, 7):
        lines.append(list(by_length[n]))
    lines.append(by_length[8] + by_length[9])
    lines[13].append(REPEAT)
    lines[15].append(OVERLONG)

    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        for line in lines:
            f.write(" ".join(line) + "\n")


if __name__ == "__main__":
    main()
