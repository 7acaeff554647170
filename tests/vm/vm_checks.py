"""What the scenarios share: checks that list every failure, the guest's
settings and records, the log lines they expect."""

from vm_boot import Link


# After a failed send: the collector may hold the record it failed on.
MAY_HOLD = "INFO: Rekord mógł już zostać zapisany w kolektorze"


def cp1250(text):
    return text.encode("cp1250")


def crlf_lines(lines):
    return b"".join(line + b"\r\n" for line in lines)


class Checks:
    """Every check is made and every failure listed, not only the first."""

    def __init__(self):
        self.failures = []

    def equal(self, got, want, what):
        if got != want:
            self.failures.append(f"{what}: got {got!r}, want {want!r}")

    def true(self, condition, what):
        if not condition:
            self.failures.append(what)


def few_frames_asked_again(checks, summary):
    """A receive's window is about 170 ms. A host busy with other work can
    hold the guest's line back longer (seen: its ACK and two NAKs reached
    the collector together 370 ms late), and the frame is asked for again
    and taken once, as it should be. A fault of the line or of the windows
    asks for one frame after another."""
    resent = int(summary.get("frames_resent", "-1"))
    checks.true(0 <= resent <= 2, f"collector frames_resent: {resent}, want 2 at the most")


def log_lines(data):
    return [] if data is None else data.decode("cp1250").split("\r\n")[:-1]


def check_boot(checks, result, scenario):
    checks.equal(result.qemu_status, 0, "qemu's exit status")
    checks.true("@vm done" in result.lines, "the guest did not reach the end of the scenario")
    booted = "?" if result.booted is None else f"{result.booted:.1f}"
    print(f"vm: {scenario}: the guest booted in {booted} s and ran {result.seconds:.1f} s in all")


def program_dir(ini):
    """The guest's /w: the program under both names and its settings."""
    return {"w/vendrix": Link("/opt/vendrix/vendrix"), "w/vendrix-send": Link("/opt/vendrix/vendrix-send"),
            "w/maltor.ini": ini}


def settings(extra=b"", device="/dev/ttyS1"):
    return (b"[Hardware]\r\nNumer_portu=1\r\n" + cp1250("Prędkość=115200\r\n") +
            b"COM1=" + device.encode() + b"\r\n" + extra)


def sample_records(count, stem):
    # Polish letters and a comma: the bytes must arrive as they were.
    return [cp1250(f"{i},{stem} zażółć {i:04d}") for i in range(1, count + 1)]


def probe_lines(answered_at=None, target=115200):
    lines = []
    for rate in (9600, 38400, 57600, 115200):
        if rate == answered_at:
            lines.append(f"{rate}:  <15 :{target}")
            break
        lines.append(f"{rate}:  <-1")
    return lines
