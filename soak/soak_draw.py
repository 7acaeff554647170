"""What a session is, drawn from its seed: direction, fault profile, line,
records."""

import random


RATES = [9600, 19200, 38400, 57600, 115200]
DOCK_RATES = [9600, 38400, 57600, 115200]
# Record bytes of a send: printable ASCII and the Polish letters of
# Windows-1250; no CR, LF or NUL, which a text file cannot carry in a line.
SEND_BYTES = bytes(range(0x20, 0x7F)) + "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ".encode("cp1250")

PROFILES = ["clean", "corrupt", "drop", "late", "slow", "hangup", "full", "silent",
            "handshake", "mixed", "mixed", "late-damage", "damage", "split"]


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
