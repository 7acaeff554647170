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
import math
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time

RATES = (9600, 115200)
LENGTHS = (8, 32, 128)
DIRECTIONS = ("receive", "send")

# Waits the protocol mandates after each record, ms: receive waits 1 ms after
# every line it reads, send 1 ms after every frame it sends.
RECORD_WAIT_MS = 1.0

# The opening: 200 ms after the port is set up; a probe that gets no reply
# costs 100 + 50 + 5 ms of waits and its read's full 250 ms time-out, beside
# the probe byte on the line; an answered probe 100 + 50 + 5 + 50, the reply,
# 50, three programming bytes each followed by 5, and 50; then 15 ms (send)
# or 25 ms (receive) after the line settings.
OPEN_SETTLE_MS = 200.0
FAILED_PROBE_MS = 100.0 + 50.0 + 5.0 + 50.0 + 250.0
ANSWERED_PROBE_MS = 100.0 + 50.0 + 5.0 + 50.0 + 50.0 + 3 * 5.0 + 50.0
SETTINGS_SETTLE_MS = {"send": 15.0, "receive": 25.0}
TRIAL_RATES = (9600, 38400, 57600, 115200)

REQUEST_WORD = {"receive": "GETD", "send": "METROL"}

# Windows' tick counter at its default timer moves in steps of this much.
COARSE_TICK_MS = 15.625
# The program's reply windows: idle limit + 1 steps of that clock however
# fine the clock, ms as the program counts them (receive: a record frame;
# send: the answer to a frame).
REPLY_WINDOW_MS = {"receive": int(11 * COARSE_TICK_MS), "send": int(51 * COARSE_TICK_MS)}

# Slow collectors: how late each reply comes, ms; records per run.
DELAYS = (0, 20, 60, 150, 250, 500, 700)
SLOW_MODELS = {"late": "--late", "one at a time": "--reply-delay"}


def slow_records(delay):
    return 20 if delay <= 60 else 8


# Faults per byte, and the simulator's option for each kind and way.
FAULT_RATES = (1e-4, 1e-3, 1e-2)
FAULT_KINDS = (("lost", "to the collector", "--drop-in"),
               ("lost", "to the PC", "--drop-out"),
               ("damaged", "to the collector", "--damage-in"),
               ("damaged", "to the PC", "--damage-out"))
FAULT_SEED = 1

# The Windows-1250 key of the line speed in the settings file.
SPEED_KEY = b"Pr\xeadko\x9c\xe6"

TIME = "/usr/bin/time"

# The preloaded transmitter of the pseudo-terminal (bench/txdrain.c), once
# built; empty: the terminal's own tcdrain, which returns at once.
TXDRAIN = ""


def build_txdrain(directory):
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "txdrain.c")
    out = os.path.join(directory, "txdrain.so")
    subprocess.run(["cc", "-O2", "-Wall", "-shared", "-fPIC", "-o", out, source, "-ldl"], check=True)
    return out


def byte_ms(rate):
    """One byte on the line, 8N1: ten bit times."""
    return 10.0 * 1000.0 / rate


def line_bytes(direction, length):
    """Bytes both sides put on the line for one record."""
    if direction == "receive":
        # PC: ACK CR. Collector: lead byte, record, two checksum bytes, CR.
        return 4 + (1 + length + 2 + 1)
    # PC: record, two checksum bytes, CR. Collector: ACK CR.
    return (length + 3) + 4


def record_limit_ms(direction, length, rate):
    return line_bytes(direction, length) * byte_ms(rate) + RECORD_WAIT_MS


def opening_limit_ms(direction, dock_rate, target_rate):
    """Sum of the opening's mandated waits, and the bytes it puts on the line."""
    total = OPEN_SETTLE_MS
    for trial in TRIAL_RATES:
        total += byte_ms(trial)  # the probe byte
        if dock_rate == trial:
            # The reply, then 0x07, the speed digit and Q at the trial rate.
            total += ANSWERED_PROBE_MS + 4 * byte_ms(trial)
            break
        total += FAILED_PROBE_MS
    total += SETTINGS_SETTLE_MS[direction]
    if direction == "send" and dock_rate != target_rate:
        total += byte_ms(target_rate)  # the lone CR after "no dock"
    return total


class Failure(Exception):
    pass


# --- collector-sim -----------------------------------------------------------


class Collector:
    """collector-sim on a pseudo-terminal, its clock tied to ours.

    The simulator's trace times count from its first clock reading, taken
    right after it prints the slave path; the moment this script reads that
    line is taken as the simulator's time 0 (within a fraction of a ms).
    """

    def __init__(self, bindir, work, args, timeout):
        self.work = work
        self.link = os.path.join(work, "collector")
        self.trace = os.path.join(work, "trace.txt")
        self.summary_file = os.path.join(work, "summary.txt")
        cmd = [os.path.join(bindir, "collector-sim"), "--link", self.link, "--sessions", "1",
               "--idle-timeout", "20", "--summary", self.summary_file] + args
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            self.kill()
            raise Failure("collector-sim did not start")
        self.slave = self.proc.stdout.readline().decode().strip()
        self.t0 = time.monotonic()
        if not self.slave:
            self.kill()
            raise Failure("collector-sim: " + self.proc.stderr.read().decode())

    def finish(self, timeout, stop=False):
        """The summary once the simulator has ended; after timeout seconds
        it is stopped (stop) or it is a failure. A session the PC left
        unended (its OVER lost, or an ERR) would otherwise keep it waiting."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            if not stop:
                raise Failure("collector-sim did not end")
        with open(self.summary_file) as f:
            return dict(kv.split("=", 1) for kv in f.read().split())

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def trace_lines(self):
        """(time in ms, event) for each line of the trace."""
        out = []
        with open(self.trace, encoding="latin-1") as f:
            for line in f:
                m = re.match(r"\s*([0-9.]+) (.*)$", line.rstrip("\n"))
                if m:
                    out.append((float(m.group(1)), m.group(2)))
        return out


# --- vendrix -----------------------------------------------------------------


def write_settings(work, link, rate):
    with open(os.path.join(work, "maltor.ini"), "wb") as f:
        f.write(b"[Hardware]\r\nCOM1=" + link.encode() + b"\r\n" + SPEED_KEY + b"=" +
                str(rate).encode() + b"\r\n")


def base_records(count, length):
    """Distinct records of exactly length bytes: number, comma, letters."""
    out = []
    for n in range(1, count + 1):
        r = "%d," % n
        r += "".join(chr(65 + (n + k) % 26) for k in range(len(r), length))
        out.append(r[:length])
    return out


class Program:
    """vendrix run headless, its console read with arrival times.

    It runs under /usr/bin/time, which gives its peak memory: the peak that
    the kernel reports for a child of this script would be this script's,
    as the child starts as a copy of it. The CPU time comes from wait4, to
    the microsecond; /usr/bin/time adds well under a millisecond to it.
    """

    def __init__(self, bindir, work, direction, file_arg, stdout_times=True, preload=""):
        name = "vendrix" if direction == "receive" else "vendrix-send"
        exe = os.path.join(work, name)
        if not os.path.exists(exe):
            os.symlink(os.path.realpath(os.path.join(bindir, "vendrix")), exe)
        env = dict(os.environ, VENDRIX_HEADLESS="1")
        if preload:
            env["LD_PRELOAD"] = preload
        self.rss_file = os.path.join(work, "rss.txt")
        self.chunks = []
        self.start = time.monotonic()
        # A session of its own, so that a run over its time can be ended
        # with vendrix under /usr/bin/time.
        self.proc = subprocess.Popen([TIME, "-f", "%M", "-o", self.rss_file, "./" + name, file_arg],
                                     cwd=work, env=env, start_new_session=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, args=(stdout_times,), daemon=True)
        self.reader.start()

    def _read(self, stdout_times):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            if stdout_times or len(self.chunks) < 64:
                self.chunks.append((time.monotonic(), data))

    def wait(self, timeout):
        """Exit status, wall time (s), CPU time (s), peak RSS (KiB)."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.killpg(self.proc.pid, signal.SIGKILL)
                os.wait4(self.proc.pid, 0)
                raise Failure("vendrix ran over %.0f s" % timeout)
            time.sleep(0.005)
        wall = time.monotonic() - self.start
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.reader.join(5)
        with open(self.rss_file) as f:
            # /usr/bin/time notes a child's non-zero exit on a line of its own.
            rss = int(f.read().split()[-1])
        return (self.proc.returncode, wall, usage.ru_utime + usage.ru_stime, rss)

    def console(self):
        return b"".join(c for _, c in self.chunks)

    def time_of(self, marker):
        """When the console chunk that completed marker's line arrived."""
        seen = b""
        for t, c in self.chunks:
            seen += c
            i = seen.find(marker)
            if i >= 0 and seen.find(b"\n", i) >= 0:
                return t
        raise Failure("vendrix never printed %r" % marker)


# --- one transfer ------------------------------------------------------------

# The 1-minute load average at the start of every transfer.
LOAD_SAMPLES = []

# The collector's counts that tell a retry.
RETRY_KEYS = ("frames_resent", "naks_in", "resends_in", "duplicates")


def doubled_records(expected, got):
    """How many records got holds twice in a row, when that is all that
    sets it apart from expected; None when it differs otherwise.

    The protocol numbers no record: a reply late enough to make one side
    retry makes the other take the same record twice. A machine busy enough
    to delay a reply by some 50 ms can do that.
    """
    twice = 0
    i = 0
    for line in got:
        if i < len(expected) and line == expected[i]:
            i += 1
        elif i > 0 and line == expected[i - 1]:
            twice += 1
        else:
            return None
    return twice if i == len(expected) else None


def tally(expected, got):
    """What arrived against what was sent (the records are all different):
    copies, lines that are none of those sent (damaged on the way and
    passed by the checksum), records lost (missing, less those a damaged
    line stands for), and whether it is the list itself, in order."""
    sent = set(expected)
    seen = {}
    for line in got:
        seen[line] = seen.get(line, 0) + 1
    missing = sum(1 for r in expected if r not in seen)
    damaged = sum(n for r, n in seen.items() if r not in sent)
    return {"intact": got == expected,
            "duplicates": sum(n - 1 for r, n in seen.items() if r in sent),
            "missing": missing,
            "damaged": damaged,
            "lost": max(0, missing - damaged)}


def console_errors(console):
    """The program's "ERR: " lines."""
    text = console.decode("cp1250", errors="replace")
    return [l.strip() for l in text.splitlines() if l.strip().startswith("ERR:")]


def run_transfer(bindir, direction, rate, length, count, pace=True, dock=None, timeout=120,
                 stdout_times=True, fifo=None, faults=(), checked=True, records=None):
    """One run of the real program against collector-sim. checked: it must
    end with exit 0 and the list intact (records taken twice in a row are
    noted), else Failure. Unchecked (a slow or faulty collector): whatever
    the run ends with is reported, with what arrived and what the trace
    shows of the exchange. records: the list to move in place of the
    generated, distinct one (runs of equal barcodes)."""
    LOAD_SAMPLES.append(os.getloadavg()[0])
    work = tempfile.mkdtemp(prefix="vendrix-bench-")
    collector = None
    try:
        sim_args = []
        if pace:
            sim_args.append("--pace")
        if fifo:
            sim_args += ["--fifo", str(fifo)]
        if dock:
            sim_args += ["--dock", str(dock)]
        if pace:
            sim_args += ["--trace", os.path.join(work, "trace.txt")]
        sim_args += list(faults)
        if records is None:
            records = base_records(count, length)  # what collector-sim --generate makes too
        if direction == "receive":
            if len(set(records)) == len(records):
                sim_args += ["--generate", str(count), "--length", str(length)]
            else:
                with open(os.path.join(work, "source.txt"), "w", newline="") as f:
                    f.write("".join(r + "\r\n" for r in records))
                sim_args += ["--records", os.path.join(work, "source.txt")]
            file_arg = "dane.txt,1"
        else:
            with open(os.path.join(work, "baza.txt"), "w", newline="") as f:
                f.write("".join(r + "\r\n" for r in records))
            sim_args += ["--store", os.path.join(work, "stored.txt")]
            file_arg = "baza.txt,1"
        collector = Collector(bindir, work, sim_args, 10)
        write_settings(work, collector.link, rate)
        # A paced line gets a paced transmitter; an unpaced one has no line
        # time to wait for.
        program = Program(bindir, work, direction, file_arg, stdout_times,
                          TXDRAIN if pace else "")
        code, wall, cpu, rss = program.wait(timeout)
        summary = collector.finish(30) if checked else collector.finish(2, stop=True)
        console = program.console()
        if code != 0 and checked:
            raise Failure("vendrix %s exited %d: %s" % (direction, code,
                                                       console[-400:].decode("latin-1")))
        expected = records
        try:
            with open(os.path.join(work, "dane.txt" if direction == "receive" else "stored.txt"),
                      "rb") as f:
                got = f.read()
        except FileNotFoundError:
            got = b""
        got = got.decode("latin-1").split("\r\n")[:-1]
        if not checked:
            result = {"direction": direction, "rate": rate, "length": length, "count": count,
                      "faults": list(faults), "code": code, "errors": console_errors(console),
                      "wall_s": wall, "cpu_s": cpu, "summary": summary,
                      "tally": tally(expected, got), "got": got,
                      "seed": next((faults[i + 1] for i, o in enumerate(faults) if o == "--seed"), None)}
            # A run that reports a possible copy ends with exit 1 yet moves
            # the whole list: its pace counts as much as a clean ending's.
            whole = code == 0 or (direction == "receive" and len(got) >= count)
            result.update(wire_figures(collector, direction, rate, count, whole))
            return result
        twice = doubled_records(expected, got)
        if twice is None:
            raise Failure("%s: the records that arrived are not the ones sent; collector: %s" % (
                direction, " ".join("%s=%s" % (k, summary.get(k)) for k in RETRY_KEYS)))
        result = {"direction": direction, "rate": rate, "length": length, "count": count,
                  "dock": dock, "pace": pace, "fifo": fifo, "wall_s": wall, "cpu_s": cpu, "rss_kib": rss,
                  "summary": summary, "twice": twice}
        if twice:
            log("%s: %d record(s) arrived twice; collector: %s" % (
                direction, twice, " ".join("%s=%s" % (k, summary.get(k)) for k in RETRY_KEYS)))
        if pace:
            result.update(exchange_and_opening(collector, program, direction, rate, count))
        return result
    finally:
        if collector:
            collector.kill()
        shutil.rmtree(work, ignore_errors=True)


def exchange_and_opening(collector, program, direction, rate, count):
    """The exchange's time from the simulator's trace, and the opening's.

    Receive: from the PC's ACK that asks for record 1 to the ACK that asks
    for the record after the last (answered OVER): count whole records.
    Send: from the collector's ACK to the request word to its ACK of the
    last record: count whole records. Trace times are the line's: when a
    PC line's CR has arrived, when a collector line starts.
    """
    events = collector.trace_lines()
    if direction == "receive":
        marks = [t for t, e in events if e == 'pc> "ACK\\r"']
    else:
        marks = [t for t, e in events if e.startswith("col> ") and e.endswith('"ACK\\r"')]
    if len(marks) < count + 1:
        raise Failure("trace holds %d ACKs, want %d" % (len(marks), count + 1))
    exchange_ms = marks[count] - marks[0]

    # The opening runs from the last start-up line to the first byte of the
    # request word on the line.
    word = REQUEST_WORD[direction]
    word_at = next(t for t, e in events if e == 'pc> "%s\\r"' % word)
    word_start_ms = word_at - (len(word) + 1) * byte_ms(rate)
    opening_ms = (collector.t0 - program.time_of(b"Zinterpretowano parametry")) * 1000.0 \
        + word_start_ms
    return {"exchange_ms": exchange_ms, "opening_ms": opening_ms}


def quoted_length(text):
    """Bytes in a text as the trace quotes it (\\r, \\", \\xNN ...)."""
    return len(re.findall(r"\\x[0-9A-Fa-f]{2}|\\.|.", text))


def wire_figures(collector, direction, rate, count, ended_well):
    """The exchange's time per record and the longest silence on the line
    while it ran, from the simulator's trace.

    The exchange is measured as in the paced runs, from the first to the
    last of its marks (receive: the PC's ACK lines; send: the collector's
    ACK lines), over the records of the list; a run that did not end well
    has no such time. Every line is placed on the wire by its bytes (a PC
    line's trace time is when its CR arrived, a collector line's when its
    first byte starts): the silence is the longest stretch between the
    marks with no byte on the line either way.
    """
    spans = []
    marks = []
    for t, e in collector.trace_lines():
        m = re.match(r'(pc>|col> (\d+)) "(.*)"$', e)
        if not m:
            continue
        n = quoted_length(m.group(3))
        if m.group(2):
            span = (t, t + n * byte_ms(int(m.group(2))))
        else:
            span = (t - n * byte_ms(rate), t)
        spans.append(span)
        if m.group(3) == "ACK\\r" and (m.group(2) is None) == (direction == "receive"):
            marks.append((t, span))
    if len(marks) < 2:
        return {"per_record_ms": None, "longest_silence_ms": None}
    begin, end = marks[0][1][0], marks[-1][1][1]
    silence = 0.0
    reached = None
    for a, b in sorted(spans):
        if b < begin or a > end:
            continue
        if reached is not None and a > reached:
            silence = max(silence, a - reached)
        reached = b if reached is None else max(reached, b)
    per_record = (marks[-1][0] - marks[0][0]) / count if ended_well else None
    return {"per_record_ms": per_record, "longest_silence_ms": silence}


# --- the reference peer ------------------------------------------------------


def reference_turnaround(bindir, direction, rate, length, count, fifo=None):
    """The simulator's turnaround per record, ms.

    This script takes the PC's part with no wait of its own: it writes the
    next line as soon as the collector's line has arrived. What a record
    then takes beyond its line time is the simulator's (its delivery runs on
    whole-ms poll time-outs) plus this peer's reaction, a few microseconds.
    """
    work = tempfile.mkdtemp(prefix="vendrix-bench-ref-")
    collector = None
    fd = -1
    try:
        sim_args = ["--pace"] + (["--fifo", str(fifo)] if fifo else [])
        if direction == "receive":
            sim_args += ["--generate", str(count), "--length", str(length)]
        collector = Collector(bindir, work, sim_args, 10)
        fd = os.open(collector.slave, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0  # raw: no input, output or local processing
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        speed = getattr(termios, "B%d" % rate)
        attrs[4] = attrs[5] = speed
        attrs[6][termios.VMIN] = 1
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        pending = b""

        def read_line(limit_s=2.0):
            nonlocal pending
            deadline = time.monotonic() + limit_s
            while b"\r" not in pending:
                left = deadline - time.monotonic()
                ready, _, _ = select.select([fd], [], [], max(left, 0))
                if not ready:
                    raise Failure("reference peer: no reply")
                pending += os.read(fd, 4096)
            line, pending = pending.split(b"\r", 1)
            return line

        records = base_records(count, length)
        cycles = []
        if direction == "receive":
            os.write(fd, b"GETD\r")
            if read_line() != b"ACK":
                raise Failure("reference peer: no handshake")
            for _ in range(count):
                t = time.monotonic()
                os.write(fd, b"ACK\r")
                read_line()
                cycles.append(time.monotonic() - t)
            os.write(fd, b"ACK\r")
            read_line()
            os.write(fd, b"NAK\r")
        else:
            os.write(fd, b"METROL\r")
            if read_line() != b"ACK":
                raise Failure("reference peer: no handshake")
            for r in records:
                s = sum(r.encode()) & 0xFFFF
                hi, lo = s >> 8, s & 0xFF
                frame = r.encode() + bytes([14 if hi == 13 else hi, 14 if lo == 13 else lo]) + b"\r"
                t = time.monotonic()
                os.write(fd, frame)
                if read_line() != b"ACK":
                    raise Failure("reference peer: frame refused")
                cycles.append(time.monotonic() - t)
            os.write(fd, b"OVER\r")
        line_ms = line_bytes(direction, length) * byte_ms(rate)
        over = [c * 1000.0 - line_ms for c in cycles[1:]]  # the first may meet a cold start
        return statistics.mean(over)
    finally:
        if fd >= 0:
            os.close(fd)
        if collector:
            collector.kill()
        shutil.rmtree(work, ignore_errors=True)


# --- the runs ----------------------------------------------------------------


def log(msg):
    print(msg, file=sys.stderr, flush=True)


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


# --- reporting ---------------------------------------------------------------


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
    global TXDRAIN
    shim_dir = tempfile.mkdtemp(prefix="vendrix-bench-shim-")
    if not a.no_txdrain:
        TXDRAIN = build_txdrain(shim_dir)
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
