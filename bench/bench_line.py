"""The line, the protocol's waits and the limits they set, shared by
every part of the benchmark."""

import sys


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


def log(msg):
    print(msg, file=sys.stderr, flush=True)
