#!/usr/bin/env python3
"""Runs the window's test program under wine against the simulated collector.

    window_peer.py WINE PROGRAM COLLECTOR_SIM

COLLECTOR_SIM is the Linux build's collector-sim; without it the test is
skipped (exit 77). Its pseudo-terminal is COM9 of the wine prefix
($WINEPREFIX, or a throw-away one made here); a link that was there before
is put back. The program learns the port and the simulator's files from
VENDRIX_WINDOW_COM, VENDRIX_SIM_RECORDS and VENDRIX_SIM_STORE. wine shows
windows only on a display: without DISPLAY the program runs under xvfb-run.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from wine_prefix import Prefix, run_program, wine_env

LIMIT_S = 180
SKIP = 77
COM = 9
RECORDS = ["7,Żółw", "8,B", "9,Łódź Kaliska"]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wine, program, sim = sys.argv[1:]
    if not sim or not os.access(sim, os.X_OK):
        print(f"skipped: no collector-sim at {sim!r} (build the Linux tree first; "
              "scripts/test.sh passes its path)")
        sys.exit(SKIP)
    display = [] if os.environ.get("DISPLAY") else ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24"]
    if display and not shutil.which("xvfb-run"):
        print("FAILED: no DISPLAY and no xvfb-run: wine cannot make a window")
        sys.exit(1)
    env = wine_env()
    work = tempfile.mkdtemp(prefix="vendrix-window-")
    prefix = None
    sim_proc = None
    try:
        prefix = Prefix(wine, env, [f"com{COM}"], LIMIT_S)
        records = os.path.join(work, "records.txt")
        with open(records, "wb") as f:
            f.write("".join(r + "\r\n" for r in RECORDS).encode("cp1250"))
        store = os.path.join(work, "stored.txt")
        # Each record a little late, so a test can act between them.
        sim_proc = subprocess.Popen([sim, "--records", records, "--dock", "115200", "--store", store,
                                     "--idle-timeout", "120", "--reply-delay", "40"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        slave = sim_proc.stdout.readline().strip()
        if not slave.startswith("/dev/"):
            print(f"FAILED: collector-sim printed {slave!r}")
            sys.exit(1)
        prefix.map(slave)
        env.update(VENDRIX_WINDOW_COM=str(COM), VENDRIX_SIM_RECORDS=records, VENDRIX_SIM_STORE=store)
        code, out = run_program(display + [wine, program], env, LIMIT_S)
        sys.stdout.buffer.write(out)
        sys.stdout.flush()
        if code is None:
            print(f"window_peer: {program} still running after {LIMIT_S} s, killed")
            code = 1
    finally:
        if sim_proc is not None:
            sim_proc.kill()
            sim_proc.communicate()
        if prefix is not None:
            prefix.restore()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
