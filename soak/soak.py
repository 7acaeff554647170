#!/usr/bin/env python3
"""Soak: the real program against collector-sim with seeded faults.

Every session starts its own collector-sim on a pseudo-terminal with a fault
profile drawn from the session's seed, writes a maltor.ini pointing COM1 at
it, and runs the program unattended under its two names (vendrix receives,
vendrix-send sends; symlinks in the session's directory, which is where the
program reads maltor.ini). Then it checks:

  - the program ended by itself, within its time limit;
  - its exit code is 0 when the log holds no "ERR:" line, and one of the
    failure codes 1 to 8 otherwise;
  - the port is free again: the next opener gets it for exclusive use;
  - a transfer that ended in success (exit 0) has exactly the source: the
    data file the collector's records, the collector's store the base file's,
    no copy, nothing missing;
  - receive: otherwise the data file holds the collector's records intact, in
    order, from the first on, with nothing missing between them; a record
    appears twice only where the collector sent its frame again
    (frames_resent); as many records as the program reported;
  - send: otherwise the collector's store holds the base file's records the
    same way; a record appears twice only where the collector counted a
    duplicate after an impaired ACK (not checked where late answers meet
    damaged frames, or on a noisy line: see UNCOUNTED_DUPLICATES); every
    record the program saw acknowledged is stored, and after them only the
    one whose ACK went astray (more than once if it was sent again);
  - a report of a record stored twice is true; reports of a possible copy
    are counted, with how many of them were real, and on a clean line never
    come without a copy;
  - copies held never exceed copies reported: the copies in the data file
    or the collector's store (and, after a failed send, what the collector
    holds of the record it failed on) are at most what the texts report,
    counting "(do K ..." as K and the INFO line after a failed send.

Records come in runs of equal values (barcodes, as inventory counts are) in
about half the sessions, all different in the others.

A session that fails a check keeps its directory (settings, files, log, the
collector's trace) under the failures directory.

Usage: soak.py [--sessions N] [--jobs J] [--seed S] [--bin DIR] [--report FILE]
"""

import argparse
import concurrent.futures
import json
import os
import sys
import time

from soak_draw import PROFILES, choose
from soak_session import run_session


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sessions", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=3, help="sessions side by side (default 3)")
    parser.add_argument("--seed", type=int, default=1, help="base seed; session i draws from (seed, i)")
    parser.add_argument("--first", type=int, default=0, help="index of the first session")
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    parser.add_argument("--failures", default=os.path.join(os.path.dirname(__file__), "..", "build", "soak-failures"))
    parser.add_argument("--time-limit", type=int, default=300, help="seconds before a session counts as hung")
    parser.add_argument("--report", help="write the figures as JSON here")
    parser.add_argument("--profiles", help="comma-separated fault profiles to draw from (default: all): "
                        + ",".join(sorted(set(PROFILES))))
    args = parser.parse_args()
    bindir = os.path.abspath(args.bin)
    failroot = os.path.abspath(args.failures)
    os.makedirs(failroot, exist_ok=True)

    profiles = args.profiles.split(",") if args.profiles else PROFILES
    unknown = set(profiles) - set(PROFILES)
    if unknown:
        parser.error("unknown profile(s): " + ", ".join(sorted(unknown)))
    sessions = [choose(i, args.seed, profiles) for i in range(args.first, args.first + args.sessions)]
    started = time.monotonic()
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_session, s, bindir, failroot, args.time_limit) for s in sessions]
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            results.append(r)
            mark = "FAIL" if r["problems"] else "ok"
            print("soak: session %d %s %s %s%s records=%s stored=%s dup=%s held=%s reported=%s faults=%s exit=%s "
                  "%.1fs%s"
                  % (r["index"], mark, r["direction"], r["profile"], " equal" if r.get("equal") else "",
                     r["records"], r.get("stored"), r.get("duplicates"), r.get("held_beyond"),
                     r.get("copies_reported"),
                     r.get("injected"), r.get("exit"), r.get("seconds", 0),
                     "".join("\n  " + p for p in r["problems"])) +
                  ("\n  " + r["error"] if r.get("error") and r["profile"] == "clean" else ""),
                  flush=True)

    failed = [r for r in results if r["problems"]]
    figures = {
        "sessions": len(results),
        "seconds": round(time.monotonic() - started),
        "receive_sessions": sum(r["direction"] == "receive" for r in results),
        "send_sessions": sum(r["direction"] == "send" for r in results),
        "successful_transfers": sum(bool(r.get("ok")) for r in results),
        "records_offered": sum(r["records"] for r in results),
        "records_stored": sum(r.get("stored") or 0 for r in results),
        "duplicates": sum(r.get("duplicates") or 0 for r in results),
        "faults_injected": sum(r.get("injected") or 0 for r in results),
        "records_lost": sum(r.get("lost") or 0 for r in results),
        "copy_reports": sum(bool(r.get("copy_reports")) for r in results),
        "copy_reports_real": sum(bool(r.get("copy_reports")) and bool(r.get("copy_real")) for r in results),
        "copies_unreported": sum(not r.get("copy_reports") and bool(r.get("copy_real")) for r in results),
        "hangs": sum(any(p.startswith("hang") for p in r["problems"]) for r in results),
        "failed_sessions": sorted(r["index"] for r in failed),
        "base_seed": args.seed,
    }
    print("soak: " + " ".join("%s=%s" % (k, v) for k, v in figures.items() if k != "failed_sessions"))
    if args.report:
        with open(args.report, "w") as f:
            json.dump({"figures": figures, "sessions": sorted(results, key=lambda r: r["index"])}, f, indent=1)
    if failed:
        print("soak: %d session(s) failed; kept in %s" % (len(failed), failroot), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
