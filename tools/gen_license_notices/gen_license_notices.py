#!/usr/bin/env python3
"""Writes the licence notices of the libraries the program links and ships
with, from their Debian copyright files, into the assets of the licences
page (app/feature_api/ui/licenses/assets)."""
import argparse
import os
import subprocess

SEPARATOR = "\n" + "=" * 80 + "\n"

# names shown on the page, Debian package whose copyright file holds them
NATIVE = [
    ("Qt", "libqt6core6"),
    ("QCoro", "qcoro-qt6-dev"),
    ("OpenSSL", "libssl3"),
    ("nlohmann-json", "nlohmann-json3-dev"),
    ("Opus", "libopus0"),
    ("SpeexDSP", "libspeexdsp1"),
    ("RtAudio", "librtaudio6"),
    ("FFmpeg, libavcodec, libavformat, libavutil, libswresample", "libavcodec59"),
    ("GnuTLS", "libgnutls30"),
]
EXTERNAL = [
    ("Liberation fonts", "fonts-liberation2"),
    ("Noto Color Emoji", "fonts-noto-color-emoji"),
    ("Unicode Character Database, Unicode emoji data", "unicode-data"),
    ("Unicode CLDR", "unicode-cldr-core"),
]
# The toy engine's packages: one header line per package and version.
ENGINE = [
    (["asio"], "libasio-dev"),
    (["nlohmann-json"], "nlohmann-json3-dev"),
]


def copyright_of(package):
    path = "/usr/share/doc/%s/copyright" % package
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().replace("\r\n", "\n").strip()


def version_of(package):
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, rows in (("native_notices.txt", NATIVE), ("native_notices_external.txt", EXTERNAL)):
        blocks = [names + "\n" + copyright_of(pkg) for names, pkg in rows]
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(SEPARATOR.join(blocks) + "\n")
    blocks = []
    for names, pkg in ENGINE:
        header = "\n".join("%s %s" % (n, version_of(pkg)) for n in names)
        blocks.append(header + "\n\n" + copyright_of(pkg))
    with open(os.path.join(args.out, "hapticore_notices.txt"), "w", encoding="utf-8") as f:
        f.write(SEPARATOR.join(blocks) + "\n")


if __name__ == "__main__":
    main()
