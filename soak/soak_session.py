"""One session: collector-sim and the program on a pseudo-terminal, then
the checks."""

import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from soak_checks import (QUIET_LINE, COPY_REPORTS, reported_copies, split_lines, check_receive,
                         check_send)


def settings_file(slave, rate, metrologic, workdir):
    text = ("[Hardware]\r\nNumer_portu=1\r\nPrędkość=%d\r\nMetrologic=%d\r\nCOM1=%s\r\n"
            "[Software]\r\nŚcieżka_DOWNLOAD=%s\r\nŚcieżka_UPLOAD=%s\r\nPlik_DOWNLOAD=dane.txt\r\n"
            "Plik_UPLOAD=baza.txt\r\nLog=%s/log.txt\r\n") % (rate, metrologic, slave, workdir, workdir, workdir)
    return text.encode("cp1250")


def summary_counts(path):
    counts = {}
    try:
        with open(path) as f:
            for item in f.read().split():
                key, _, value = item.partition("=")
                counts[key] = int(value) if value.isdigit() else value
    except OSError:
        pass
    return counts


def port_is_free(slave):
    """What the program's open does: the device, for exclusive use."""
    try:
        fd = os.open(slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        return "cannot open %s: %s" % (slave, e)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        return "%s still held: %s" % (slave, e)
    finally:
        os.close(fd)
    return None


def run_session(s, bindir, failroot, time_limit):
    work = tempfile.mkdtemp(prefix="vendrix-soak-")
    problems = []
    result = {"index": s["index"], "seed": s["seed"], "direction": s["direction"], "profile": s["profile"],
              "records": s["count"], "faults": s["faults"], "dock": s["dock"], "rate": s["rate"],
              "equal": s["equal"]}
    sim = None
    try:
        for name in ("vendrix", "vendrix-send"):
            os.symlink(os.path.join(bindir, "vendrix"), os.path.join(work, name))
        cmd = [os.path.join(bindir, "collector-sim"), "--seed", str(s["seed"]), "--idle-timeout", "30",
               "--summary", os.path.join(work, "summary.txt"), "--trace", os.path.join(work, "trace.txt")]
        if s["dock"]:
            cmd += ["--dock", str(s["dock"])]
        if s["direction"] == "receive" and s["equal"]:
            with open(os.path.join(work, "records.txt"), "wb") as f:
                f.write(b"".join(r + b"\r\n" for r in s["records"]))
            cmd += ["--records", os.path.join(work, "records.txt")]
        elif s["direction"] == "receive":
            cmd += ["--generate", str(s["count"]), "--length", str(s["length"])]
        else:
            cmd += ["--store", os.path.join(work, "store.txt")]
            with open(os.path.join(work, "baza.txt"), "wb") as f:
                f.write(b"".join(r + b"\r\n" for r in s["records"]))
        cmd += s["faults"]
        sim = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=open(os.path.join(work, "sim.err"), "wb"))
        slave = sim.stdout.readline().decode().strip()
        if not slave.startswith("/"):
            raise RuntimeError("collector-sim gave no terminal: %r" % slave)
        with open(os.path.join(work, "maltor.ini"), "wb") as f:
            f.write(settings_file(slave, s["rate"], s["metrologic"], work))

        program = "vendrix" if s["direction"] == "receive" else "vendrix-send"
        parameter = "dane.txt" if s["direction"] == "receive" else "baza.txt"
        env = dict(os.environ, VENDRIX_HEADLESS="1")
        started = time.monotonic()
        with open(os.path.join(work, "stdout.txt"), "wb") as out, open(os.path.join(work, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen([os.path.join(work, program), parameter], cwd=work, env=env,
                                    stdout=out, stderr=err)
            try:
                code = proc.wait(timeout=time_limit)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                code = None
                problems.append("hang: still running after %d s" % time_limit)
        result["seconds"] = round(time.monotonic() - started, 2)
        result["exit"] = code

        # The next session must be able to open the port at once. Once the
        # collector hung up, the terminal is gone and its name may already
        # belong to another session's.
        if sim.poll() is None:
            why = port_is_free(slave)
            if why:
                problems.append("port not released: " + why)

        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(timeout=20)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()
            problems.append("collector-sim did not end")
        stats = summary_counts(os.path.join(work, "summary.txt"))
        result["injected"] = sum(v for k, v in stats.items() if k.startswith("f_") and isinstance(v, int))

        log_path = os.path.join(work, "log.txt")
        log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
        log_lines = split_lines(log)
        errors = [l for l in log_lines if l.startswith(b"ERR:")]
        if errors:
            result["error"] = errors[0].decode("cp1250", "replace")
        if not log:
            problems.append("no log file")
        # 0 only without an ERR line; every failure one of the codes 1 to 8.
        if code is not None and (code == 0) == bool(errors) or code not in (None, *range(9)):
            problems.append("exit code %s with %d ERR line(s)" % (code, len(errors)))
        for name in ("stderr.txt", "sim.err"):
            text = open(os.path.join(work, name), "rb").read()
            if b"Sanitizer" in text or b"runtime error" in text:
                problems.append("sanitizer report in " + name)
        if sim.returncode != 0:
            problems.append("collector-sim ended with %s" % sim.returncode)
        success = code == 0 and not errors
        copy_reports = [l for l in errors if any(l.startswith(c) for c in COPY_REPORTS)]
        result["copy_reports"] = len(copy_reports)
        result["copies_reported"] = reported_copies(log_lines)
        # The record numbers of the errors that ended the transfer.
        numbered = [int(m.group(1)) for l in errors if l not in copy_reports
                    for m in [re.search(rb"Rekord nr: (\d+)", l)] if m]

        if s["direction"] == "receive":
            check_receive(s, work, log_lines, success, numbered, stats, result, problems)
        else:
            check_send(s, work, log_lines, success, numbered, stats, result, problems)
        held = result.get("held_beyond", 0)
        if held > result["copies_reported"]:
            problems.append("%d copies held, %d reported" % (held, result["copies_reported"]))
        # On a quiet line a copy may still come of a machine too busy to
        # answer in time, but a report must not come without one.
        if copy_reports and s["profile"] in QUIET_LINE and not result.get("copy_real"):
            problems.append("a false alarm on a quiet line: %s" % copy_reports[0].decode("cp1250", "replace"))
        result["ok"] = success
    except Exception as e:  # the driver's own trouble counts as a failed session
        problems.append("driver: %r" % e)
    finally:
        if sim and sim.poll() is None:
            sim.kill()
            sim.wait()
        result["problems"] = problems
        if problems:
            keep = os.path.join(failroot, "session-%d" % s["index"])
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(work, keep, symlinks=True)
            with open(os.path.join(keep, "session.json"), "w") as f:
                json.dump({k: v for k, v in s.items() if k != "records"}, f, indent=1)
            result["kept"] = keep
        shutil.rmtree(work, ignore_errors=True)
    return result
