"""The benchmark's runs, one function a table, and how a run ended."""

import math
import statistics

from bench_line import (RATES, LENGTHS, DIRECTIONS, RECORD_WAIT_MS, COARSE_TICK_MS,
                        REPLY_WINDOW_MS, SLOW_MODELS, slow_records, FAULT_KINDS, FAULT_SEED,
                        byte_ms, line_bytes, record_limit_ms, opening_limit_ms, Failure, log)
from bench_transfer import run_transfer, reference_turnaround


def paced_runs(bindir, seconds, lengths, rates, reference_records, fifo=None):
    rows = []
    for direction in DIRECTIONS:
        for rate in rates:
            for length in lengths:
                limit_ms = record_limit_ms(direction, length, rate)
                sim_ms = reference_turnaround(bindir, direction, rate, length,
                                              max(10, min(reference_records,
                                                          int(2000 / limit_ms))), fifo)
                count = max(20, min(5000, int(seconds * 1000.0 / (limit_ms + sim_ms))))
                # Bounded: the opening, twice the exchange at the limit, and slack.
                timeout = 30 + 2.5 * count * (limit_ms + sim_ms) / 1000.0
                r = run_transfer(bindir, direction, rate, length, count, timeout=timeout, fifo=fifo)
                per_record = r["exchange_ms"] / count
                r.update({
                    "line_ms": line_bytes(direction, length) * byte_ms(rate),
                    "limit_ms": limit_ms,
                    "sim_ms": sim_ms,
                    "per_record_ms": per_record,
                    "rps": 1000.0 / per_record,
                    "limit_rps": 1000.0 / limit_ms,
                    "limit_sim_rps": 1000.0 / (limit_ms + sim_ms),
                })
                rows.append(r)
                log("%s%-7s %6d %4d B  %5d rec  %8.1f rec/s  limit %8.1f (with sim %8.1f)  "
                    "%5.1f%%  cpu %4.1f%%  rss %d KiB" % (
                        "fifo %d " % fifo if fifo else "", direction, rate, length, count, r["rps"], r["limit_rps"],
                        r["limit_sim_rps"], 100.0 * r["rps"] / r["limit_sim_rps"],
                        100.0 * r["cpu_s"] / r["wall_s"], r["rss_kib"]))
    return rows


def opening_runs(bindir, repeats):
    rows = []
    for direction in DIRECTIONS:
        for dock in (None, 115200):
            times = []
            cpu = []
            for _ in range(repeats):
                r = run_transfer(bindir, direction, 115200, 16, 5, dock=dock, timeout=30)
                times.append(r["opening_ms"])
                cpu.append(r["cpu_s"])
            limit = opening_limit_ms(direction, dock, 115200)
            row = {"direction": direction, "dock": dock, "limit_ms": limit,
                   "median_ms": statistics.median(times), "max_ms": max(times),
                   "min_ms": min(times), "runs": times, "cpu_s": statistics.median(cpu)}
            rows.append(row)
            log("opening %-7s dock %-6s  %7.1f ms (min %7.1f, max %7.1f)  mandated %7.1f  +%.2f%%" % (
                direction, dock or "none", row["median_ms"], row["min_ms"], row["max_ms"], limit,
                100.0 * (row["median_ms"] / limit - 1)))
    return rows


def scale_runs(bindir, receive_count, send_count):
    rows = []
    for direction, count, length in (("receive", receive_count, 100), ("send", send_count, 100)):
        r = run_transfer(bindir, direction, 115200, length, count, pace=False,
                         timeout=60 + count * 0.01, stdout_times=False)
        r["rps"] = count / r["wall_s"]
        rows.append(r)
        log("scale   %-7s %6d x %d B  %6.1f s  %7.1f rec/s  cpu %5.2f s  rss %d KiB" % (
            direction, count, length, r["wall_s"], r["rps"], r["cpu_s"], r["rss_kib"]))
    return rows


def unchecked_run(bindir, direction, rate, length, count, faults, limit_ms, slowest_ms):
    """A run that may end either way; a run that does not end at all (past
    the opening, twice the limit and a slowest step per record) is
    reported as such, and the benchmark goes on."""
    timeout = 60 + count * (2 * limit_ms + slowest_ms) / 1000.0
    try:
        return run_transfer(bindir, direction, rate, length, count, faults=faults,
                            timeout=timeout, checked=False)
    except Failure as e:
        log("%s %s: %s" % (direction, " ".join(faults), e))
        return {"direction": direction, "rate": rate, "length": length, "count": count,
                "faults": list(faults), "code": None, "errors": [str(e)], "summary": {},
                "tally": None, "per_record_ms": None, "longest_silence_ms": None}


def rps_of(r):
    return 1000.0 / r["per_record_ms"] if r.get("per_record_ms") else None


def outcome_text(r):
    if r["code"] is None:
        return r["errors"][0]
    if r["code"] == 0:
        return "exit 0"
    return "exit %d" % r["code"] + (": " + r["errors"][-1] if r["errors"] else "")


def arrival_text(r):
    t = r["tally"]
    if t is None:
        return "–"
    if t["intact"]:
        return "all, in order"
    parts = []
    for key, what in (("lost", "lost"), ("duplicates", "twice"), ("damaged", "damaged")):
        if t[key]:
            parts.append("%d %s" % (t[key], what))
    return ", ".join(parts) or "all, out of order"


def slow_runs(bindir, delays, records=None, length=32, rate=115200):
    """Records per second against a collector whose every reply is D ms
    late, in both models; D = 0 is the prompt collector of both."""
    rows = []
    for direction in DIRECTIONS:
        for model, option in SLOW_MODELS.items():
            for d in delays:
                if d == 0 and model != "late":
                    continue
                count = records or slow_records(d)
                limit_ms = record_limit_ms(direction, length, rate) + d
                faults = [option, str(d)] if d else []
                r = unchecked_run(bindir, direction, rate, length, count, faults, limit_ms,
                                  3 * REPLY_WINDOW_MS[direction] + 3 * d)
                r.update({"model": model if d else "prompt", "delay_ms": d, "limit_ms": limit_ms,
                          "limit_rps": 1000.0 / limit_ms,
                          "beyond": d > REPLY_WINDOW_MS[direction]})
                rows.append(r)
                rps = rps_of(r)
                log("slow %-7s %-13s %4d ms  %3d rec  %s rec/s  limit %6.1f  %s  %s%s" % (
                    direction, r["model"], d, count, "%6.1f" % rps if rps else "     –",
                    r["limit_rps"], outcome_text(r), arrival_text(r),
                    "  (beyond the window)" if r["beyond"] else ""))
    return rows


def bytes_toward(direction, length, option):
    """A record's bytes on the line the way the fault strikes: the PC's
    (ACK CR, or the frame) with --*-in, the collector's with --*-out."""
    pc = 4 if direction == "receive" else length + 3
    return pc if option.endswith("-in") else line_bytes(direction, length) - pc


def fault_records(direction, length, option, p, hits=10, least=40, most=2500):
    """Records enough for about hits faults, within bounds."""
    return int(min(most, max(least, math.ceil(hits / (bytes_toward(direction, length, option) * p)))))


def fault_runs(bindir, rates, kinds=FAULT_KINDS, records=None, length=32, rate=115200):
    """Records per second with bytes lost or damaged on the line, either
    way, beside the same transfer on a clean line."""
    rows = []
    for direction in DIRECTIONS:
        limit_ms = record_limit_ms(direction, length, rate)
        slowest = 2 * REPLY_WINDOW_MS[direction] + REPLY_WINDOW_MS["send"]
        cases = [(None, None, None, 0.0)] + [(k, w, o, p) for k, w, o in kinds for p in rates]
        clean = None
        for kind, way, option, p in cases:
            count = records or (fault_records(direction, length, option, p) if p else 500)
            faults = [option, "%g" % p, "--seed", str(FAULT_SEED)] if option else []
            r = unchecked_run(bindir, direction, rate, length, count, faults, limit_ms, slowest)
            r.update({"kind": kind or "clean", "way": way or "", "p": p})
            if clean is None:
                clean = rps_of(r)
            r["clean_rps"] = clean
            rows.append(r)
            rps = rps_of(r)
            log("faults %-7s %-8s %-16s %-6g %4d rec  %s rec/s  silence %s ms  %s  %s" % (
                direction, r["kind"], r["way"], p, count, "%6.1f" % rps if rps else "     –",
                "%.0f" % r["longest_silence_ms"] if r["longest_silence_ms"] is not None else "–",
                outcome_text(r), arrival_text(r)))
    return rows


def windows_tick_figures(rates=RATES, lengths=LENGTHS):
    """Paper figures: a record's time on Windows' default 15.625 ms clock
    against a 1 ms one, from the line time alone (see docs/benchmarks.md)."""
    rows = []
    for direction in DIRECTIONS:
        for rate in rates:
            for length in lengths:
                line = line_bytes(direction, length) * byte_ms(rate)
                # Against the clock's steps the wait after a record ends at
                # the next step: from nothing to a whole step, half on average.
                # A transfer falls in step with the clock: each record starts
                # on a step (where the last wait ended) and its wait ends on
                # the first step after its line time.
                per = {"worst": line + COARSE_TICK_MS, "average": line + COARSE_TICK_MS / 2,
                       "steps": (math.floor(line / COARSE_TICK_MS) + 1) * COARSE_TICK_MS,
                       "fine": line + RECORD_WAIT_MS}
                rows.append({"direction": direction, "rate": rate, "length": length, "line_ms": line,
                             "per_record_ms": per,
                             "rps": {k: 1000.0 / v for k, v in per.items()}})
    return rows
