"""One boot of the guest: qemu, its serial line and what sits on the far
side, and what the guest reports on its console."""

import base64
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import time
import tty

from vm_prepare import QEMU, BOOT_LIMIT_S, pack_cpio


class Collector:
    """collector-sim on its own pseudo-terminal, stopped by its pid."""

    def __init__(self, ctx, options, name="collector"):
        # Its trace (every line in and out, with its time) is shown when a
        # check fails.
        self.trace = os.path.join(ctx.work, name + ".trace")
        self.proc = subprocess.Popen([ctx.collector_sim, *options, "--trace", self.trace],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ctx.processes.append(self.proc)
        ctx.traces.append(self.trace)
        self.tty = self.proc.stdout.readline().decode().strip()
        if not self.tty.startswith("/dev/"):
            self.proc.kill()
            raise SystemExit("vm: collector-sim did not start")
        self.summary = {}

    def finish(self):
        """Its summary; it ends by itself after its sessions, else it is told to."""
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        lines = self.proc.stdout.read().decode(errors="replace").strip().splitlines()
        if lines:
            self.summary = dict(kv.split("=", 1) for kv in lines[-1].split() if "=" in kv)
        return self.summary


class SlowReader:
    """The far side of ttyS1 in "port": reads nothing until the guest says
    "@vm peer drain N", then N bytes at about 50 KB/s, a slow line's worth,
    so that the guest's transmitter stays busy for a while."""

    CHUNK = 512
    PERIOD_S = 0.01

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.tty = os.ttyname(self.slave)
        self.expected = None
        self.got = bytearray()
        self.next_read = None

    def on_line(self, line):
        m = re.match(r"@vm peer drain (\d+)$", line)
        if m:
            self.expected = int(m.group(1))
            self.next_read = time.monotonic()

    def timeout(self):
        if self.next_read is None:
            return None
        return max(0.0, self.next_read - time.monotonic())

    def tick(self):
        if self.next_read is None or time.monotonic() < self.next_read:
            return
        try:
            self.got += os.read(self.master, self.CHUNK)
        except BlockingIOError:
            pass
        self.next_read += self.PERIOD_S

    def finish(self):
        """Takes what the line still holds once the guest is off."""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except BlockingIOError:
                return
            if not chunk:
                return
            self.got += chunk

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Plugger:
    """Plugs an adapter back in when the guest says "@vm peer replug": the
    next collector (options from next_collectors) on a new pseudo-terminal,
    hot-plugged through qemu's monitor."""

    def __init__(self, ctx, socket_path, trace=None, first=None):
        self.ctx = ctx
        self.socket = socket_path
        self.trace = trace
        # A collector that outlives its session, so that the guest can read
        # its adapter's state after the program is done: ended on replug.
        self.first = first
        self.next_collectors = []
        self.collectors = []
        self.marks = []  # the trace's size at each plug-in

    def monitor(self, *commands):
        """Runs each command on qemu's monitor, one after the other."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(self.socket)
            said = self.until_prompt(sock)
            for command in commands:
                sock.sendall(command.encode() + b"\n")
                said += self.until_prompt(sock)
        return said

    @staticmethod
    def until_prompt(sock):
        said = b""
        while not said.endswith(b"(qemu) "):
            chunk = sock.recv(4096)
            if not chunk:
                break
            said += chunk
        return said.decode(errors="replace")

    def on_line(self, line):
        if line != "@vm peer replug":
            return
        n = len(self.collectors) + 2
        # The old adapter leaves the bus (its collector has gone, which
        # unplugged it already): its port is free for the new one.
        self.monitor(f"device_del u{n - 1}")
        if n == 2 and self.first is not None and self.first.proc.poll() is None:
            self.first.proc.send_signal(signal.SIGTERM)
        if self.trace:
            self.marks.append(os.path.getsize(self.trace))
        collector = Collector(self.ctx, self.next_collectors.pop(0), name=f"collector{n}")
        self.collectors.append(collector)
        self.monitor(f"chardev-add serial,id=c{n},path={collector.tty}",
                     f"device_add usb-serial,bus=xhci.0,chardev=c{n},id=u{n}")

    def timeout(self):
        return None

    def tick(self):
        pass

    def finish(self):
        return [c.finish() for c in self.collectors]


class Boot:
    """What one boot of the guest reported."""

    def __init__(self):
        self.lines = []
        self.exits = {}
        self.files = {}
        self.qemu_status = None
        self.seconds = 0.0
        self.booted = None  # seconds until the guest's init began


def isa_line(tty_path):
    """A 16550A on the ISA bus as ttyS1, its far side tty_path."""
    return ["-chardev", f"serial,id=c1,path={tty_path}", "-device", "isa-serial,chardev=c1,index=1"]


def pci_line(tty_path):
    """A 16550 on a PCI card (driver 8250_pci): the first free ttyS, ttyS1."""
    return ["-chardev", f"serial,id=c1,path={tty_path}", "-device", "pci-serial,chardev=c1"]


# What the FTDI adapter is asked for, in qemu's trace.
USB_TRACE_EVENTS = ("usb_serial_set_baud", "usb_serial_set_data")


def usb_line(tty_path, trace):
    """An FTDI USB adapter on an xHCI controller (ttyUSB0 once the modules
    are loaded), its far side tty_path; its line settings go to trace.
    Closing the far side unplugs it."""
    events = [a for e in USB_TRACE_EVENTS for a in ("-trace", e)]
    return ["-device", "qemu-xhci,id=xhci", "-chardev", f"serial,id=c1,path={tty_path}",
            "-device", "usb-serial,bus=xhci.0,chardev=c1,id=u1", "-D", trace, *events]


def usb_settings(trace, marks=()):
    """What each adapter was asked for, from qemu's trace: one list per
    adapter (marks: the trace's size when each next one was plugged in) of
    ("baud", rate) and ("data", (parity, bits, stop)) in order."""
    if not os.path.exists(trace):
        return []
    with open(trace, "rb") as f:
        text = f.read()
    bounds = [0, *marks, len(text)]
    adapters = []
    for begin, end in zip(bounds, bounds[1:]):
        asked = []
        for line in text[begin:end].decode(errors="replace").splitlines():
            m = re.search(r"usb_serial_set_baud dev \S+ baud rate (\d+)", line)
            if m:
                asked.append(("baud", int(m.group(1))))
            m = re.search(r"usb_serial_set_data dev \S+ parity (\S), data bits (\d+), stop bits (\d+)", line)
            if m:
                asked.append(("data", (m.group(1), int(m.group(2)), int(m.group(3)))))
        adapters.append(asked)
    return adapters


# The chip makes a rate from 3 MHz and a divisor in eighths: qemu's trace
# shows what it makes (57553 for 57600), within 0.5 % of the rate asked.
STANDARD_RATES = (9600, 19200, 38400, 57600, 115200)


def rates_asked(asked):
    """The rates asked of one adapter, each change once, as the standard
    rates they stand for."""
    rates = []
    for kind, value in asked:
        if kind != "baud":
            continue
        rate = next((r for r in STANDARD_RATES if abs(value - r) <= r * 0.005), value)
        if not rates or rates[-1] != rate:
            rates.append(rate)
    return rates


def boot(directory, work, scenario_sh, files, line_args, peer=None, monitor=None):
    """Boots with the base initramfs plus the scenario's files and the
    serial line line_args (isa_line, pci_line, usb_line). monitor: the
    path of a unix socket for qemu's monitor. Returns what the console
    said."""
    root = os.path.join(work, "scenario")
    os.makedirs(root)
    with open(os.path.join(root, "scenario.sh"), "w") as f:
        f.write(scenario_sh)
    for name, content in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, Link):
            os.symlink(content.target, path)
        else:
            with open(path, "wb") as f:
                f.write(content)
    pack_cpio(root, os.path.join(work, "scenario.cpio.gz"))
    # The kernel unpacks one archive after the other.
    initrd = os.path.join(work, "initrd.gz")
    with open(initrd, "wb") as out:
        for part in (os.path.join(directory, "base.cpio.gz"), os.path.join(work, "scenario.cpio.gz")):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out)

    accel = "kvm" if os.access("/dev/kvm", os.R_OK | os.W_OK) else "tcg"
    command = [QEMU, "-accel", accel, "-m", "256", "-nographic", "-no-reboot", "-nic", "none",
               "-kernel", os.path.join(directory, "vmlinux"), "-initrd", initrd,
               "-append", "console=ttyS0 quiet panic=-1",
               "-serial", "mon:stdio", *line_args]
    if monitor:
        command += ["-monitor", f"unix:{monitor},server=on,wait=off"]
    result = Boot()
    start = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    os.set_blocking(qemu.stdout.fileno(), False)
    sel = selectors.DefaultSelector()
    sel.register(qemu.stdout, selectors.EVENT_READ)
    pending = b""
    deadline = start + BOOT_LIMIT_S
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                result.lines.append("@host: the guest did not power off in time")
                break
            wait = left if peer is None or peer.timeout() is None else min(left, peer.timeout())
            ended = False
            for _ in sel.select(wait):
                try:
                    chunk = os.read(qemu.stdout.fileno(), 65536)
                except BlockingIOError:
                    continue
                if not chunk:
                    ended = True
                    break
                pending += chunk
                *complete, pending = pending.split(b"\n")
                for raw in complete:
                    line = raw.decode("latin-1").rstrip("\r")
                    result.lines.append(line)
                    if line.endswith("@vm start") and result.booted is None:
                        result.booted = time.monotonic() - start
                    take_line(result, line)
                    if peer is not None:
                        peer.on_line(line)
            if peer is not None:
                peer.tick()
            if ended:
                break
    finally:
        if qemu.poll() is None:
            qemu.kill()
        result.qemu_status = qemu.wait()
        result.seconds = time.monotonic() - start
        sel.close()
    return result


def take_line(result, line):
    m = re.match(r"@vm exit (\S+) (\d+)$", line)
    if m:
        result.exits[m.group(1)] = int(m.group(2))
    m = re.match(r"@vm file (\S+) ?(\S*)$", line)
    if m:
        result.files[m.group(1)] = None if m.group(2) == "-" else base64.b64decode(m.group(2))


def readable(line):
    """A console line as a person reads it: a file's text, not its base64."""
    m = re.match(r"@vm file (\S+) ?(\S*)$", line)
    if not m or m.group(2) == "-":
        return line
    text = base64.b64decode(m.group(2)).decode("cp1250", errors="replace")
    # Progress counts overwrite one another on a console: one line of them here.
    body = text.replace("\r\n", "\n").replace("\r", " | ")
    return f"@vm file {m.group(1)}:\n    " + body.rstrip("\n").replace("\n", "\n    ")


class Link:
    def __init__(self, target):
        self.target = target
