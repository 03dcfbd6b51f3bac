#!/usr/bin/python3
"""Runs one product flow: run.py FLOW --bin BUILD/bin

Each flow starts what it needs (X server, session and accessibility buses,
PulseAudio daemons, the local server stack, one or two programs) and stops
it all again, however it ended. HL_KEEP=1 keeps the work folder (logs,
screenshots) for a look afterwards.
"""
import argparse
import glob
import importlib
import os
import sys
import traceback

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

import hl  # noqa: E402


def all_flows():
    """Every flow_* of flows.py and the flows_*.py modules beside it, by name."""
    found = {}
    for path in sorted(glob.glob(os.path.join(here, "flows*.py"))):
        module = importlib.import_module(os.path.basename(path)[:-3])
        for name in dir(module):
            if name.startswith("flow_"):
                found[name[5:]] = getattr(module, name)
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("flow")
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    flows = all_flows()
    fn = flows.get(a.flow)
    if fn is None:
        print(f"no flow {a.flow!r}; flows: " + ", ".join(sorted(flows)))
        return 2
    hl.end_on_signals()
    try:
        fn(os.path.abspath(a.bin))
    except hl.Failure as e:
        print(f"FAILED {a.flow}: {e}", flush=True)
        return 1
    except hl.Terminated as e:
        print(f"FAILED {a.flow}: {e}", flush=True)
        return 128 + e.signum
    except Exception:
        traceback.print_exc()
        return 1
    print(f"PASSED {a.flow}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
