#!/usr/bin/env python3
"""Generates the glyph tables of name folding from the Unicode character data.

Reads UnicodeData.txt, DerivedAge.txt and SpecialCasing.txt (Debian's
unicode-data package puts them in /usr/share/unicode) and keeps only the
characters assigned in Unicode 13.0, so a newer data set gives the same
tables. Writes app/text/name_folding_table.cpp.

Usage: gen_name_folding.py [--ucd DIR] [--out FILE]
"""

import argparse
import os
import re

UNICODE_VERSION = (13, 0)

# Look-alike glyphs and the plain letters each may stand for, in order. An
# empty string: the glyph may stand for nothing at all.
LOOK_ALIKES = [
    ("a", [0x0034, 0x0040, 0x1D00, 0x0251, 0x0430, 0x0467, 0x03B1]),
    ("b", [0x0038, 0x0432, 0x03B2, 0x03D0]),
    ("c", [0x00A2, 0x0028, 0x007B, 0x005B, 0x003C, 0x00A9, 0x1D04, 0x0254, 0x0441, 0x03F2,
           0xA793]),
    ("d", [0x0257, 0x0501]),
    ("e", [0x0033, 0x20AC, 0x1D07, 0x025B, 0x0259, 0x0435, 0x0451, 0x0454, 0x04BD, 0x046F,
           0x03B5, 0x03F5]),
    ("f", [0x0192, 0xA730]),
    ("g", [0x0039, 0x0261, 0x0581, 0x050D]),
    ("h", [0x04BB, 0x043D]),
    ("i", [0x00A1, 0x0131, 0x0269, 0x026A, 0x01C3, 0x0456, 0x0457, 0x03B9]),
    ("il", [0x0031, 0x0021, 0x007C, 0x01C0, 0x04CF, 0xA4F2]),
    ("j", [0x0458, 0x03F3]),
    ("k", [0x0199, 0x1D0B, 0x043A, 0x049F, 0x03BA, 0x03F0]),
    ("l", [0x00A3, 0x0142, 0x029F, 0x019A]),
    ("m", [0x043C]),
    ("n", [0x0274, 0x043F, 0x043B, 0x0438, 0x03B7, 0x03D6, 0x0578]),
    ("o", [0x0030, 0x00F8, 0x00F0, 0x1D0F, 0x043E, 0x0275, 0x04E9, 0x047B, 0x03BF, 0x03C3,
           0x03D1, 0x03B8, 0x0585]),
    ("p", [0x0440, 0x03C1, 0x03F1, 0x0584]),
    ("q", [0x051B]),
    ("r", [0x00AE, 0x0280, 0xA785, 0x0433]),
    ("s", [0x0035, 0x0024, 0xA731, 0x023F, 0x0282, 0x0283, 0x0455]),
    ("sc", [0x03C2]),
    ("t", [0x0037, 0x002B, 0x1D1B, 0x0442, 0x03C4, 0xA729, 0xA787]),
    ("u", [0x1D1C, 0x03C5, 0x03BC, 0x057D]),
    ("v", [0x0475, 0x03BD]),
    ("w", [0x0461, 0x051D, 0x03C9]),
    ("x", [0x0445, 0x03C7]),
    ("y", [0x01B4, 0x028F, 0x04AF, 0x0443, 0x03B3, 0x03D2]),
    ("", [0xA4F8, 0xA4F9]),
]

# The ranges the single-glyph entries are stored in: first code point, length.
RANGES = [
    (0x00AA, 394), (0x02B0, 52), (0x0386, 242), (0x04D0, 36), (0x1D2C, 148),
    (0x1E00, 509), (0x2070, 45), (0x2102, 126), (0x226E, 1), (0x2460, 9),
    (0x24B6, 53), (0x2C7C, 2), (0xFB29, 1), (0xFE15, 87), (0xFF01, 92),
    (0xFFE0, 2), (0x1D400, 1024), (0x1F12B, 31), (0x1FBF0, 10),
]

# Symbols whose decomposition is a plain letter that lower-casing reaches
# anyway (OHM SIGN to omega, KELVIN SIGN to k, CAPITAL THETA SYMBOL to
# theta); they keep no entry of their own.
NO_ENTRY = {0x03F4, 0x2126, 0x212A}

ALNUM = re.compile(r"^[a-z0-9]$")


def read_age(path):
    ages = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, age = [x.strip() for x in line.split(";")]
            major, minor = (int(x) for x in age.split("."))
            if "..." in cps:
                raise ValueError(cps)
            if ".." in cps:
                lo, hi = (int(x, 16) for x in cps.split(".."))
            else:
                lo = hi = int(cps, 16)
            for cp in range(lo, hi + 1):
                ages[cp] = (major, minor)
    return ages


def read_unicode_data(path, ages):
    data = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            if fields[1].endswith(", First>") or fields[1].endswith(", Last>"):
                continue  # ideograph and syllable blocks: no decomposition, no case
            if ages.get(cp, (99, 0)) > UNICODE_VERSION:
                continue
            decomposition = [int(p, 16) for p in fields[5].split() if not p.startswith("<")]
            lower = int(fields[13], 16) if fields[13] else None
            data[cp] = {"category": fields[2], "decomposition": decomposition, "lower": lower}
    return data


def read_special_lower(path, data):
    special = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            if len(fields) > 4 and fields[4]:
                continue  # language- or context-dependent
            cp = int(fields[0], 16)
            if cp in data:
                special[cp] = [int(x, 16) for x in fields[1].split()]
    return special


def lower_of(cp, data, special):
    if cp in special:
        return special[cp]
    entry = data.get(cp)
    if entry and entry["lower"] is not None:
        return [entry["lower"]]
    return [cp]


def full_decomposition(cp, data):
    parts = data[cp]["decomposition"] if cp in data else []
    if not parts:
        return [cp]
    out = []
    for p in parts:
        out.extend(full_decomposition(p, data))
    return out


def build(data, special):
    keys = {}
    for letters, glyphs in LOOK_ALIKES:
        for g in glyphs:
            if g in keys:
                raise ValueError("look-alike listed twice: U+%04X" % g)
            keys[g] = letters

    def counts(ch):
        return bool(ALNUM.match(chr(ch))) or ch in keys

    single, multi = {}, {}
    for cp, entry in data.items():
        if not entry["decomposition"] or cp in NO_ENTRY:
            continue
        rest = []
        for ch in full_decomposition(cp, data):
            if data.get(ch, {"category": "Cn"})["category"].startswith("M"):
                continue
            rest.extend(lower_of(ch, data, special))
        if len(rest) == 1:
            if counts(rest[0]):
                single[cp] = rest[0]
        elif len(rest) >= 2 and any(counts(ch) for ch in rest):
            multi[cp] = rest

    covered = set()
    for first, length in RANGES:
        covered.update(range(first, first + length))
    outside = sorted(cp for cp in single if cp not in covered)
    if outside:
        raise ValueError("single entries outside the ranges: " +
                         ", ".join("U+%04X" % cp for cp in outside))
    lowers = {}
    for cp in data:
        low = lower_of(cp, data, special)
        if low != [cp]:
            lowers[cp] = low
    return keys, single, multi, lowers


def u32_literal(cps):
    out = []
    for cp in cps:
        ch = chr(cp)
        if 0x20 <= cp < 0x7F and ch not in '"\\?':
            out.append(ch)
        elif cp <= 0xFFFF:
            out.append("\\u%04X" % cp)
        else:
            out.append("\\U%08X" % cp)
    return 'U"' + "".join(out) + '"'


def emit(keys, single, multi, lowers):
    lines = [
        "// Generated by tools/gen_name_folding/gen_name_folding.py from the Unicode",
        "// character data (characters of Unicode %d.%d). Do not edit." % UNICODE_VERSION,
        "// clang-format off",
        '#include "text/name_folding_table.h"',
        "",
        "namespace qv::app::name_folding_data {",
        "namespace {",
        "",
        "const RangeEntry kRanges[] = {",
    ]
    for first, length in RANGES:
        chars = [single.get(cp, ord("_")) for cp in range(first, first + length)]
        entries = sum(1 for cp in range(first, first + length) if cp in single)
        lines.append("    // U+%04X, %d code points, %d entries" % (first, length, entries))
        lines.append("    {0x%04X, %d, %d," % (first, length, entries))
        for i in range(0, length, 24):
            lines.append("     " + u32_literal(chars[i:i + 24]))
        lines[-1] += "},"
    lines.append("};")
    lines.append("")
    lines.append("const MultiEntry kMulti[] = {")
    for cp in sorted(multi):
        lines.append("    {0x%04X, %s}," % (cp, u32_literal(multi[cp])))
    lines.append("};")
    lines.append("")
    lines.append("const LookAlikeEntry kLookAlikes[] = {")
    for cp in sorted(keys):
        lines.append('    {0x%04X, "%s"},' % (cp, keys[cp]))
    lines.append("};")
    lines.append("")
    lines.append("const LowerEntry kLower[] = {")
    for cp in sorted(lowers):
        low = lowers[cp] + [0] * (2 - len(lowers[cp]))
        if len(low) > 2:
            raise ValueError("lower-case form longer than two: U+%04X" % cp)
        lines.append("    {0x%04X, {0x%04X, 0x%04X}}," % (cp, low[0], low[1]))
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("std::span<const RangeEntry> ranges() { return kRanges; }")
    lines.append("std::span<const MultiEntry> multi() { return kMulti; }")
    lines.append("std::span<const LookAlikeEntry> lookAlikes() { return kLookAlikes; }")
    lines.append("std::span<const LowerEntry> lowerCase() { return kLower; }")
    lines.append("")
    lines.append("}  // namespace qv::app::name_folding_data")
    counts = (len(multi), len(keys), len(lowers))
    return "\n".join(lines) + "\n", counts


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.join(root, "app/text/name_folding_table.cpp"))
    args = ap.parse_args()
    ages = read_age(os.path.join(args.ucd, "DerivedAge.txt"))
    data = read_unicode_data(os.path.join(args.ucd, "UnicodeData.txt"), ages)
    special = read_special_lower(os.path.join(args.ucd, "SpecialCasing.txt"), data)
    keys, single, multi, lowers = build(data, special)
    text, (n_multi, n_keys, n_lower) = emit(keys, single, multi, lowers)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote %s: %d multi-character entries, %d look-alikes, %d lower-case mappings"
          % (args.out, n_multi, n_keys, n_lower))


if __name__ == "__main__":
    main()
