"""The tables, the plot, and which runs fail the benchmark."""

import os
import shutil
import subprocess
import tempfile

from bench_line import RATES, DIRECTIONS, RECORD_WAIT_MS, REPLY_WINDOW_MS, FAULT_SEED, Failure
from bench_transfer import RETRY_KEYS
from bench_runs import rps_of, outcome_text, arrival_text


def machine_note():
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    except OSError:
        model = "?"
    load = os.getloadavg()
    return "%s, %d cores, Linux %s; load average %.2f before the run" % (
        model, os.cpu_count() or 0, os.uname().release, load[0])


def exchange_cpu_cells(r):
    """CPU over the exchange's time, and per record: "–" without an opening
    run to take its CPU from."""
    x = r["exchange_cpu_s"]
    if x is None:
        return ("–", "–")
    return ("%.2f %%" % (100 * x / (r["exchange_ms"] / 1000.0)), "%.0f µs" % (1e6 * x / r["count"]))


def markdown(results):
    out = []
    out.append("Measured %s with `%s`.  " % (results["date"], results["command"]))
    during = ""
    if results.get("load_samples"):
        during = ", at most %.2f during it (at the start of each run), %.2f after it" % (
            max(results["load_samples"]), results["load_after"])
    out.append("Machine: %s%s." % (results["machine"], during))
    out.append("")
    if results["paced"]:
        out.append("### Paced transfers (collector-sim --pace): throughput")
        out.append("")
        out.append("| direction | rate | record | records | measured rec/s | limit rec/s "
                   "| limit with simulator rec/s | measured / limit "
                   "| measured / limit with simulator | 10,000 records take (min:s) |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for r in results["paced"]:
            take = 10000.0 / r["rps"]
            out.append("| %s | %d | %d B | %d | %.1f | %.1f | %.1f | %.0f %% | %.0f %% | %d:%02d |" % (
                r["direction"], r["rate"], r["length"], r["count"], r["rps"], r["limit_rps"],
                r["limit_sim_rps"], 100 * r["rps"] / r["limit_rps"],
                100 * r["rps"] / r["limit_sim_rps"], int(take) // 60, round(take) % 60))
        out.append("")
        out.append("Per record, ms: the line time, the mandated wait, the simulator's turnaround "
                   "(measured by the reference peer), and what vendrix took:")
        out.append("")
        out.append("| direction | rate | record | line | wait | simulator | measured |")
        out.append("|---|---:|---:|---:|---:|---:|---:|")
        for r in results["paced"]:
            out.append("| %s | %d | %d B | %.3f | %.3f | %.3f | %.3f |" % (
                r["direction"], r["rate"], r["length"], r["line_ms"], RECORD_WAIT_MS,
                r["sim_ms"], r["per_record_ms"]))
        out.append("")
        out.append("### Paced transfers: cost on the PC")
        out.append("")
        out.append("| direction | rate | record | wall | CPU time | CPU / wall (run) "
                   "| CPU / wall (exchange) | CPU per record | peak RSS |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for r in results["paced"]:
            out.append("| %s | %d | %d B | %.1f s | %.3f s | %.2f %% | %s | %s | %.1f MiB |" % (
                (r["direction"], r["rate"], r["length"], r["wall_s"], r["cpu_s"],
                 100 * r["cpu_s"] / r["wall_s"]) + exchange_cpu_cells(r) + (r["rss_kib"] / 1024.0,)))
        out.append("")
    if results.get("uart"):
        out.append("### Paced transfers through a UART's FIFO (collector-sim --pace --fifo %d)"
                   % results["uart"][0]["fifo"])
        out.append("")
        out.append("The same runs, with the bytes toward the PC handed over as a PC's 16550 "
                   "UART does: by its receive FIFO's trigger level, or 4 byte times after the "
                   "last byte.")
        out.append("")
        out.append("| direction | rate | record | records | measured rec/s "
                   "| measured / limit with simulator | CPU / wall (run) "
                   "| CPU / wall (exchange) | CPU per record |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for r in results["uart"]:
            out.append("| %s | %d | %d B | %d | %.1f | %.0f %% | %.2f %% | %s | %s |" % (
                (r["direction"], r["rate"], r["length"], r["count"], r["rps"],
                 100 * r["rps"] / r["limit_sim_rps"], 100 * r["cpu_s"] / r["wall_s"])
                + exchange_cpu_cells(r)))
        out.append("")
    if results["opening"]:
        out.append("### Opening (%d runs each, target rate 115200)" % len(results["opening"][0]["runs"]))
        out.append("")
        out.append("| direction | IR dock | mandated waits and bytes | measured (median) "
                   "| min | max | over the mandated (median) |")
        out.append("|---|---|---:|---:|---:|---:|---:|")
        for o in results["opening"]:
            out.append("| %s | %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %+.2f %% |" % (
                o["direction"], "at %d" % o["dock"] if o["dock"] else "none", o["limit_ms"],
                o["median_ms"], o["min_ms"], o["max_ms"], 100 * (o["median_ms"] / o["limit_ms"] - 1)))
        out.append("")
    if results["scale"]:
        out.append("### Scale (no pacing, 115200)")
        out.append("")
        out.append("| direction | records | record | wall | records/s | CPU time | CPU / wall | peak RSS |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        for r in results["scale"]:
            out.append("| %s | %d | %d B | %.1f s | %.0f | %.2f s | %.1f %% | %.1f MiB |" % (
                r["direction"], r["count"], r["length"], r["wall_s"], r["rps"], r["cpu_s"],
                100 * r["cpu_s"] / r["wall_s"], r["rss_kib"] / 1024.0))
        out.append("")
    if results.get("slow"):
        out += slow_markdown(results["slow"])
    if results.get("faults"):
        out += faults_markdown(results["faults"])
    if results.get("windows"):
        out += windows_markdown(results["windows"])
    doubled = [r for r in results["paced"] + results["scale"] if r.get("twice")]
    if doubled:
        out.append("Records taken twice (a reply late enough to make one side retry; the "
                   "protocol numbers no record):")
        out.append("")
        for r in doubled:
            out.append("- %s, %d records of %d B at %d%s: %d twice; collector: %s" % (
                r["direction"], r["count"], r["length"], r["rate"],
                "" if r["pace"] else " unpaced", r["twice"],
                ", ".join("%s %s" % (k, r["summary"].get(k)) for k in RETRY_KEYS)))
        out.append("")
    return "\n".join(out)


def resends_text(r):
    """The collector's counts of frames sent again or taken again."""
    sm = r["summary"]
    if not sm:
        return "–"
    if r["direction"] == "receive":
        return "%s resent" % sm.get("frames_resent", "?")
    return "%s again, %s stored twice" % (sm.get("resends_in", "?"), sm.get("duplicates", "?"))


def slow_markdown(rows):
    out = ["### Slow collectors (collector-sim --pace, 115200, %d-byte records)" % rows[0]["length"], ""]
    out.append("Every reply D ms late (`--late D`), or a collector doing one thing at a time "
               "(`--reply-delay D`); the limit is a record's line time, its 1 ms wait and D. "
               "Reply windows: receive %d ms, send %d ms; **beyond** marks a D past the window."
               % (REPLY_WINDOW_MS["receive"], REPLY_WINDOW_MS["send"]))
    out.append("")
    out.append("| direction | collector | D | records | measured rec/s | limit rec/s "
               "| measured / limit | arrived | collector | outcome |")
    out.append("|---|---|---:|---:|---:|---:|---:|---|---|---|")
    for r in rows:
        rps = rps_of(r)
        out.append("| %s | %s | %s | %d | %s | %.1f | %s | %s | %s | %s |" % (
            r["direction"], r["model"],
            "%d ms%s" % (r["delay_ms"], " **beyond**" if r["beyond"] else ""), r["count"],
            "%.1f" % rps if rps else "–", r["limit_rps"],
            "%.0f %%" % (100 * rps / r["limit_rps"]) if rps else "–",
            arrival_text(r), resends_text(r), outcome_text(r)))
    out.append("")
    return out


def faults_markdown(rows):
    out = ["### Faults on the line (collector-sim --pace, 115200, %d-byte records)" % rows[0]["length"], ""]
    out.append("Each byte lost (`--drop-in`/`--drop-out`) or altered to any other value "
               "(`--damage-in`/`--damage-out`) with the probability given, seed %d. *Longest silence*: "
               "the longest time with no byte on the line either way during the exchange, from the "
               "simulator's trace." % FAULT_SEED)
    out.append("")
    out.append("| direction | fault | per byte | records | bytes hit | measured rec/s | of clean "
               "| longest silence | arrived | collector | outcome |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---|---|---|")
    keys = {"--drop-in": "f_drop_in", "--drop-out": "f_drop_out",
            "--damage-in": "f_damage_in", "--damage-out": "f_damage_out"}
    for r in rows:
        rps = rps_of(r)
        hit = r["summary"].get(keys[r["faults"][0]], "?") if r["faults"] and r["summary"] else "–"
        out.append("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            r["direction"], "%s %s" % (r["kind"], r["way"]) if r["p"] else "none",
            "%g" % r["p"] if r["p"] else "–", r["count"], hit,
            "%.1f" % rps if rps else "–",
            "%.0f %%" % (100 * rps / r["clean_rps"]) if rps and r["clean_rps"] else "–",
            "%.0f ms" % r["longest_silence_ms"] if r["longest_silence_ms"] is not None else "–",
            arrival_text(r), resends_text(r), outcome_text(r)))
    out.append("")
    return out


def windows_markdown(rows):
    out = ["### Windows' clock, on paper: 15.625 ms steps against 1 ms", ""]
    out.append("Computed, not measured: records per second from a record's line time and the "
               "wait after it (see *Windows' clock* below).")
    out.append("")
    out.append("| direction | rate | record | line | 15.625 ms: worst | 15.625 ms: average "
               "| 15.625 ms: in step | 1 ms clock | gain over average | gain over in step |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        q = r["rps"]
        out.append("| %s | %d | %d B | %.2f ms | %.1f | %.1f | %.1f | %.1f | × %.1f | × %.1f |" % (
            r["direction"], r["rate"], r["length"], r["line_ms"], q["worst"], q["average"],
            q["steps"], q["fine"], q["fine"] / q["average"], q["fine"] / q["steps"]))
    out.append("")
    return out


def flagged(results, losses_only=False):
    """Runs that show a fault of the program: a slow collector within the
    windows that did not get the list through intact and at once, or a
    record lost to a faulty line."""
    bad = []
    for r in results.get("slow", []):
        if r["beyond"] or losses_only:
            continue
        resent = r["summary"].get("frames_resent" if r["direction"] == "receive" else "resends_in")
        if r["code"] != 0 or r["tally"] is None or not r["tally"]["intact"] or resent != "0":
            bad.append(r)
    for r in results.get("faults", []):
        if r["tally"] is None or r["tally"]["lost"]:
            bad.append(r)
    return bad


def replace_between(path, begin, end, text):
    with open(path) as f:
        doc = f.read()
    i = doc.find(begin)
    j = doc.find(end)
    if i < 0 or j < i:
        raise Failure("%s has no %s ... %s" % (path, begin, end))
    doc = doc[:i + len(begin)] + "\n" + text + "\n" + doc[j:]
    with open(path, "w") as f:
        f.write(doc)


PLOT = r"""
set terminal pngcairo size 1200,520 font "DejaVu Sans,10"
set output '%(png)s'
set multiplot layout 1,2 title "vendrix against collector-sim --pace: records per second by record length"
set logscale xy 2
set xtics (8, 16, 32, 64, 128)
set xrange [6:170]
set samples 200
set xlabel "record length (bytes)"
set ylabel "records per second"
set key top right
set grid
# The protocol's limit: the bytes of both sides at 10 bit times, and 1 ms.
receive_limit(x, r) = 1000.0 / ((x + 8) * 10000.0 / r + %(wait)g)
send_limit(x, r) = 1000.0 / ((x + 7) * 10000.0 / r + %(wait)g)
rates = "%(rates)s"
do for [i=1:words(rates)] {
  r = word(rates, i) + 0
  set title sprintf("%%d baud", r)
  plot receive_limit(x, r) with lines dt 2 lw 2 lc rgb "#1f77b4" title "receive: limit", \
       '%(data)s' using ($1==r && $2==0 ? $3 : 1/0):6 with lines dt 3 lw 1 lc rgb "#1f77b4" title "receive: limit with simulator", \
       '' using ($1==r && $2==0 ? $3 : 1/0):4 with linespoints pt 7 ps 1.4 lw 1 lc rgb "#1f77b4" title "receive: measured", \
       send_limit(x, r) with lines dt 2 lw 2 lc rgb "#d62728" title "send: limit", \
       '' using ($1==r && $2==1 ? $3 : 1/0):6 with lines dt 3 lw 1 lc rgb "#d62728" title "send: limit with simulator", \
       '' using ($1==r && $2==1 ? $3 : 1/0):4 with linespoints pt 5 ps 1.2 lw 1 lc rgb "#d62728" title "send: measured"
}
unset multiplot
"""


def plot(results, png):
    if not shutil.which("gnuplot"):
        raise Failure("gnuplot is missing (Debian: gnuplot-nox)")
    with tempfile.TemporaryDirectory() as d:
        data = os.path.join(d, "paced.dat")
        with open(data, "w") as f:
            for direction in DIRECTIONS:
                for rate in RATES:
                    rows = [r for r in results["paced"] if r["direction"] == direction and r["rate"] == rate]
                    for r in sorted(rows, key=lambda r: r["length"]):
                        f.write("%d %d %d %.3f %.3f %.3f\n" % (
                            rate, DIRECTIONS.index(direction), r["length"], r["rps"],
                            r["limit_rps"], r["limit_sim_rps"]))
                    f.write("\n")
        script = os.path.join(d, "plot.gp")
        with open(script, "w") as f:
            f.write(PLOT % {"png": png, "data": data, "wait": RECORD_WAIT_MS,
                            "rates": " ".join(str(r) for r in sorted({r["rate"] for r in results["paced"]}))})
        subprocess.run(["gnuplot", script], check=True)
