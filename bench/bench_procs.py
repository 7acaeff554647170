"""The two programs of a run: collector-sim on a pseudo-terminal, and
vendrix run headless."""

import os
import re
import select
import signal
import subprocess
import threading
import time

from bench_line import Failure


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
