#!/usr/bin/env python3
"""The program on the kernel's own serial driver.

A virtual machine (qemu, a kernel of Debian's, busybox) has a serial line:
a 16550A UART as its ttyS1, a 16550 on a PCI card (also ttyS1) or an FTDI
USB adapter (ttyUSB0); its far side is a pseudo-terminal on the host, held
by collector-sim (or, in "port", by this script). qemu hands the rate the
guest sets to that terminal, so the simulated dock and collector work as on
any pseudo-terminal. Or ("acm", "acm-unplug") the guest is its own USB host
and device: the serial gadget on the dummy controller, ttyACM0 on cdc-acm,
and collector-sim (a static build) inside the guest on the gadget's ttyGS0.
The guest runs one scenario, prints its results on the console in "@vm"
lines and powers off; the host checks them and what the collector saw.

  vm_scenarios.py prepare --dir DIR --vendrix BIN --guest-tests BIN
                         --guest-collector-sim BIN --init SCRIPT
      fetches the kernel into DIR once (apt-get download, not installed) and
      packs the initramfs: busybox, the programs, the guest's init
  vm_scenarios.py run SCENARIO --dir DIR --collector-sim BIN [--keep]
      boots once and runs SCENARIO (see SCENARIOS)

Exit 0 when every check holds, 1 otherwise, 77 when qemu, busybox or cpio
is not installed (scripts/setup.sh installs them) -- 1 then too where the
scenarios must run: in CI (CI=true) or with VENDRIX_VM_REQUIRED set.
"""

import argparse
import base64
import glob
import lzma
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import tty

QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
# Debian's generic kernel: 8250 (also on PCI) and devtmpfs built in, the
# USB host, the FTDI driver, the dummy USB controller, the serial gadget and
# cdc-acm as modules. (The cloud kernel has no USB.)
KERNEL_PACKAGE = "linux-image-amd64"
USB_MODULES = ("usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio")
# The guest as its own USB host and device: the gadget's side is ttyGS0, the
# host's ttyACM0. g_serial asks for its function (usb_f_acm) by name, which
# needs no file but the module loaded first: the order here is kept.
ACM_MODULES = ("dummy_hcd", "usb_f_acm", "g_serial", "cdc-acm")
ACM_DEPENDS = ("udc-core", "configfs", "libcomposite", "u_serial")
# Each set's load order, in the modules' directory.
MODULE_SETS = {"order": USB_MODULES, "acm.order": ACM_MODULES}
BOOT_LIMIT_S = 240  # one boot, its scenario and the power-off


# After a failed send: the collector may hold the record it failed on.
MAY_HOLD = "INFO: Rekord mógł już zostać zapisany w kolektorze"


def cp1250(text):
    return text.encode("cp1250")


def crlf_lines(lines):
    return b"".join(line + b"\r\n" for line in lines)


def tools_missing():
    missing = [t for t in (QEMU, "cpio", "gzip", "strip") if shutil.which(t) is None]
    if not os.access(BUSYBOX, os.X_OK):
        missing.append(BUSYBOX + " (busybox-static)")
    return missing


# --- prepare ------------------------------------------------------------------

def kernel_package():
    """The versioned package that Debian's generic kernel stands for now."""
    depends = subprocess.run(["apt-cache", "depends", KERNEL_PACKAGE], capture_output=True, text=True)
    names = re.findall(r"Depends:\s+(linux-image-\S+)", depends.stdout)
    return names[0] if names else None


def module_depends(path):
    """The modules a .ko needs first, from its .modinfo section."""
    with open(path, "rb") as f:
        m = re.search(rb"(?:^|\0)depends=([^\0]*)\0", f.read())
    return [name.decode() for name in m.group(1).split(b",") if name] if m else []


def load_order(paths, roots):
    """The modules roots (in their order) and what they depend on, each after
    the ones it depends on (the package ships no modules.dep)."""
    by_name = {os.path.basename(p)[:-3]: p for p in paths}
    order = []

    def visit(name, seen=()):
        if name in order:
            return
        if name not in by_name or name in seen:
            raise SystemExit(f"vm: module {name} missing from the kernel package, or in a cycle")
        for dep in module_depends(by_name[name]):
            visit(dep.replace("_", "-") if dep.replace("_", "-") in by_name else dep, seen + (name,))
        order.append(name)

    for name in roots:
        visit(name)
    return order


def unpack_kernel(image, target):
    """The ELF kernel inside a compressed image: booted directly (the kernel
    has a PVH entry), it skips a decompression of seconds at every boot."""
    with open(image, "rb") as f:
        data = f.read()
    start = data.find(b"\xfd7zXZ\x00")
    if start < 0:
        raise SystemExit("vm: no XZ stream in " + image)
    elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
    if not elf.startswith(b"\x7fELF"):
        raise SystemExit("vm: the kernel image holds no ELF kernel")
    with open(target + ".part", "wb") as f:
        f.write(elf)
    os.replace(target + ".part", target)


def fetch_kernel(directory):
    """The kernel and the USB modules of Debian's generic kernel, taken out
    of its package (downloaded, not installed), once. Returns the kernel's
    path and the modules' directory (with each set's load order in the file
    MODULE_SETS names)."""
    kernel = os.path.join(directory, "vmlinux")
    modules = os.path.join(directory, "modules")
    if os.path.exists(kernel) and all(os.path.exists(os.path.join(modules, f)) for f in MODULE_SETS):
        return kernel, modules
    work = tempfile.mkdtemp(prefix="kernel.", dir=directory)
    os.chmod(work, 0o755)  # apt-get downloads as its own user
    try:
        package = kernel_package()
        if package is None or subprocess.run(["apt-get", "download", package], cwd=work,
                                             stdout=subprocess.DEVNULL).returncode != 0:
            # No lists yet, or lists older than the archive.
            subprocess.run(["apt-get", "update"], stdout=subprocess.DEVNULL, check=True)
            package = kernel_package()
            if package is None:
                raise SystemExit(f"vm: apt knows no {KERNEL_PACKAGE}")
            subprocess.run(["apt-get", "download", package], cwd=work, check=True, stdout=subprocess.DEVNULL)
        (deb,) = glob.glob(os.path.join(work, "*.deb"))
        root = os.path.join(work, "root")
        os.makedirs(root)
        # Only the kernel and the modules: a tenth of the package.
        tar = subprocess.Popen(["tar", "-x", "-C", root, "--wildcards", "./boot/vmlinuz-*",
                                *(f"*/{m}.ko" for m in USB_MODULES + ACM_MODULES + ACM_DEPENDS)],
                               stdin=subprocess.PIPE)
        subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=tar.stdin, check=True)
        tar.stdin.close()
        if tar.wait() != 0:
            raise SystemExit("vm: the kernel package lacks the kernel or a USB module (see tar's message)")
        (image,) = glob.glob(os.path.join(root, "boot", "vmlinuz-*"))
        kos = glob.glob(os.path.join(root, "lib", "modules", "*", "kernel", "**", "*.ko"), recursive=True)
        shutil.rmtree(modules, ignore_errors=True)
        os.makedirs(modules)
        for ko in kos:
            shutil.copy(ko, modules)
        unpack_kernel(image, kernel)
        for name, roots in MODULE_SETS.items():
            order = load_order(glob.glob(os.path.join(modules, "*.ko")), roots)
            with open(os.path.join(modules, name), "w") as f:
                f.write("\n".join(order) + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return kernel, modules


def pack_cpio(root, target):
    """root as a gzipped newc archive at target (written whole, then renamed)."""
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    partial = target + ".part"
    with open(partial, "wb") as out:
        cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        gzip = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=out)
        cpio.stdout.close()
        cpio.stdin.write(names)
        cpio.stdin.close()
        if cpio.wait() != 0 or gzip.wait() != 0:
            raise SystemExit("vm: cpio failed")
    os.replace(partial, target)


def prepare(args):
    os.makedirs(args.dir, exist_ok=True)
    _, modules = fetch_kernel(args.dir)
    root = tempfile.mkdtemp(prefix="base.", dir=args.dir)
    try:
        for d in ("bin", "dev", "proc", "sys", "tmp", "opt/vendrix"):
            os.makedirs(os.path.join(root, d))
        shutil.copytree(modules, os.path.join(root, "lib", "modules"))
        shutil.copy(BUSYBOX, os.path.join(root, "bin", "busybox"))
        shutil.copy(args.init, os.path.join(root, "init"))
        os.chmod(os.path.join(root, "init"), 0o755)
        subprocess.run(["strip", "-o", os.path.join(root, "opt/vendrix/vendrix"), args.vendrix], check=True)
        os.symlink("vendrix", os.path.join(root, "opt/vendrix/vendrix-send"))
        subprocess.run(["strip", "-o", os.path.join(root, "opt/vm_guest_tests"), args.guest_tests],
                       check=True)
        subprocess.run(["strip", "-o", os.path.join(root, "opt/collector-sim"), args.guest_collector_sim],
                       check=True)
        pack_cpio(root, os.path.join(args.dir, "base.cpio.gz"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("vm: kernel and initramfs ready in " + args.dir)
    return 0


# --- one boot -----------------------------------------------------------------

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


# --- checks -------------------------------------------------------------------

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


def check_pulled_log(checks, result, run, port):
    """The log of a run whose cable was pulled: its error, the device gone
    and, after a receive, what it saved and where the old file went."""
    gone = f"INFO: COM1 = {port}: urządzenie zostało odłączone lub przestało działać"
    after = [] if run.endswith("send") else [
        f"INFO: Zapisano {PULLED_AFTER} rekordów w /w/dane.txt",
        "INFO: Poprzedni plik danych zachowano jako /w/dane.txt.bak"]
    log = log_lines(result.files.get(run + ".log"))
    end = len(log) - len(after)
    # A send cut off after its frame went may have had it stored: said.
    if end >= 2 and log[end - 2].startswith(MAY_HOLD):
        del log[end - 2]
        end -= 1
    checks.true(end >= 2 and log[end - 2].startswith("ERR: ") and log[end - 1] == gone and log[end:] == after,
                f"the {run} log ends with an error, the device gone and what was saved: {log[-4:]}")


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


def receive_scenario(ctx, collector_options, records, extra_checks):
    """A receive into dane.txt through the collector started with options."""
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--sessions", "1", "--idle-timeout", "60",
                                *collector_options])
    result = boot(ctx.dir, ctx.work,
                  "vm_run receive /w ./vendrix dane.txt,1\n"
                  "vm_file dane.txt /w/dane.txt\nvm_file log.txt /w/log.txt\n",
                  program_dir(settings()), isa_line(collector.tty))
    summary = collector.finish()
    extra_checks(result, summary, log_lines(result.files.get("log.txt")))
    return result


def scenario_receive_dock(ctx, checks):
    """Through the IR dock: probes at the four rates (the dock answers at
    115200), programs it, receives at 115200."""
    records = sample_records(25, "odbiór")

    def check(result, summary, log):
        checks.equal(result.exits.get("receive"), 0, "the program's exit code")
        checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
        checks.equal(log[-5:], probe_lines(115200) + ["Transmisja OK. Odczytano 25 rekordów"], "the log's end")
        for key, want in (("end", "sessions"), ("dock_probes", "1"), ("dock_programs", "1"),
                          ("line_rate", "115200"), ("records_delivered", "25")):
            checks.equal(summary.get(key), want, "collector " + key)
        few_frames_asked_again(checks, summary)

    return receive_scenario(ctx, ["--dock", "115200"], records, check)


def scenario_send_no_dock(ctx, checks):
    """A send without a dock: four probes unanswered, then the records."""
    base = sample_records(40, "wysyłka")
    store = os.path.join(ctx.work, "store.txt")
    collector = Collector(ctx, ["--store", store, "--sessions", "1", "--idle-timeout", "60"])
    files = program_dir(settings())
    files["w/baza.txt"] = crlf_lines(base)
    result = boot(ctx.dir, ctx.work,
                  "vm_run send /w ./vendrix-send baza.txt,1\nvm_file log.txt /w/log.txt\n",
                  files, isa_line(collector.tty))
    summary = collector.finish()
    log = log_lines(result.files.get("log.txt"))
    checks.equal(result.exits.get("send"), 0, "the program's exit code")
    checks.equal(log[-6:], probe_lines() + ["INFO: Nie wykryto doku IR", "Transmisja OK. Wysłano 40 rekordów"],
                 "the log's end")
    with open(store, "rb") as f:
        checks.equal(f.read(), crlf_lines(base), "the collector's store")
    for key, want in (("end", "sessions"), ("records_stored", "40"), ("duplicates", "0"),
                      ("resends_in", "0"), ("bad_frames", "0")):
        checks.equal(summary.get(key), want, "collector " + key)
    return result


def scenario_hangup(ctx, checks):
    """The collector hangs up after 10 of 30 records. A UART sees no hang-up
    of a three-wire line, only silence: the receive ends at its retry limit,
    with what arrived before."""
    records = sample_records(30, "przerwa")

    def check(result, summary, log):
        checks.equal(result.exits.get("receive"), 1, "the program's exit code")
        checks.equal(result.files.get("dane.txt"), crlf_lines(records[:10]), "the data file")
        checks.equal(log[-3:-1], ["ERR: Błąd powtórzeń. Rekord nr: 11", "INFO: Kolektor przestał odpowiadać"],
                     "the log's error and why")
        checks.equal(log[-1:][0].startswith("INFO: Zapisano 10 rekordów w ") if log else False, True,
                     "the log's last line names what was saved")
        checks.equal(summary.get("end"), "hangup", "collector end")
        checks.equal(summary.get("records_delivered"), "10", "collector records_delivered")

    return receive_scenario(ctx, ["--dock", "9600", "--hangup-after", "10"], records, check)


def scenario_held_port(ctx, checks):
    """A second opener of a held port: refused without a byte on the line;
    once the holder lets go, the same receive goes through."""
    records = sample_records(5, "zajęty")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--dock", "9600", "--sessions", "1",
                                "--idle-timeout", "60"])
    files = program_dir(settings())
    files["w/dane.txt"] = b"old\r\n"
    result = boot(ctx.dir, ctx.work, """
mkfifo /tmp/hold
/opt/vm_guest_tests hold /dev/ttyS1 </tmp/hold >/tmp/holder.out 2>&1 &
exec 3>/tmp/hold
vm_await held /tmp/holder.out
vm_run refused /w ./vendrix dane.txt,1
vm_file refused.log /w/log.txt
vm_file refused.dane /w/dane.txt
vm_file refused.bak /w/dane.txt.bak
exec 3>&-
wait
vm_run receive /w ./vendrix dane.txt,1
vm_file dane.txt /w/dane.txt
vm_file log.txt /w/log.txt
""", files, isa_line(collector.tty))
    summary = collector.finish()
    checks.equal(result.exits.get("refused"), 4, "the refused program's exit code (the port busy)")
    # The error, then why, on the real driver; then where the old records went.
    checks.equal(log_lines(result.files.get("refused.log"))[-3:],
                 ["ERR: Błąd otwarcia portu.", "INFO: COM1 = /dev/ttyS1: port jest zajęty przez inny program",
                  "INFO: Poprzedni plik danych zachowano jako /w/dane.txt.bak"],
                 "the refused program's log")
    # A receive that gets no records writes the data file empty, keeping
    # the old one beside it.
    checks.equal(result.files.get("refused.dane"), b"", "the data file after the refusal")
    checks.equal(result.files.get("refused.bak"), b"old\r\n", "the old data file kept")
    checks.equal(result.exits.get("receive"), 0, "the exit code once the port is free")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file once the port is free")
    # The collector heard the second program only.
    for key, want in (("end", "sessions"), ("dock_probes", "1"), ("handshakes", "1"),
                      ("records_delivered", "5")):
        checks.equal(summary.get(key), want, "collector " + key)
    return result


# How late every reply of the collector starts, in ms: past the reply
# windows that a poll count alone gave (about 50 ms in a send, 66 ms in a
# receive), well within those that a Windows tick gives (about 0.8 s and
# 0.17 s), with room for a guest slowed down by a busy host.
LATE_MS = 100


def scenario_late(ctx, checks):
    """A collector whose every reply starts late: a send and a receive, each
    record once."""
    base = sample_records(8, "późno")
    records = sample_records(8, "spóźniony")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    store = os.path.join(ctx.work, "store.txt")
    collector = Collector(ctx, ["--records", path, "--store", store, "--dock", "9600", "--sessions", "2",
                                "--idle-timeout", "60", "--late", str(LATE_MS), "--late-prob", "1"])
    files = program_dir(settings())
    files["w/baza.txt"] = crlf_lines(base)
    result = boot(ctx.dir, ctx.work,
                  "vm_run send /w ./vendrix-send baza.txt,1\nvm_file send.log /w/log.txt\n"
                  "vm_run receive /w ./vendrix dane.txt,1\nvm_file receive.log /w/log.txt\n"
                  "vm_file dane.txt /w/dane.txt\n",
                  files, isa_line(collector.tty))
    summary = collector.finish()
    checks.equal(result.exits.get("send"), 0, "the send's exit code")
    checks.equal(log_lines(result.files.get("send.log"))[-1:], ["Transmisja OK. Wysłano 8 rekordów"],
                 "the send's log")
    with open(store, "rb") as f:
        checks.equal(f.read(), crlf_lines(base), "the collector's store")
    checks.equal(result.exits.get("receive"), 0, "the receive's exit code")
    checks.equal(log_lines(result.files.get("receive.log"))[-1:], ["Transmisja OK. Odczytano 8 rekordów"],
                 "the receive's log")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    for key, want in (("end", "sessions"), ("records_stored", "8"), ("duplicates", "0"), ("resends_in", "0"),
                      ("records_delivered", "8")):
        checks.equal(summary.get(key), want, "collector " + key)
    # Windows of the old length asked for every frame again.
    few_frames_asked_again(checks, summary)
    return result


def scenario_port(ctx, checks):
    """The port test program in the guest (guest_port_test.cpp), with a slow
    reader on the far side of the line."""
    peer = SlowReader()
    try:
        result = boot(ctx.dir, ctx.work,
                      "/opt/vm_guest_tests --gtest_color=no\necho \"@vm exit port $?\"\n", {}, isa_line(peer.tty),
                      peer)
        peer.finish()
    finally:
        peer.close()
    checks.equal(result.exits.get("port"), 0, "the port tests' exit code")
    passed = [int(m.group(1)) for m in (re.match(r"\[  PASSED  \] (\d+) tests?\.$", line)
                                        for line in result.lines) if m]
    ran = sum(1 for line in result.lines if line.startswith("[       OK ] "))
    checks.true(passed == [ran] and ran > 0, "the port tests did not all run and pass")
    checks.true(peer.expected is not None, "the guest never asked for the drain")
    if peer.expected is not None:
        checks.equal(len(peer.got), peer.expected, "bytes that reached the far side")
        pattern = bytes(i % 251 for i in range(len(peer.got)))
        checks.true(bytes(peer.got) == pattern, "the bytes on the far side are not the ones written, in order")
    return result


def check_line_settings(checks, asked, rates, what):
    """The rates the program asked of the adapter, in order, and 8 data
    bits, no parity, one stop bit whenever it set the frame."""
    checks.equal(rates_asked(asked), rates, f"the rates asked of the adapter ({what})")
    frames = {value for kind, value in asked if kind == "data"}
    checks.equal(frames, {("N", 8, 1)}, f"the frames asked of the adapter ({what})")


USB_PORT = "/dev/ttyUSB0"
LATENCY = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"


def scenario_usb(ctx, checks):
    """Through the FTDI driver: a receive through the dock and a send
    without it (each with a collector of its own on a new adapter), the line settings
    read from qemu's trace; while the receive holds the port the driver has
    low latency (latency timer 1), and after it the timer is back at 16."""
    records = sample_records(25, "usb odbiór")
    base = sample_records(30, "usb wysyłka")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    # Its terminal stays open after the session (closing it would unplug the
    # adapter before the guest reads the timer back): ended on replug.
    collector = Collector(ctx, ["--records", path, "--dock", "38400", "--sessions", "0", "--idle-timeout", "60"])
    trace = os.path.join(ctx.work, "qemu.trace")
    plugger = Plugger(ctx, os.path.join(ctx.work, "monitor"), trace, first=collector)
    files = program_dir(settings(device=USB_PORT))
    files["w/baza.txt"] = crlf_lines(base)
    store = os.path.join(ctx.work, "store.txt")
    plugger.next_collectors.append(["--store", store, "--sessions", "1", "--idle-timeout", "60"])
    result = boot(ctx.dir, ctx.work, f"""
vm_usb
# The driver's files come a moment after the device: try until it takes.
n=0
until ( echo 16 >{LATENCY} ) 2>/dev/null && [ "$(cat {LATENCY})" = 16 ]; do
  n=$((n + 1))
  [ $n -le 1000 ] || break
  usleep 10000
done
echo "@vm latency before $(cat {LATENCY}) $(/opt/vm_guest_tests flags {USB_PORT})"
(cd /w && ./vendrix dane.txt,1 </dev/null >/tmp/receive.out 2>&1; echo $? >/tmp/receive.code) &
n=0
until [ "$(cat {LATENCY})" = 1 ] || [ -f /tmp/receive.code ] || [ $n -gt 2000 ]; do usleep 5000; n=$((n + 1)); done
echo "@vm latency held $(cat {LATENCY}) $(/opt/vm_guest_tests flags {USB_PORT})"
wait
echo "@vm exit receive $(cat /tmp/receive.code)"
echo "@vm latency after $(cat {LATENCY}) $(/opt/vm_guest_tests flags {USB_PORT})"
vm_file dane.txt /w/dane.txt
vm_file receive.log /w/log.txt
echo "@vm peer replug"
vm_await_path {USB_PORT} gone
vm_await_path {USB_PORT}
vm_run send /w ./vendrix-send baza.txt,1
vm_file send.log /w/log.txt
""", files, usb_line(collector.tty, trace), plugger, plugger.socket)
    summary = collector.finish()
    checks.equal(result.exits.get("receive"), 0, "the receive's exit code")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    checks.equal(log_lines(result.files.get("receive.log"))[-3:],
                 probe_lines(38400) + ["Transmisja OK. Odczytano 25 rekordów"], "the receive's log")
    for key, want in (("end", "signal"), ("sessions_done", "1"), ("dock_probes", "1"), ("dock_programs", "1"),
                      ("line_rate", "115200"), ("records_delivered", "25")):
        checks.equal(summary.get(key), want, "receive collector " + key)
    latency = {m.group(1): m.group(2) for m in (re.match(r"@vm latency (\w+) (.*)$", l) for l in result.lines) if m}
    checks.equal(latency, {"before": "16 low_latency=0", "held": "1 low_latency=1", "after": "16 low_latency=0"},
                 "the latency timer and the low-latency flag")
    checks.equal(result.exits.get("send"), 0, "the send's exit code")
    checks.equal(log_lines(result.files.get("send.log"))[-6:],
                 probe_lines() + ["INFO: Nie wykryto doku IR", "Transmisja OK. Wysłano 30 rekordów"], "the send's log")
    with open(store, "rb") if os.path.exists(store) else open(os.devnull, "rb") as f:
        checks.equal(f.read(), crlf_lines(base), "the collector's store")
    send_summary = plugger.finish()
    checks.equal([c.get("records_stored") for c in send_summary], ["30"], "send collector records_stored")
    adapters = usb_settings(trace, plugger.marks)
    checks.equal(len(adapters), 2, "adapters in qemu's trace")
    if len(adapters) == 2:
        # The tty's own 9600 on opening, then: the probes up to the dock's
        # answer and the target rate; the four probes, and the target rate,
        # the same as the last probe's.
        check_line_settings(checks, adapters[0], [9600, 38400, 115200], "receive")
        check_line_settings(checks, adapters[1], [9600, 38400, 57600, 115200], "send")
    return result


# The records before the cable is pulled, in each direction.
PULLED_AFTER = 10


def scenario_usb_unplug(ctx, checks):
    """The cable pulled (the collector's pseudo-terminal closed) in the
    middle of a receive, then of a send: each run ends by itself, at once,
    saying the device went away, and leaves no half-written data file; the
    adapter plugged back in, a receive in the same guest goes through."""
    records = sample_records(30, "wyrwany")
    base = sample_records(30, "wyrwany")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--dock", "9600", "--sessions", "1", "--idle-timeout", "60",
                                "--hangup-after", str(PULLED_AFTER)])
    plugger = Plugger(ctx, os.path.join(ctx.work, "monitor"))
    store = os.path.join(ctx.work, "store.txt")
    plugger.next_collectors.append(["--store", store, "--sessions", "1", "--idle-timeout", "60",
                                    "--hangup-after", str(PULLED_AFTER)])
    plugger.next_collectors.append(["--records", path, "--sessions", "1", "--idle-timeout", "60"])
    files = program_dir(settings(device=USB_PORT))
    files["w/baza.txt"] = crlf_lines(base)
    files["w/dane.txt"] = b"old\r\n"
    result = boot(ctx.dir, ctx.work, f"""
vm_usb
vm_run pulled-receive /w ./vendrix dane.txt,1
vm_file pulled-receive.log /w/log.txt
vm_file pulled-dane.txt /w/dane.txt
echo "@vm peer replug"
vm_await_path {USB_PORT} gone
vm_await_path {USB_PORT}
vm_run pulled-send /w ./vendrix-send baza.txt,1
vm_file pulled-send.log /w/log.txt
echo "@vm peer replug"
vm_await_path {USB_PORT} gone
vm_await_path {USB_PORT}
vm_run receive /w ./vendrix dane.txt,1
vm_file receive.log /w/log.txt
vm_file dane.txt /w/dane.txt
""", files, usb_line(collector.tty, os.path.join(ctx.work, "qemu.trace")), plugger, plugger.socket)
    summary = collector.finish()
    later = plugger.finish()
    for run in ("pulled-receive", "pulled-send"):
        checks.equal(result.exits.get(run), 1, f"the {run} exit code")
        check_pulled_log(checks, result, run, USB_PORT)
        took = [float(m.group(1)) for m in (re.match(rf"@vm took {run} (\S+) s$", l) for l in result.lines) if m]
        # A receive's window and a few seconds; the send's records at 9600 are quick too.
        checks.true(took and took[0] < 10, f"the {run} took {took} s")
    # A failed receive keeps what arrived before the failure, written whole.
    checks.equal(result.files.get("pulled-dane.txt"), crlf_lines(records[:PULLED_AFTER]),
                 "the data file after the pulled receive")
    checks.equal(summary.get("end"), "hangup", "the first collector's end")
    with open(store, "rb") if os.path.exists(store) else open(os.devnull, "rb") as f:
        checks.equal(f.read(), crlf_lines(base[:PULLED_AFTER]), "the store of the pulled send")
    checks.equal([c.get("end") for c in later], ["hangup", "sessions"], "the later collectors' ends")
    checks.equal(result.exits.get("receive"), 0, "the exit code once plugged back")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file once plugged back")
    checks.equal(log_lines(result.files.get("receive.log"))[-1:], ["Transmisja OK. Odczytano 30 rekordów"],
                 "the log once plugged back")
    return result


ACM_PORT = "/dev/ttyACM0"
GADGET_PORT = "/dev/ttyGS0"


def guest_collector(name, options):
    """Shell lines that start collector-sim in the guest on the gadget's side
    and wait until it serves it; its pid in $name. Its output (the summary
    last) and its trace come back as the files name.out and name.trace."""
    return (f"/opt/collector-sim --device {GADGET_PORT} {' '.join(options)} --trace /tmp/{name}.trace "
            f">/tmp/{name}.out 2>&1 &\n{name}=$!\nvm_await {GADGET_PORT} /tmp/{name}.out\n")


def guest_collector_end(name):
    return f"wait ${name}\nvm_file {name}.out /tmp/{name}.out\nvm_file {name}.trace /tmp/{name}.trace\n"


def guest_summary(result, name):
    """A guest collector's closing key=value line."""
    lines = (result.files.get(name + ".out") or b"").decode(errors="replace").strip().splitlines()
    return dict(kv.split("=", 1) for kv in lines[-1].split() if "=" in kv) if lines else {}


def check_acm_boot(checks, result):
    """The modules loaded, and the kernel and modules said in the log."""
    kernel = next((l[len("@vm kernel "):] for l in result.lines if l.startswith("@vm kernel ")), None)
    modules = next((l[len("@vm modules "):].split() for l in result.lines if l.startswith("@vm modules ")), [])
    print(f"vm: kernel {kernel}, modules loaded: {' '.join(modules)}")
    checks.true(not any(l.startswith("@vm insmod ") for l in result.lines), "a module did not load")
    for module in ACM_MODULES:
        checks.true(module.replace("-", "_") in modules, f"module {module} not loaded")


def acm_settings():
    return settings(device=ACM_PORT)


def scenario_acm(ctx, checks):
    """On cdc-acm (ttyACM0), the collector inside the guest on the gadget's
    ttyGS0: --ports names the device by its USB identity; the low-latency
    request is refused and nothing says so; a receive through the dock (a
    USB line carries no rate: the dock answers the first probe) and a send
    without it, each leaving the line at its rate, 8N1, raw;
    while the send holds the port a second program is refused; with no
    one serving the gadget the transmit-empty wait ends all the same."""
    records = sample_records(25, "acm odbiór")
    base = sample_records(30, "acm wysyłka")
    files = program_dir(acm_settings())
    files["r/records.txt"] = crlf_lines(records)
    files["w2/vendrix-send"] = Link("/opt/vendrix/vendrix-send")
    files["w2/maltor.ini"] = acm_settings()
    files["w2/baza.txt"] = crlf_lines(base)
    files["w3/vendrix"] = Link("/opt/vendrix/vendrix")
    files["w3/maltor.ini"] = acm_settings()
    files["w3/dane.txt"] = b"old\r\n"
    result = boot(ctx.dir, ctx.work, f"""
vm_acm
vm_run ports /w ./vendrix --ports
echo "@vm lowlatency $(/opt/vm_guest_tests lowlatency {ACM_PORT}) $(/opt/vm_guest_tests flags {ACM_PORT})"
# No one has opened the gadget's side yet: what the port writes is never taken.
/opt/vm_guest_tests stuck {ACM_PORT}
{guest_collector("c1", ["--records", "/r/records.txt", "--dock", "38400", "--sessions", "1"])}
vm_run receive /w ./vendrix dane.txt,1
{guest_collector_end("c1")}
echo "@vm line receive $(/opt/vm_guest_tests line {ACM_PORT})"
vm_file dane.txt /w/dane.txt
vm_file receive.log /w/log.txt
# A collector slow to answer holds the send long enough for a second program.
{guest_collector("c2", ["--store", "/tmp/store.txt", "--sessions", "1", "--reply-delay", "100"])}
(cd /w2 && ./vendrix-send baza.txt,1 </dev/null >/tmp/send.out 2>&1; echo $? >/tmp/send.code) &
vm_await "$(printf 'INFO: Nie wykryto doku IR\r')" /w2/log.txt
vm_run second /w3 ./vendrix dane.txt,1
echo "@vm send running $([ -f /tmp/send.code ] && echo no || echo yes)"
wait $!
echo "@vm exit send $(cat /tmp/send.code)"
{guest_collector_end("c2")}
echo "@vm line send $(/opt/vm_guest_tests line {ACM_PORT})"
vm_file send.log /w2/log.txt
vm_file store.txt /tmp/store.txt
vm_file second.log /w3/log.txt
vm_file second.dane /w3/dane.txt
""", files, [])
    check_acm_boot(checks, result)
    ports = (result.files.get("ports.out") or b"").decode("cp1250", errors="replace").splitlines()
    entry = ports[ports.index(f"{ACM_PORT}: COM1 (set in the settings)") + 1] \
        if f"{ACM_PORT}: COM1 (set in the settings)" in ports else ""
    checks.true(re.fullmatch(r"    USB 0525:a4a7 .*Gadget Serial.*, driver cdc_acm", entry) is not None,
                f"--ports: {ACM_PORT} with its USB identity and driver, got {entry!r}")
    checks.equal(result.exits.get("ports"), 0, "the exit code of --ports")
    lowlatency = next((l for l in result.lines if l.startswith("@vm lowlatency ")), None)
    checks.equal(lowlatency, "@vm lowlatency refused low_latency=0", "cdc-acm's answer to the low-latency request")

    summary = guest_summary(result, "c1")
    checks.equal(result.exits.get("receive"), 0, "the receive's exit code")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    # The refusal is not the user's business: no INFO or ERR line, in the
    # log or on the console.
    log = log_lines(result.files.get("receive.log"))
    checks.equal(log[-2:], probe_lines(9600) + ["Transmisja OK. Odczytano 25 rekordów"], "the receive's log")
    said = log + (result.files.get("receive.out") or b"").decode("cp1250", errors="replace").splitlines()
    checks.equal([l for l in said if "INFO" in l or "ERR" in l], [], "what the receive said beyond the transfer")
    for key, want in (("end", "sessions"), ("dock_probes", "1"), ("dock_programs", "1"),
                      ("line_rate", "115200"), ("records_delivered", "25")):
        checks.equal(summary.get(key), want, "receive collector " + key)
    few_frames_asked_again(checks, summary)
    lines = {m.group(1): m.group(2) for m in (re.match(r"@vm line (\w+) (.*)$", l) for l in result.lines) if m}
    checks.equal(lines, {"receive": "115200 8N1 raw", "send": "115200 8N1 raw"}, "the line cdc-acm keeps")

    summary = guest_summary(result, "c2")
    checks.equal(result.exits.get("send"), 0, "the send's exit code")
    checks.equal(log_lines(result.files.get("send.log"))[-6:],
                 probe_lines() + ["INFO: Nie wykryto doku IR", "Transmisja OK. Wysłano 30 rekordów"],
                 "the send's log")
    checks.equal(result.files.get("store.txt"), crlf_lines(base), "the collector's store")
    for key, want in (("end", "sessions"), ("records_stored", "30"), ("duplicates", "0"), ("bad_frames", "0")):
        checks.equal(summary.get(key), want, "send collector " + key)
    checks.true("@vm send running yes" in result.lines, "the send had ended before the second program was done")
    checks.true(result.exits.get("second", 0) != 0, "the second program's exit code")
    checks.equal(log_lines(result.files.get("second.log"))[-3:],
                 ["ERR: Błąd otwarcia portu.", f"INFO: COM1 = {ACM_PORT}: port jest zajęty przez inny program",
                  "INFO: Poprzedni plik danych zachowano jako /w3/dane.txt.bak"], "the second program's log")
    checks.equal(result.files.get("second.dane"), b"", "the second program's data file")
    # A device that takes nothing: the first transmit-empty wait gives up
    # after about 5 s (a plain drain would wait for ever), the next at once.
    stuck = [tuple(int(x) for x in m.groups()) for m in (re.match(r"@vm stuck (\d) (\d) (\d+)$", l)
                                                         for l in result.lines) if m]
    checks.true(len(stuck) == 3 and all(ok == 0 for _, ok, _ in stuck) and 4500 <= stuck[0][2] <= 15000
                and all(ms < 1000 for _, _, ms in stuck[1:]),
                f"transmit-empty waits on a device that takes nothing: {stuck}")
    return result


def scenario_acm_unplug(ctx, checks):
    """On cdc-acm, the gadget unbound from the dummy controller (the cable
    pulled) after 10 records of a receive, then of a send (the collector
    inside the guest has stopped there): each run ends by itself within
    seconds of the pull, names the vanished device, and the receive saves the
    10 records whole; the gadget bound again, a receive goes through."""
    records = sample_records(30, "acm wyrwany")
    base = sample_records(30, "acm wyrwany")
    files = program_dir(acm_settings())
    files["r/records.txt"] = crlf_lines(records)
    files["w/baza.txt"] = crlf_lines(base)
    files["w/dane.txt"] = b"old\r\n"
    pulled = []
    for run, command, options in (
            ("pulled-receive", "./vendrix dane.txt,1", ["--records", "/r/records.txt", "--dock", "9600"]),
            ("pulled-send", "./vendrix-send baza.txt,1", ["--store", "/tmp/store.txt"])):
        pulled.append(f"""
{guest_collector(run + "-c", options + ["--sessions", "1", "--hangup-after", str(PULLED_AFTER)])}
(cd /w && {command} </dev/null >/tmp/{run}.out 2>&1; echo $? >/tmp/{run}.code) &
program=$!
wait ${run.replace("-", "_")}_c
read -r start _ </proc/uptime
vm_gadget unbind
wait $program
read -r end _ </proc/uptime
echo "@vm exit {run} $(cat /tmp/{run}.code)"
echo "@vm took {run} $(awk "BEGIN {{ print $end - $start }}") s"
vm_file {run}.out /tmp/{run}.out
vm_file {run}.c.out /tmp/{run}-c.out
vm_file {run}.log /w/log.txt
vm_await_path {ACM_PORT} gone
vm_gadget bind
vm_await_path {GADGET_PORT}
vm_await_path {ACM_PORT}
""".replace(f"{run}-c=$!", f"{run.replace('-', '_')}_c=$!"))
    result = boot(ctx.dir, ctx.work, f"""
vm_acm
{pulled[0]}
vm_file pulled-dane.txt /w/dane.txt
vm_file pulled-dane.bak /w/dane.txt.bak
{pulled[1]}
vm_file store.txt /tmp/store.txt
{guest_collector("c3", ["--records", "/r/records.txt", "--dock", "9600", "--sessions", "1"])}
vm_run receive /w ./vendrix dane.txt,1
{guest_collector_end("c3")}
vm_file receive.log /w/log.txt
vm_file dane.txt /w/dane.txt
""", files, [])
    check_acm_boot(checks, result)
    for run in ("pulled-receive", "pulled-send"):
        checks.true(result.exits.get(run, 0) != 0, f"the {run} exit code: {result.exits.get(run)}")
        check_pulled_log(checks, result, run, ACM_PORT)
        took = [float(m.group(1)) for m in (re.match(rf"@vm took {run} (\S+) s$", l) for l in result.lines) if m]
        checks.true(took and took[0] < 5, f"the {run} took {took} s after the pull")
        summary = guest_summary(result, run + ".c")
        checks.equal(summary.get("end"), "hangup", f"the {run} collector's end")
    checks.equal(result.files.get("pulled-dane.txt"), crlf_lines(records[:PULLED_AFTER]),
                 "the data file after the pulled receive")
    checks.equal(result.files.get("pulled-dane.bak"), b"old\r\n", "the old data file kept")
    checks.equal(result.files.get("store.txt"), crlf_lines(base[:PULLED_AFTER]), "the store of the pulled send")
    checks.equal(result.exits.get("receive"), 0, "the exit code once the gadget is back")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file once the gadget is back")
    checks.equal(log_lines(result.files.get("receive.log"))[-1:], ["Transmisja OK. Odczytano 30 rekordów"],
                 "the log once the gadget is back")
    checks.equal(guest_summary(result, "c3").get("end"), "sessions", "the last collector's end")
    return result


def scenario_pci(ctx, checks):
    """A 16550 on a PCI card (8250_pci, ttyS1): one receive through the dock."""
    records = sample_records(20, "pci")
    path = os.path.join(ctx.work, "records.txt")
    with open(path, "wb") as f:
        f.write(crlf_lines(records))
    collector = Collector(ctx, ["--records", path, "--dock", "57600", "--sessions", "1", "--idle-timeout", "60"])
    result = boot(ctx.dir, ctx.work,
                  "echo \"@vm driver $(basename $(readlink /sys/class/tty/ttyS1/device/driver))\"\n"
                  "vm_run receive /w ./vendrix dane.txt,1\n"
                  "vm_file dane.txt /w/dane.txt\nvm_file log.txt /w/log.txt\n",
                  program_dir(settings()), pci_line(collector.tty))
    summary = collector.finish()
    checks.true("@vm driver serial" in result.lines, "ttyS1 is not on the PCI card's driver")
    checks.equal(result.exits.get("receive"), 0, "the program's exit code")
    checks.equal(result.files.get("dane.txt"), crlf_lines(records), "the data file")
    checks.equal(log_lines(result.files.get("log.txt"))[-4:],
                 probe_lines(57600) + ["Transmisja OK. Odczytano 20 rekordów"], "the log's end")
    for key, want in (("end", "sessions"), ("dock_programs", "1"), ("records_delivered", "20")):
        checks.equal(summary.get(key), want, "collector " + key)
    return result


SCENARIOS = {
    "receive-dock": scenario_receive_dock,
    "send-no-dock": scenario_send_no_dock,
    "hangup": scenario_hangup,
    "held-port": scenario_held_port,
    "late": scenario_late,
    "port": scenario_port,
    "usb": scenario_usb,
    "usb-unplug": scenario_usb_unplug,
    "pci": scenario_pci,
    "acm": scenario_acm,
    "acm-unplug": scenario_acm_unplug,
}


class Context:
    def __init__(self, args, work):
        self.dir = args.dir
        self.collector_sim = args.collector_sim
        self.work = work
        self.processes = []  # stopped by their pid should a scenario fail half-way
        self.traces = []


def run(args):
    for part in ("vmlinux", "base.cpio.gz"):
        if not os.path.exists(os.path.join(args.dir, part)):
            print(f"vm: no {part} in {args.dir}: run the vm_prepare test first", file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix=f"vendrix-vm-{args.scenario}.")
    checks = Checks()
    ctx = Context(args, work)
    try:
        result = SCENARIOS[args.scenario](ctx, checks)
        check_boot(checks, result, args.scenario)
        print("--- guest console ---")
        print("\n".join(readable(line) for line in result.lines))
        if checks.failures:
            for trace in ctx.traces:
                if os.path.exists(trace):
                    print("--- collector's trace ---")
                    with open(trace, errors="replace") as f:
                        print(f.read().rstrip("\n"))
            print("--- failures ---")
            print("\n".join(checks.failures))
            return 1
    finally:
        for proc in ctx.processes:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if args.keep:
            print("vm: the scenario's files are in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"vm: {args.scenario}: every check holds")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("--dir", required=True)
    p.add_argument("--vendrix", required=True)
    p.add_argument("--guest-tests", required=True)
    p.add_argument("--guest-collector-sim", required=True)
    p.add_argument("--init", required=True)
    r = sub.add_parser("run")
    r.add_argument("scenario", choices=sorted(SCENARIOS))
    r.add_argument("--dir", required=True)
    r.add_argument("--collector-sim", required=True)
    r.add_argument("--keep", action="store_true", help="keep the scenario's files")
    args = parser.parse_args()
    missing = tools_missing()
    if missing:
        print("vm: not installed: " + ", ".join(missing) + " (scripts/setup.sh installs them)")
        # Where every scenario must run, one that cannot is a failure.
        return 1 if os.environ.get("CI") == "true" or os.environ.get("VENDRIX_VM_REQUIRED") else 77
    return prepare(args) if args.command == "prepare" else run(args)


if __name__ == "__main__":
    sys.exit(main())
