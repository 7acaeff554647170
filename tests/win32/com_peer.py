#!/usr/bin/env python3
"""Runs a Windows test program under wine with a COM port that is real.

    com_peer.py WINE PROGRAM [ARGS...]

A pseudo-terminal stands in for the serial line: wine maps COM5 and COM12
to it through the prefix's dosdevices links, and this side echoes every byte
the Windows side writes. The program learns of the peer from the
environment variable VENDRIX_COM_PEER. The prefix is $WINEPREFIX when set,
else a throw-away one made here; links that were there before are put back.
The program's exit code is this script's; it is killed after a time limit.
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import threading

LIMIT_S = 120
PORTS = ("com5", "com12")


def echo(master, stop):
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:  # EIO while no one holds the far side
            stop.wait(0.01)
            continue
        view = memoryview(data)
        while view:
            n = os.write(master, view)
            view = view[n:]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    wine, program, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env["VENDRIX_COM_PEER"] = "echo"
    own_prefix = None
    if not env.get("WINEPREFIX"):
        own_prefix = tempfile.mkdtemp(prefix="vendrix-wine-")
        env["WINEPREFIX"] = own_prefix
    dosdevices = os.path.join(env["WINEPREFIX"], "dosdevices")
    if not os.path.isdir(dosdevices):
        # wine's daemons keep the standard streams they start with: give
        # them none of ours.
        subprocess.run([wine, "wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=LIMIT_S)

    master, slave = pty.openpty()
    slave_path = os.ttyname(slave)
    saved = {}
    stop = threading.Event()
    peer = threading.Thread(target=echo, args=(master, stop), daemon=True)
    try:
        for name in PORTS:
            link = os.path.join(dosdevices, name)
            if os.path.islink(link):
                saved[link] = os.readlink(link)
                os.unlink(link)
            os.symlink(slave_path, link)
        peer.start()
        # The program writes to a file, not to our pipe: a wine daemon that
        # it starts would hold a pipe open long after it ended.
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen([wine, program] + args, env=env, start_new_session=True,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            try:
                code = proc.wait(timeout=LIMIT_S)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, 9)
                proc.wait()
                code = None
            out.seek(0)
            sys.stdout.buffer.write(out.read())
            sys.stdout.flush()
        if code is None:
            print(f"com_peer: {program} still running after {LIMIT_S} s, killed", file=sys.stderr)
            code = 1
    finally:
        stop.set()
        if peer.is_alive():
            peer.join()
        for name in PORTS:
            link = os.path.join(dosdevices, name)
            if os.path.islink(link):
                os.unlink(link)
            if link in saved:
                os.symlink(saved[link], link)
        os.close(slave)
        os.close(master)
        if own_prefix:
            subprocess.run(["wineserver", "-k"], env=env, check=False, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(own_prefix, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
