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
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    work = tempfile.mkdtemp(prefix="vendrix-window-")
    own_prefix = None
    if not env.get("WINEPREFIX"):
        own_prefix = os.path.join(work, "prefix")
        env["WINEPREFIX"] = own_prefix
    link = os.path.join(env["WINEPREFIX"], "dosdevices", f"com{COM}")
    saved = None
    sim_proc = None
    code = 1
    try:
        if not os.path.isdir(os.path.dirname(link)):
            # wine's daemons keep the streams they start with: give them none of ours.
            subprocess.run([wine, "wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=LIMIT_S)
        records = os.path.join(work, "records.txt")
        with open(records, "wb") as f:
            f.write("".join(r + "\r\n" for r in RECORDS).encode("cp1250"))
        store = os.path.join(work, "stored.txt")
        sim_proc = subprocess.Popen([sim, "--records", records, "--dock", "115200", "--store", store,
                                     "--idle-timeout", "120"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        slave = sim_proc.stdout.readline().strip()
        if not slave.startswith("/dev/"):
            print(f"FAILED: collector-sim printed {slave!r}")
            sys.exit(1)
        if os.path.islink(link):
            saved = os.readlink(link)
            os.unlink(link)
        os.symlink(slave, link)
        env.update(VENDRIX_WINDOW_COM=str(COM), VENDRIX_SIM_RECORDS=records, VENDRIX_SIM_STORE=store)
        # The program writes to a file, not to our pipe: a wine daemon that
        # it starts would hold a pipe open long after it ended.
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen(display + [wine, program], env=env, start_new_session=True,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            try:
                code = proc.wait(timeout=LIMIT_S)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, 9)
                proc.wait()
                print(f"window_peer: {program} still running after {LIMIT_S} s, killed")
                code = 1
            out.seek(0)
            sys.stdout.buffer.write(out.read())
            sys.stdout.flush()
    finally:
        if sim_proc is not None:
            sim_proc.kill()
            sim_proc.communicate()
        if os.path.islink(link):
            os.unlink(link)
        if saved is not None:
            os.symlink(saved, link)
        if own_prefix:
            subprocess.run(["wineserver", "-k"], env=env, check=False, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
