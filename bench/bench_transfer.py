"""One transfer of the real program against collector-sim, what its
trace shows, and the reference peer that measures the simulator alone."""

import os
import re
import select
import shutil
import statistics
import tempfile
import termios
import time

from bench_line import REQUEST_WORD, byte_ms, line_bytes, Failure, log
from bench_procs import Collector, write_settings, base_records, Program
import bench_procs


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
                          bench_procs.TXDRAIN if pace else "")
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
