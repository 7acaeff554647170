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
import collections
import concurrent.futures
import fcntl
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RATES = [9600, 19200, 38400, 57600, 115200]
DOCK_RATES = [9600, 38400, 57600, 115200]
# Record bytes of a send: printable ASCII and the Polish letters of
# Windows-1250; no CR, LF or NUL, which a text file cannot carry in a line.
SEND_BYTES = bytes(range(0x20, 0x7F)) + "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ".encode("cp1250")

PROFILES = ["clean", "corrupt", "drop", "late", "slow", "hangup", "full", "silent",
            "handshake", "mixed", "mixed", "late-damage", "damage", "split"]
# Answers later than the program waits, with frames damaged as well, and
# line noise that may split a line or run two together: the protocol numbers
# nothing, so a frame the program sends again may be stored again even after
# an ACK the collector saw go out intact (it counts only those after an
# impaired one). A failed transfer must still neither lose nor change a
# record, and a successful one must be exact.
UNCOUNTED_DUPLICATES = {"late-damage", "damage", "split"}
# Profiles on which a copy may be reported only where there is one.
QUIET_LINE = {"clean", "slow"}
STORED_TWICE = "ERR: Kolektor zapisał rekord dwukrotnie. Rekord nr: ".encode("cp1250")
# Reports of a record that may be in the result twice (the record is kept).
POSSIBLE_COPY = ["ERR: Możliwa kopia rekordu. Rekord nr: ".encode("cp1250"),
                 # also "... dwukrotnie (do K dodatkowych kopii). Rekord nr: "
                 "ERR: Kolektor mógł zapisać rekord dwukrotnie".encode("cp1250")]
COPY_REPORTS = POSSIBLE_COPY + [STORED_TWICE]
# After a failed send: the collector may hold the record it failed on.
MAY_HOLD = "INFO: Rekord mógł już zostać zapisany w kolektorze".encode("cp1250")


def reported_copies(log_lines):
    """How many copies the texts report: one a line, K for "(do K ...)"."""
    total = 0
    for l in log_lines:
        if l.startswith(b"ERR:") and any(l.startswith(c) for c in COPY_REPORTS) or l.startswith(MAY_HOLD):
            m = re.search(rb"\(do (\d+) ", l)
            total += int(m.group(1)) if m else 1
    return total


def generated_record(number, length):
    """The records collector-sim --generate delivers."""
    record = "%d," % number
    record += "".join(chr(ord("A") + (number + k) % 26) for k in range(len(record), length))
    return record[:length].encode("ascii")


def split_lines(data):
    """Lines of a text file: CR LF, CR or LF; a last line without an end counts."""
    lines = re.split(rb"\r\n|\r|\n", data)
    if lines[-1] == b"":
        lines.pop()
    return lines


def align(got, source):
    """Matches got against the start of source, where a line may also be a
    copy of the source line matched before it. Returns how many source lines
    were matched and how many copies there were, or None when got is not such
    a run (a line changed, missing or out of order)."""
    matched = copies = 0
    for line in got:
        if matched < len(source) and line == source[matched]:
            matched += 1
        elif matched > 0 and line == source[matched - 1]:
            copies += 1
        else:
            return None
    return matched, copies


def missing(got, want):
    """How many of want's lines got lacks, counting equal lines apart."""
    left = collections.Counter(want)
    left.subtract(collections.Counter(got))
    return sum(n for n in left.values() if n > 0)


def shape(copies):
    return "not in order" if copies is None else "%d copies" % copies


def equal_runs(rng, count):
    """Barcodes in runs of one to four equal values."""
    records = []
    while len(records) < count:
        code = ("59012%07d,1" % rng.randrange(10**7)).encode()
        records += [code] * min(rng.randint(1, 4), count - len(records))
    return records


def choose(index, base_seed, profiles=PROFILES):
    """Everything about one session, from its seed."""
    rng = random.Random(base_seed * 1_000_003 + index)
    s = {"index": index, "seed": rng.randrange(1, 2**31)}
    s["direction"] = rng.choice(["receive", "send"])
    s["profile"] = rng.choice(profiles)
    if s["profile"] == "silent" and s["direction"] == "send" and rng.random() < 0.75:
        # A send to a silent collector waits out 100 reply windows of 0.8 s:
        # most silent sessions receive, so the soak keeps its pace.
        s["direction"] = "receive"
    s["count"] = rng.randint(1, 40)
    s["rate"] = rng.choice(RATES)
    s["dock"] = rng.choice([None, None] + DOCK_RATES)
    s["metrologic"] = rng.choice([0, 0, 1])
    n = s["count"]
    args = []
    p = s["profile"]
    if p in ("corrupt", "mixed"):
        if s["direction"] == "receive":
            args += ["--corrupt-frames", "%.3f" % rng.uniform(0.05, 0.3)]
        else:
            args += ["--corrupt-acks", "%.3f" % rng.uniform(0.05, 0.3)]
    if p in ("drop", "mixed"):
        args += ["--drop-in", "%.4f" % rng.uniform(0.001, 0.01),
                 "--drop-out", "%.4f" % rng.uniform(0.001, 0.01)]
    # The program's reply windows: 797 ms after a send frame, 171 ms for a
    # record of a receive.
    beyond = [1000, 1500] if s["direction"] == "send" else [200, 300]
    within = [20, 60, 250, 700] if s["direction"] == "send" else [20, 60, 150]
    if p == "late":
        # Later than the program waits for a reply: it sends or asks again.
        args += ["--late", str(rng.choice(beyond)), "--late-prob", "%.2f" % rng.uniform(0.05, 0.3)]
    if p == "late-damage":
        args += ["--late", str(rng.choice(beyond)), "--late-prob", "%.2f" % rng.uniform(0.05, 0.3)]
        if s["direction"] == "receive" and rng.random() < 0.5:
            args += ["--corrupt-frames", "%.3f" % rng.uniform(0.05, 0.3)]
        else:
            args += ["--drop-in", "%.4f" % rng.uniform(0.001, 0.01), "--drop-out", "%.4f" % rng.uniform(0.001, 0.01)]
    if p == "slow":
        # Late, but within the program's windows: some replies, or every
        # reply of a collector that does one thing at a time.
        if rng.random() < 0.5:
            args += ["--late", str(rng.choice(within)), "--late-prob", "%.2f" % rng.uniform(0.2, 1.0)]
        else:
            args += ["--reply-delay", str(rng.choice(within))]
    if p == "hangup" or (p == "mixed" and rng.random() < 0.3):
        args += ["--hangup-after", str(rng.randint(0, n))]
    if p == "full":
        if s["direction"] == "send":
            if rng.random() < 0.5:
                args += ["--full-after", str(rng.randint(0, n))]
            else:
                args += ["--capacity", str(rng.randint(0, n))]
        else:
            args += ["--silent-after", str(rng.randint(0, n))]
    if p == "silent":
        args += ["--silent-after", str(rng.randint(0, n))]
    if p == "handshake":
        args += rng.choice([["--no-handshake"], ["--handshake-text", "NAK"], ["--handshake-text", "BUSY"]])
    if p == "damage":
        # Line noise: bytes altered toward one side or both.
        for side in rng.choice([["in"], ["out"], ["in", "out"]]):
            args += ["--damage-" + side, "%.4f" % rng.uniform(0.001, 0.01)]
    if p == "split":
        # Lines heard as two, or two as one, toward one side or both.
        for side in rng.choice([["in"], ["out"], ["in", "out"]]):
            args += ["--split-" + side, "%.4f" % rng.uniform(0.0005, 0.004),
                     "--merge-" + side, "%.3f" % rng.uniform(0.005, 0.03)]
    # A quarter of the receives from a collector whose lead byte is 0, which
    # a lost byte leaves the sum unchanged by; drawn apart, so that the rest
    # of a session stays as its seed made it before.
    if s["direction"] == "receive" and random.Random(s["seed"] ^ 0x1EAD).random() < 0.25:
        args += ["--lead", "0"]
    s["faults"] = args
    s["equal"] = rng.random() < 0.5
    if s["equal"]:
        s["records"] = equal_runs(rng, n)
    elif s["direction"] == "receive":
        s["length"] = rng.randint(len(str(n)) + 2, 80)
    else:
        records = []
        for k in range(1, n + 1):
            tag = ("s%dr%d," % (index, k)).encode()
            size = rng.choice([0, rng.randint(0, 40), rng.randint(0, 253 - len(tag))])
            body = bytes(rng.choice(SEND_BYTES) for _ in range(size))
            records.append((tag + body)[:253])
        s["records"] = records
    return s


def settings_file(slave, rate, metrologic, workdir):
    text = ("[Hardware]\r\nNumer_portu=1\r\nPrędkość=%d\r\nMetrologic=%d\r\nCOM1=%s\r\n"
            "[Software]\r\nŚcieżka_DOWNLOAD=%s\r\nŚcieżka_UPLOAD=%s\r\nPlik_DOWNLOAD=dane.txt\r\n"
            "Plik_UPLOAD=baza.txt\r\nLog=%s/log.txt\r\n") % (rate, metrologic, slave, workdir, workdir, workdir)
    return text.encode("cp1250")


def summary_counts(path):
    counts = {}
    try:
        with open(path) as f:
            for item in f.read().split():
                key, _, value = item.partition("=")
                counts[key] = int(value) if value.isdigit() else value
    except OSError:
        pass
    return counts


def port_is_free(slave):
    """What the program's open does: the device, for exclusive use."""
    try:
        fd = os.open(slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        return "cannot open %s: %s" % (slave, e)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        return "%s still held: %s" % (slave, e)
    finally:
        os.close(fd)
    return None


def run_session(s, bindir, failroot, time_limit):
    work = tempfile.mkdtemp(prefix="vendrix-soak-")
    problems = []
    result = {"index": s["index"], "seed": s["seed"], "direction": s["direction"], "profile": s["profile"],
              "records": s["count"], "faults": s["faults"], "dock": s["dock"], "rate": s["rate"],
              "equal": s["equal"]}
    sim = None
    try:
        for name in ("vendrix", "vendrix-send"):
            os.symlink(os.path.join(bindir, "vendrix"), os.path.join(work, name))
        cmd = [os.path.join(bindir, "collector-sim"), "--seed", str(s["seed"]), "--idle-timeout", "30",
               "--summary", os.path.join(work, "summary.txt"), "--trace", os.path.join(work, "trace.txt")]
        if s["dock"]:
            cmd += ["--dock", str(s["dock"])]
        if s["direction"] == "receive" and s["equal"]:
            with open(os.path.join(work, "records.txt"), "wb") as f:
                f.write(b"".join(r + b"\r\n" for r in s["records"]))
            cmd += ["--records", os.path.join(work, "records.txt")]
        elif s["direction"] == "receive":
            cmd += ["--generate", str(s["count"]), "--length", str(s["length"])]
        else:
            cmd += ["--store", os.path.join(work, "store.txt")]
            with open(os.path.join(work, "baza.txt"), "wb") as f:
                f.write(b"".join(r + b"\r\n" for r in s["records"]))
        cmd += s["faults"]
        sim = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=open(os.path.join(work, "sim.err"), "wb"))
        slave = sim.stdout.readline().decode().strip()
        if not slave.startswith("/"):
            raise RuntimeError("collector-sim gave no terminal: %r" % slave)
        with open(os.path.join(work, "maltor.ini"), "wb") as f:
            f.write(settings_file(slave, s["rate"], s["metrologic"], work))

        program = "vendrix" if s["direction"] == "receive" else "vendrix-send"
        parameter = "dane.txt" if s["direction"] == "receive" else "baza.txt"
        env = dict(os.environ, VENDRIX_HEADLESS="1")
        started = time.monotonic()
        with open(os.path.join(work, "stdout.txt"), "wb") as out, open(os.path.join(work, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen([os.path.join(work, program), parameter], cwd=work, env=env,
                                    stdout=out, stderr=err)
            try:
                code = proc.wait(timeout=time_limit)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                code = None
                problems.append("hang: still running after %d s" % time_limit)
        result["seconds"] = round(time.monotonic() - started, 2)
        result["exit"] = code

        # The next session must be able to open the port at once. Once the
        # collector hung up, the terminal is gone and its name may already
        # belong to another session's.
        if sim.poll() is None:
            why = port_is_free(slave)
            if why:
                problems.append("port not released: " + why)

        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(timeout=20)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()
            problems.append("collector-sim did not end")
        stats = summary_counts(os.path.join(work, "summary.txt"))
        result["injected"] = sum(v for k, v in stats.items() if k.startswith("f_") and isinstance(v, int))

        log_path = os.path.join(work, "log.txt")
        log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
        log_lines = split_lines(log)
        errors = [l for l in log_lines if l.startswith(b"ERR:")]
        if errors:
            result["error"] = errors[0].decode("cp1250", "replace")
        if not log:
            problems.append("no log file")
        # 0 only without an ERR line; every failure one of the codes 1 to 8.
        if code is not None and (code == 0) == bool(errors) or code not in (None, *range(9)):
            problems.append("exit code %s with %d ERR line(s)" % (code, len(errors)))
        for name in ("stderr.txt", "sim.err"):
            text = open(os.path.join(work, name), "rb").read()
            if b"Sanitizer" in text or b"runtime error" in text:
                problems.append("sanitizer report in " + name)
        if sim.returncode != 0:
            problems.append("collector-sim ended with %s" % sim.returncode)
        success = code == 0 and not errors
        copy_reports = [l for l in errors if any(l.startswith(c) for c in COPY_REPORTS)]
        result["copy_reports"] = len(copy_reports)
        result["copies_reported"] = reported_copies(log_lines)
        # The record numbers of the errors that ended the transfer.
        numbered = [int(m.group(1)) for l in errors if l not in copy_reports
                    for m in [re.search(rb"Rekord nr: (\d+)", l)] if m]

        if s["direction"] == "receive":
            check_receive(s, work, log_lines, success, numbered, stats, result, problems)
        else:
            check_send(s, work, log_lines, success, numbered, stats, result, problems)
        held = result.get("held_beyond", 0)
        if held > result["copies_reported"]:
            problems.append("%d copies held, %d reported" % (held, result["copies_reported"]))
        # On a quiet line a copy may still come of a machine too busy to
        # answer in time, but a report must not come without one.
        if copy_reports and s["profile"] in QUIET_LINE and not result.get("copy_real"):
            problems.append("a false alarm on a quiet line: %s" % copy_reports[0].decode("cp1250", "replace"))
        result["ok"] = success
    except Exception as e:  # the driver's own trouble counts as a failed session
        problems.append("driver: %r" % e)
    finally:
        if sim and sim.poll() is None:
            sim.kill()
            sim.wait()
        result["problems"] = problems
        if problems:
            keep = os.path.join(failroot, "session-%d" % s["index"])
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(work, keep, symlinks=True)
            with open(os.path.join(keep, "session.json"), "w") as f:
                json.dump({k: v for k, v in s.items() if k != "records"}, f, indent=1)
            result["kept"] = keep
        shutil.rmtree(work, ignore_errors=True)
    return result


def check_receive(s, work, log_lines, success, numbered, stats, result, problems):
    expected = s["records"] if s["equal"] else [generated_record(k, s["length"]) for k in range(1, s["count"] + 1)]
    path = os.path.join(work, "dane.txt")
    if not os.path.exists(path):
        problems.append("no data file")
        return
    got = split_lines(open(path, "rb").read())
    matched, copies = align(got, expected) or (None, None)
    result["stored"] = matched if matched is not None else len(got)
    result["duplicates"] = copies or 0
    result["copy_real"] = bool(copies)
    completed = any(l.startswith("Transmisja OK. Odczytano ".encode("cp1250")) for l in log_lines)
    if success:
        done = [l for l in log_lines if l.startswith("Transmisja OK. Odczytano ".encode("cp1250"))]
        if got != expected:
            problems.append("success, but the data file is not exactly the collector's %d records: %d lines, %s"
                            % (len(expected), len(got), shape(copies)))
        elif not done or b" %d " % len(got) not in done[-1]:
            problems.append("success without its final text and count")
    delivered = stats.get("records_delivered", 0)
    if matched is None:
        problems.append("data file is not the collector's records in order: %r" % got[:5])
        result["lost"] = missing(got, expected[:delivered])
        return
    result["held_beyond"] = copies
    if not success and copies > stats.get("frames_resent", 0):
        problems.append("%d copies, but the collector sent only %d frames again"
                        % (copies, stats.get("frames_resent", 0)))
    if completed and matched != len(expected):
        problems.append("completed, but %d of %d records" % (matched, len(expected)))
    elif not completed and numbered and len(got) != numbered[-1] - 1:
        problems.append("failed at record %d, but %d records stored" % (numbered[-1], len(got)))
    # Every record the collector saw acknowledged reached the file.
    lost = max(0, min(delivered, len(expected)) - matched)
    result["lost"] = lost
    if lost:
        problems.append("%d record(s) the collector saw acknowledged are not in the file" % lost)


def check_send(s, work, log_lines, success, numbered, stats, result, problems):
    base = s["records"]
    path = os.path.join(work, "store.txt")
    got = split_lines(open(path, "rb").read()) if os.path.exists(path) else []
    matched, copies = align(got, base) or (None, None)
    result["stored"] = matched if matched is not None else len(got)
    result["duplicates"] = copies or 0
    result["copy_real"] = bool(copies)
    if success and got != base:
        problems.append("success, but the store is not exactly the base file's %d records: %d lines, %s"
                        % (len(base), len(got), shape(copies)))
    completed = any(l.startswith("Transmisja OK. Wysłano ".encode("cp1250")) for l in log_lines)
    if completed:
        acknowledged = len(base)
    elif numbered:
        acknowledged = numbered[-1] - 1
    else:
        acknowledged = 0  # the handshake or the opening failed: nothing was sent
    if matched is None:
        problems.append("store is not the base file's records in order: %r" % got[:5])
        result["lost"] = missing(got, base[:acknowledged])
        return
    if copies > stats.get("duplicates", 0) and s["profile"] not in UNCOUNTED_DUPLICATES:
        problems.append("%d copies, but the collector counted %d duplicates" % (copies, stats.get("duplicates", 0)))
    # A copy the collector stored again, as the program counted its answers:
    # the record must be in the store twice, no report may be false.
    twice = [int(m.group(1)) for l in log_lines
             for m in [re.match(STORED_TWICE + rb"(\d+)$", l)] if m]
    for r in twice:
        if r > len(base) or got.count(base[r - 1]) < base.count(base[r - 1]) + 1:
            problems.append("record %d reported stored twice, but it is not" % r)
    lost = max(0, acknowledged - matched)
    result["lost"] = lost
    if lost:
        problems.append("%d record(s) acknowledged to the program are not stored" % lost)
    # Held beyond what the program confirmed: the copies, and after a failed
    # send whatever the collector holds past the records acknowledged.
    result["held_beyond"] = copies + (0 if completed else max(0, matched - acknowledged))
    # Beyond the acknowledged ones, only the record in flight, perhaps more
    # than once (its ACK garbled, then the frame sent again and the line
    # gone): with runs of equal records its copies align as the records
    # after it.
    beyond = base[acknowledged + 1:matched]
    if beyond and any(r != base[acknowledged] for r in beyond):
        problems.append("%d stored, only %d acknowledged" % (matched, acknowledged))
    if success:
        done = [l for l in log_lines if l.startswith("Transmisja OK. Wysłano ".encode("cp1250"))]
        if not done or b" %d " % len(base) not in done[-1]:
            problems.append("success without its final text")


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
