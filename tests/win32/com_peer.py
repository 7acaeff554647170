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
import sys
import threading

from wine_prefix import Prefix, run_program, wine_env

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
    env = wine_env(VENDRIX_COM_PEER="echo")
    prefix = Prefix(wine, env, PORTS, LIMIT_S)
    master, slave = pty.openpty()
    stop = threading.Event()
    peer = threading.Thread(target=echo, args=(master, stop), daemon=True)
    try:
        prefix.map(os.ttyname(slave))
        peer.start()
        code, out = run_program([wine, program] + args, env, LIMIT_S)
        sys.stdout.buffer.write(out)
        sys.stdout.flush()
        if code is None:
            print(f"com_peer: {program} still running after {LIMIT_S} s, killed", file=sys.stderr)
            code = 1
    finally:
        stop.set()
        if peer.is_alive():
            peer.join()
        prefix.restore()
        os.close(slave)
        os.close(master)
    sys.exit(code)


if __name__ == "__main__":
    main()
