#!/usr/bin/env python3
"""Possible-copy reports of a receive on a noisy line, over seeded runs.

The real program against collector-sim --pace (bench.py's machinery), bytes
damaged both ways (--damage-in/--damage-out P). Per run: exit code, the
"Możliwa kopia" reports, the copies held (records in the file beyond those
in the source, per barcode) and the pace of the exchange. Fails (exit 1) at
the first run ending exit 0 that is not exactly the source, or holding more
copies of a barcode than reports named it: both are saved with their seed.

  python3 bench/noisy.py --bin build/bin --runs 10 --out noisy.jsonl
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_line  # noqa: E402
import bench_procs  # noqa: E402
import bench_transfer  # noqa: E402

REPORT = re.compile(r"Mo.{1,2}liwa kopia rekordu\. Rekord nr: (\d+)")


def judge(r, expected):
    """Reports, the real ones among them, copies held beyond them, and
    records the file holds fewer times than the source."""
    got = r.get("got") or []
    named = {}
    reports = 0
    for e in r["errors"]:
        m = REPORT.search(e)
        if m:
            reports += 1
            n = int(m.group(1))
            key = got[n - 1] if 0 < n <= len(got) else None
            named[key] = named.get(key, 0) + 1
    want = {}
    for x in expected:
        want[x] = want.get(x, 0) + 1
    held = {}
    for x in got:
        held[x] = held.get(x, 0) + 1
    real = unreported = missing = 0
    for x, n in want.items():
        missing += max(0, n - held.get(x, 0))
    for x, n in held.items():
        extra = n - want.get(x, 0)
        if extra > 0:
            real += min(extra, named.get(x, 0))
            unreported += max(0, extra - named.get(x, 0))
    return {"reports": reports, "real": real, "false": reports - real, "unreported": unreported,
            "exact": got == expected, "missing": missing, "foreign": sum(1 for x in got if x not in want)}


def one(bindir, rate, p, seed, equal, count, length):
    distinct = bench_procs.base_records(count // equal, length)
    records = [x for x in distinct for _ in range(equal)]
    faults = ["--seed", str(seed)]
    if p:
        faults += ["--damage-in", "%g" % p, "--damage-out", "%g" % p]
    try:
        r = bench_transfer.run_transfer(bindir, "receive", rate, length, count, faults=faults,
                                        timeout=180, checked=False, records=records)
    except bench_line.Failure as e:
        return {"rate": rate, "p": p, "seed": seed, "equal": equal, "code": None,
                "errors": [str(e)]}
    out = {"rate": rate, "p": p, "seed": seed, "equal": equal, "code": r["code"],
           "wall_s": r["wall_s"], "per_record_ms": r["per_record_ms"],
           "errors": r["errors"], "summary": r["summary"]}
    out.update(judge(r, records))
    return out


def send_waits(bindir, count, length, p, seed, rate=115200):
    """A send on a damaged line: its time, and how long the PC waited after
    each of the collector's ACKs before its next line began (trace times:
    a collector line's when it starts, a PC line's when its CR arrived)."""
    work = tempfile.mkdtemp(prefix="vendrix-noisy-")
    collector = None
    try:
        records = bench_procs.base_records(count, length)
        with open(os.path.join(work, "baza.txt"), "w", newline="") as f:
            f.write("".join(r + "\r\n" for r in records))
        collector = bench_procs.Collector(bindir, work, [
            "--pace", "--trace", os.path.join(work, "trace.txt"), "--store",
            os.path.join(work, "stored.txt"), "--seed", str(seed),
            "--damage-in", "%g" % p, "--damage-out", "%g" % p], 10)
        bench_procs.write_settings(work, collector.link, rate)
        program = bench_procs.Program(bindir, work, "send", "baza.txt,1", True, bench_procs.TXDRAIN)
        code, wall, _, _ = program.wait(600)
        summary = collector.finish(2, stop=True)
        with open(os.path.join(work, "stored.txt"), encoding="latin-1", newline="") as f:
            stored = f.read().split("\r\n")[:-1]
        waits = []
        ack_end = None
        for t, e in collector.trace_lines():
            m = re.match(r'(pc>|col> (\d+)) "(.*)"$', e)
            if not m:
                continue
            n = bench_transfer.quoted_length(m.group(3))
            if m.group(2):
                if m.group(3) == "ACK\\r":
                    ack_end = t + n * bench_line.byte_ms(int(m.group(2)))
            else:
                if ack_end is not None:
                    waits.append(t - n * bench_line.byte_ms(rate) - ack_end)
                ack_end = None
        errors = bench_transfer.console_errors(program.console())
        want = {}
        for x in records:
            want[x] = want.get(x, 0) + 1
        extra = sum(max(0, stored.count(x) - 1) for x in want)
        return {"seed": seed, "code": code, "wall_s": wall, "errors": errors,
                "exact": stored == records, "extra_copies": extra,
                "lost": sum(1 for x in want if x not in stored),
                "waits_ms": sorted(waits, reverse=True)[:30], "acks": len(waits),
                "summary": summary}
    finally:
        if collector:
            collector.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--bin", required=True)
    a.add_argument("--runs", type=int, default=10, help="seeds 1..N per cell (a clean line, with no fault to seed, N runs too)")
    a.add_argument("--rates", default="115200,9600")
    a.add_argument("--damage", default="0,1e-4,1e-3,1e-2")
    a.add_argument("--equal", default="1", help="comma list: each barcode this many times in a row")
    a.add_argument("--count", type=int, default=200)
    a.add_argument("--length", type=int, default=30)
    a.add_argument("--jobs", type=int, default=2)
    a.add_argument("--out", required=True, help="one JSON line per run, appended")
    a.add_argument("--send", type=int, default=0,
                   help="instead: sends of this many records (--length, --damage's first rate, "
                        "seeds 1..--runs, one at a time), with the PC's waits after each ACK")
    o = a.parse_args()
    bench_procs.TXDRAIN = bench_procs.build_txdrain(os.path.dirname(os.path.abspath(o.out)))
    if o.send:
        with open(o.out, "a") as f:
            for seed in range(1, o.runs + 1):
                r = send_waits(o.bin, o.send, o.length, float(o.damage.split(",")[0]), seed)
                f.write(json.dumps(r) + "\n")
                f.flush()
                bench_line.log("send seed=%d: exit %s, %.1f s, longest waits after an ACK %s ms; %s" % (
                    seed, r["code"], r["wall_s"], ", ".join("%.0f" % w for w in r["waits_ms"][:5]),
                    "; ".join(r["errors"])))
        return 0
    cells = [(int(rate), float(p), int(eq)) for rate in o.rates.split(",")
             for eq in o.equal.split(",") for p in o.damage.split(",")]
    jobs = [(rate, p, seed, eq) for rate, p, eq in cells
            for seed in range(1, o.runs + 1)]
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(o.jobs) as pool, open(o.out, "a") as f:
        futures = [pool.submit(one, o.bin, rate, p, seed, eq, o.count, o.length)
                   for rate, p, seed, eq in jobs]
        for fu in futures:
            r = fu.result()
            f.write(json.dumps(r) + "\n")
            f.flush()
            wrong = (r["code"] == 0 and not r.get("exact")) or r.get("unreported") or r.get("missing")
            bench_line.log("%6d p=%g equal=%d seed=%d: exit %s, %s reports (%s real), %s unreported, %s missing%s" % (
                r["rate"], r["p"], r["equal"], r["seed"], r["code"], r.get("reports"), r.get("real"),
                r.get("unreported"), r.get("missing"), "  ** WRONG **" if wrong else ""))
            if wrong:
                bad += 1
                for g in futures:
                    g.cancel()
                break
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
