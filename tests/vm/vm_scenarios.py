#!/usr/bin/env python3
"""The program on the kernel's own serial driver.

A virtual machine (qemu, a kernel of Debian's, busybox) has a 16550A UART as
its ttyS1; the far side of that UART is a pseudo-terminal on the host, held
by collector-sim (or, in "port", by this script). qemu hands the rate the
guest sets on ttyS1 to that terminal, so the simulated dock and collector
work as on any pseudo-terminal. The guest runs one scenario, prints its
results on the console in "@vm" lines and powers off; the host checks them
and what the collector saw.

  vm_scenarios.py prepare --dir DIR --vendrix BIN --guest-tests BIN --init SCRIPT
      fetches the kernel into DIR once (apt-get download, not installed) and
      packs the initramfs: busybox, the programs, the guest's init
  vm_scenarios.py run SCENARIO --dir DIR --collector-sim BIN [--keep]
      boots once and runs SCENARIO (see SCENARIOS)

Exit 0 when every check holds, 1 otherwise, 77 when qemu, busybox or cpio
is not installed (scripts/setup.sh installs them).
"""

import argparse
import base64
import glob
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
KERNEL_PACKAGE = "linux-image-cloud-amd64"  # 8250 driver and devtmpfs built in
BOOT_LIMIT_S = 240  # one boot, its scenario and the power-off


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
    """The versioned package that Debian's cloud kernel stands for now."""
    depends = subprocess.run(["apt-cache", "depends", KERNEL_PACKAGE], capture_output=True, text=True)
    names = re.findall(r"Depends:\s+(linux-image-\S+)", depends.stdout)
    return names[0] if names else None


def fetch_kernel(directory):
    """The kernel image of Debian's cloud kernel, taken out of its package
    (downloaded, not installed), once."""
    kernel = os.path.join(directory, "vmlinuz")
    if os.path.exists(kernel):
        return kernel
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
        subprocess.run(["dpkg-deb", "-x", deb, os.path.join(work, "root")], check=True)
        (image,) = glob.glob(os.path.join(work, "root", "boot", "vmlinuz-*"))
        os.replace(image, kernel)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return kernel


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
    fetch_kernel(args.dir)
    root = tempfile.mkdtemp(prefix="base.", dir=args.dir)
    try:
        for d in ("bin", "dev", "proc", "sys", "tmp", "opt/vendrix"):
            os.makedirs(os.path.join(root, d))
        shutil.copy(BUSYBOX, os.path.join(root, "bin", "busybox"))
        shutil.copy(args.init, os.path.join(root, "init"))
        os.chmod(os.path.join(root, "init"), 0o755)
        subprocess.run(["strip", "-o", os.path.join(root, "opt/vendrix/vendrix"), args.vendrix], check=True)
        os.symlink("vendrix", os.path.join(root, "opt/vendrix/vendrix-send"))
        subprocess.run(["strip", "-o", os.path.join(root, "opt/vm_guest_tests"), args.guest_tests],
                       check=True)
        pack_cpio(root, os.path.join(args.dir, "base.cpio.gz"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("vm: kernel and initramfs ready in " + args.dir)
    return 0


# --- one boot -----------------------------------------------------------------

class Collector:
    """collector-sim on its own pseudo-terminal, stopped by its pid."""

    def __init__(self, ctx, options):
        # Its trace (every line in and out, with its time) is shown when a
        # check fails.
        self.trace = os.path.join(ctx.work, "collector.trace")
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


class Boot:
    """What one boot of the guest reported."""

    def __init__(self):
        self.lines = []
        self.exits = {}
        self.files = {}
        self.qemu_status = None
        self.seconds = 0.0


def boot(directory, work, scenario_sh, files, tty_path, peer=None):
    """Boots with the base initramfs plus the scenario's files; ttyS1 is
    tty_path. Returns what the console said."""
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
               "-kernel", os.path.join(directory, "vmlinuz"), "-initrd", initrd,
               "-append", "console=ttyS0 quiet panic=-1",
               "-serial", "mon:stdio",
               "-chardev", f"serial,id=c1,path={tty_path}",
               "-device", "isa-serial,chardev=c1,index=1"]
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


def check_boot(checks, result, scenario):
    checks.equal(result.qemu_status, 0, "qemu's exit status")
    checks.true("@vm done" in result.lines, "the guest did not reach the end of the scenario")
    print(f"vm: {scenario}: the guest ran {result.seconds:.1f} s")


def program_dir(ini):
    """The guest's /w: the program under both names and its settings."""
    return {"w/vendrix": Link("/opt/vendrix/vendrix"), "w/vendrix-send": Link("/opt/vendrix/vendrix-send"),
            "w/maltor.ini": ini}


def settings(extra=b""):
    return (b"[Hardware]\r\nNumer_portu=1\r\n" + cp1250("Prędkość=115200\r\n") +
            b"COM1=/dev/ttyS1\r\n" + extra)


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
                  program_dir(settings()), collector.tty)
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
                  files, collector.tty)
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
exec 3>&-
wait
vm_run receive /w ./vendrix dane.txt,1
vm_file dane.txt /w/dane.txt
vm_file log.txt /w/log.txt
""", files, collector.tty)
    summary = collector.finish()
    checks.equal(result.exits.get("refused"), 1, "the refused program's exit code")
    # The error, then why, on the real driver.
    checks.equal(log_lines(result.files.get("refused.log"))[-2:],
                 ["ERR: Błąd otwarcia portu.", "INFO: COM1 = /dev/ttyS1: port jest zajęty przez inny program"],
                 "the refused program's log")
    # A receive that gets no records writes the data file empty.
    checks.equal(result.files.get("refused.dane"), b"", "the data file after the refusal")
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
                  files, collector.tty)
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
                      "/opt/vm_guest_tests --gtest_color=no\necho \"@vm exit port $?\"\n", {}, peer.tty, peer)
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


SCENARIOS = {
    "receive-dock": scenario_receive_dock,
    "send-no-dock": scenario_send_no_dock,
    "hangup": scenario_hangup,
    "held-port": scenario_held_port,
    "late": scenario_late,
    "port": scenario_port,
}


class Context:
    def __init__(self, args, work):
        self.dir = args.dir
        self.collector_sim = args.collector_sim
        self.work = work
        self.processes = []  # stopped by their pid should a scenario fail half-way
        self.traces = []


def run(args):
    for part in ("vmlinuz", "base.cpio.gz"):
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
        return 77
    return prepare(args) if args.command == "prepare" else run(args)


if __name__ == "__main__":
    sys.exit(main())
