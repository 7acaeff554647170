"""What a session's files and log are checked against."""

import collections
import os
import re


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
