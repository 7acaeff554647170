#!/usr/bin/env python3
"""Throughput, CPU and memory of vendrix against collector-sim.

Runs the real program (headless) on a pseudo-terminal that collector-sim
answers, and compares what it achieves with what the line and the protocol
allow. bench/run.sh builds the programs and calls this; see
docs/benchmarks.md for what each figure means.

Figures:
  paced     send and receive at 9600 and 115200 for several record lengths,
            with collector-sim --pace (every byte takes 10 bit times):
            records per second of the exchange, the protocol's limit, the
            ratio, CPU and peak memory of vendrix.
  uart      the paced runs again with collector-sim --fifo 8: bytes handed
            over as a PC's 16550 UART does (by its FIFO's trigger level, or
            after 4 byte times without another), not one wake-up per byte.
  reference a minimal peer in this script does the same exchange with
            collector-sim and no wait of its own: what is left over after
            the line time is the simulator's own turnaround.
  opening   the time from the program's last start-up line to the request
            word, without a dock and behind a dock at 115200, against the
            sum of the waits the opening mandates.
  scale     unpaced: a receive of 100,000 records of 100 bytes and a send of
            65,536 records: wall time, records per second, CPU, peak memory.
  slow      collectors that answer D ms late (every reply late, or one line
            at a time), 115200, 32-byte records: records per second beside
            the limit of line time and D, and how each run ended.
  faults    bytes lost or damaged either way at several rates per byte:
            records per second beside the clean line, the longest silence
            on the line, and what arrived.
  windows   computed, not measured: records per second on Windows' default
            15.625 ms clock against a 1 ms one.
The run fails (exit 1) when a slow collector within the reply windows did
not get the list through intact without a resend, or a faulty line cost a
record (the smoke run: only the latter); the tables are written all the same.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

from bench_line import RATES, LENGTHS, DELAYS, FAULT_RATES, FAULT_KINDS, Failure, log
from bench_procs import build_txdrain
from bench_transfer import LOAD_SAMPLES
from bench_runs import (paced_runs, opening_runs, scale_runs, outcome_text, arrival_text,
                        slow_runs, fault_runs, windows_tick_figures)
from bench_report import machine_note, markdown, flagged, replace_between, plot
import bench_procs


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin", required=True, help="directory of vendrix and collector-sim")
    p.add_argument("--seconds", type=float, default=6.0,
                   help="exchange time per paced run, at the limit (default 6)")
    p.add_argument("--opening-runs", type=int, default=3)
    p.add_argument("--receive-scale", type=int, default=100000)
    p.add_argument("--send-scale", type=int, default=65536)
    p.add_argument("--lengths", default=",".join(map(str, LENGTHS)))
    p.add_argument("--rates", default=",".join(map(str, RATES)))
    p.add_argument("--skip", default="",
                   help="comma list of paced,uart,opening,scale,slow,faults,windows to leave out")
    p.add_argument("--delays", default=",".join(map(str, DELAYS)),
                   help="slow collectors: reply delays D, ms")
    p.add_argument("--slow-records", type=int,
                   help="slow collectors: records per run (default 20 for D <= 60 ms, 8 above)")
    p.add_argument("--fault-rates", default=",".join("%g" % x for x in FAULT_RATES),
                   help="faults: probabilities per byte")
    p.add_argument("--fault-kinds", default=",".join(o[2:] for _, _, o in FAULT_KINDS),
                   help="faults: comma list of drop-in,drop-out,damage-in,damage-out")
    p.add_argument("--fault-records", type=int,
                   help="faults: records per run (default: about 10 faults, 40 to 2500)")
    p.add_argument("--uart-fifo", type=int, default=8,
                   help="trigger level of the uart runs' FIFO (default 8)")
    p.add_argument("--json", help="write every figure here")
    p.add_argument("--markdown", help="put the tables into this file, between the bench markers")
    p.add_argument("--plot", help="draw records per second by record length into this PNG")
    p.add_argument("--command", default="bash bench/run.sh")
    p.add_argument("--no-txdrain", action="store_true",
                   help="leave the pseudo-terminal without a transmitter: the program's wait for "
                        "transmit-empty returns at once (a long frame at 9600 then outlasts the "
                        "send's reply window)")
    p.add_argument("--smoke", action="store_true",
                   help="a few seconds: one short paced receive and send at 115200, checked, "
                        "nothing written (the test suite runs this)")
    a = p.parse_args()
    if a.smoke:
        a.skip, a.seconds, a.lengths, a.rates = "uart,opening,scale", 0.05, "8", "115200"
        a.delays, a.slow_records = "60", 3
        a.fault_rates, a.fault_kinds, a.fault_records = "0.01", "damage-out", 20
        a.json = a.markdown = a.plot = None

    skip = set(filter(None, a.skip.split(",")))
    shim_dir = tempfile.mkdtemp(prefix="vendrix-bench-shim-")
    if not a.no_txdrain:
        bench_procs.TXDRAIN = build_txdrain(shim_dir)
    results = {"date": time.strftime("%Y-%m-%d"), "command": a.command, "machine": machine_note(),
               "txdrain": not a.no_txdrain,
               "paced": [], "uart": [], "opening": [], "scale": [], "slow": [], "faults": [],
               "windows": [] if "windows" in skip else windows_tick_figures()}
    try:
        if "opening" not in skip:
            results["opening"] = opening_runs(a.bin, a.opening_runs)
        lengths = [int(x) for x in a.lengths.split(",")]
        rates = [int(x) for x in a.rates.split(",")]
        if "paced" not in skip:
            results["paced"] = paced_runs(a.bin, a.seconds, lengths, rates, 200)
        if "uart" not in skip:
            results["uart"] = paced_runs(a.bin, a.seconds, lengths, rates, 200, a.uart_fifo)
        # The opening's CPU, taken from the opening runs when there are any,
        # is set aside to give the CPU of the exchange alone.
        for r in results["paced"] + results["uart"]:
                opening_cpu = [o["cpu_s"] for o in results["opening"]
                               if o["direction"] == r["direction"] and not o["dock"]]
                r["exchange_cpu_s"] = max(0.0, r["cpu_s"] - opening_cpu[0]) if opening_cpu else None
        if "slow" not in skip:
            results["slow"] = slow_runs(a.bin, [int(x) for x in a.delays.split(",")], a.slow_records)
        if "faults" not in skip:
            kinds = [k for k in FAULT_KINDS if k[2][2:] in a.fault_kinds.split(",")]
            results["faults"] = fault_runs(a.bin, [float(x) for x in a.fault_rates.split(",")],
                                           kinds, a.fault_records)
        if "scale" not in skip:
            results["scale"] = scale_runs(a.bin, a.receive_scale, a.send_scale)
    except Failure as e:
        log("bench: " + str(e))
        return 1
    finally:
        shutil.rmtree(shim_dir, ignore_errors=True)
    results["load_after"] = os.getloadavg()[0]
    results["load_samples"] = LOAD_SAMPLES
    table = markdown(results)
    print(table)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)
    if a.markdown:
        replace_between(a.markdown, "<!-- bench:begin -->", "<!-- bench:end -->", table)
    if a.plot and results["paced"]:
        plot(results, a.plot)
    # The smoke run judges no timing: on a busy machine a late wake-up can
    # make a reply miss its window. A lost record is never the machine's.
    bad = flagged(results, losses_only=a.smoke)
    for r in bad:
        log("bench: %s %s: %s, %s" % (r["direction"], " ".join(r["faults"]) or "prompt",
                                      outcome_text(r), arrival_text(r)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
