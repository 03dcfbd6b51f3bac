#!/usr/bin/python3
"""Runs one product flow: run.py FLOW --bin BUILD/bin

Each flow starts what it needs (X server, session and accessibility buses,
PulseAudio daemons, the local server stack, one or two programs) and stops
it all again, however it ended. HL_KEEP=1 keeps the work folder (logs,
screenshots) for a look afterwards.
"""
import argparse
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flows  # noqa: E402
import hl  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("flow")
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    fn = getattr(flows, "flow_" + a.flow, None)
    if fn is None:
        print(f"no flow {a.flow!r}; flows: " + ", ".join(n[5:] for n in dir(flows) if n.startswith("flow_")))
        return 2
    try:
        fn(os.path.abspath(a.bin))
    except hl.Failure as e:
        print(f"FAILED {a.flow}: {e}", flush=True)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    print(f"PASSED {a.flow}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
