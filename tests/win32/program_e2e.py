#!/usr/bin/env python3
"""vendrix.exe end to end under wine, against the simulated collector.

    program_e2e.py WINE VENDRIX_EXE COLLECTOR_SIM HOLD_FILE_EXE

COLLECTOR_SIM is the Linux build's collector-sim; without it the test is
skipped (exit 77). The collector's pseudo-terminal is COM7 of the wine
prefix ($WINEPREFIX, or a throw-away one made here); a link that was there
before is put back. HOLD_FILE_EXE holds a file open without sharing, as
another program may hold the log. The program runs from a directory of its
own, as vendrix.exe (receives) and as the copy vendrix-send.exe (sends).
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from wine_prefix import Prefix, run_program, wine_env

LIMIT_S = 120
SKIP = 77
RECORDS = 100


def generated(n, length=20):
    record = f"{n},"
    while len(record) < length:
        record += chr(ord("A") + (n + len(record)) % 26)
    return record[:length]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def cp1250(text):
    return text.encode("cp1250")


class Collector:
    def __init__(self, sim, args):
        self.proc = subprocess.Popen([sim, "--dock", "9600", "--sessions", "1",
                                      "--idle-timeout", "60"] + args,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.slave = self.proc.stdout.readline().strip()
        check(self.slave.startswith("/dev/"), f"collector-sim printed {self.slave!r}")

    def summary(self):
        try:
            out, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            out, err = self.proc.communicate(timeout=10)
        return dict(re.findall(r"(\w+)=(\S+)", out)), out + err

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def run(wine, env, exe, args, cwd):
    """The program's exit code and console output."""
    code, out = run_program([wine, exe] + args, env, LIMIT_S, cwd)
    if code is None:
        raise Failure(f"{os.path.basename(exe)} {args} still running after {LIMIT_S} s")
    return code, out


def program_pid(group, exe):
    """The pid of exe's wine process among the processes of a group."""
    name = os.path.basename(exe).encode().lower()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                pgid = int(f.read().rsplit(b")", 1)[1].split()[2])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().lower()
        except (OSError, ValueError, IndexError):
            continue
        if pgid == group and name in cmdline and b"cmd" not in cmdline:
            return int(entry)
    raise Failure(f"no process of {name!r} in group {group}")


def interrupted(wine, env, exe, args, cwd):
    """Ctrl+C once the transfer runs (wine hands a SIGINT to the handlers of
    a process with a console as Ctrl+C): the exit code, None when the program did not end,
    and the console output. The output goes to a file the program writes
    and this reads through a handle of its own."""
    out_path = os.path.join(tempfile.mkdtemp(prefix="vendrix-out-"), "out")
    try:
        with open(out_path, "wb") as out:
            # Started from cmd, as a script starts it: the program takes
            # cmd's console, whose Ctrl+C reaches every process on it.
            proc = subprocess.Popen([wine, "cmd", "/c", exe] + args, env=env, cwd=cwd, start_new_session=True,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            deadline = time.monotonic() + LIMIT_S
            sent = False
            while proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
                if not sent and b":115200\r\n" in read(out_path):
                    os.kill(program_pid(proc.pid, exe), signal.SIGINT)
                    sent = True
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait()
                return None, read(out_path)
        return proc.returncode, read(out_path)
    finally:
        shutil.rmtree(os.path.dirname(out_path), ignore_errors=True)


def batch_interrupted(wine, env, exe_name, args, cwd):
    """A batch file run by cmd from a terminal (a shell on a pseudo-terminal,
    as a user's), Ctrl+C typed there once the transfer runs: wine's console
    makes it Ctrl+C for every process on it. wine's cmd then ends the batch
    at once, without waiting for the program as Windows' cmd does, so the
    batch reads no exit code here; the program goes on to the end of its save
    and log. Returns the program's console output once it has ended, None
    when it did not end."""
    with open(os.path.join(cwd, "get.bat"), "wb") as f:
        f.write(b"@echo off\r\n" + exe_name.encode() + b" " + " ".join(args).encode() + b"\r\n")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        # The shell stays, as a terminal's does: its end would hang the
        # terminal up, and wine ends every process of it on that.
        os.execvpe("bash", ["bash", "-c", f"{wine} cmd /c get.bat; sleep {LIMIT_S}"], env)
    out = b""
    sent = False
    deadline = time.monotonic() + LIMIT_S
    lock = os.path.join(cwd, "log.txt.lock")
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    out += os.read(fd, 4096)
                except OSError:
                    break
            # Once the console's count (its escape sequences aside) is past 9.
            if not sent and re.search(rb"\r\d\d", re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", out)):
                os.write(fd, b"\x03")
                sent = True
            # The program holds the log's lock file to its end; the system
            # removes it however the program ends.
            if sent and not os.path.exists(lock):
                return out
        return None
    finally:
        os.killpg(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)


def stays_open(wine, env, exe, args, cwd, log_path, logged):
    """True when the program wrote logged to its log and then kept running
    (its window waiting for the operator); it is killed afterwards."""
    proc = subprocess.Popen([wine, exe] + args, env=env, cwd=cwd, start_new_session=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists(log_path) and logged in read(log_path):
                break
            time.sleep(0.05)
        else:
            return False
        try:
            proc.wait(timeout=2)
            return False
        except subprocess.TimeoutExpired:
            return True
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 9)
            proc.wait()


def polish_locale(work, env):
    """The environment of a Polish system (ANSI code page 1250), from a
    locale compiled here; None when this machine cannot make one."""
    localedef = shutil.which("localedef")
    if not localedef:
        return None
    path = os.path.join(work, "locale")
    os.mkdir(path)
    made = subprocess.run([localedef, "-i", "pl_PL", "-f", "UTF-8",
                           os.path.join(path, "pl_PL.UTF-8")],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False)
    if made.returncode != 0:
        return None
    return dict(env, LOCPATH=path, LC_ALL="pl_PL.UTF-8")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    wine, program, sim, hold_file = sys.argv[1:]
    if not sim or not os.access(sim, os.X_OK):
        print(f"skipped: no collector-sim at {sim!r} (build the Linux tree first; "
              "scripts/test.sh passes its path)")
        sys.exit(SKIP)
    env = wine_env()
    work = tempfile.mkdtemp(prefix="vendrix-exe-")
    receiver = os.path.join(work, "vendrix.exe")
    sender = os.path.join(work, "vendrix-send.exe")
    shutil.copy(program, receiver)
    shutil.copy(program, sender)
    prefix = Prefix(wine, env, ["com7"], LIMIT_S)
    collectors = []
    try:
        code, out = run(wine, env, receiver, ["--version"], work)
        check(code == 0 and out.replace(b"\r\n", b"\n") == b"vendrix 2.0.0.63\n",
              f"--version: exit {code}, printed {out!r}")

        # Receive: the collector's records into dane.txt, CR LF after each.
        col = Collector(sim, ["--generate", str(RECORDS)])
        collectors.append(col)
        prefix.map(col.slave)
        # Help asked the Windows way is help: no transfer, nothing written
        # (the collector still has its records for the receive below).
        code, out = run(wine, env, receiver, ["/?"], work)
        check(code == 0 and out.startswith(b"Usage: vendrix"), f"/?: exit {code}, printed {out!r}")
        check(sorted(os.listdir(work)) == ["vendrix-send.exe", "vendrix.exe"],
              f"/?: files {os.listdir(work)}")
        # What a run killed outright left (its temporaries, named by a
        # process that is gone) goes with the next receive; nothing else.
        left = ["dane.txt.tmp99999_0", "dane.txt.bak.tmp99999_1", "dane.txt.bak.3.tmp99999_0"]
        for name in left + ["dane.txt.tmp_notes"]:
            with open(os.path.join(work, name), "wb") as f:
                f.write(b"left\r\n")
        code, out = run(wine, env, receiver, ["dane.txt,7"], work)
        counts, text = col.summary()
        check(code == 0, f"receive: exit {code}\n{out.decode('latin-1')}\n{text}")
        check(not any(os.path.exists(os.path.join(work, n)) for n in left), f"receive: left {os.listdir(work)}")
        check(os.path.exists(os.path.join(work, "dane.txt.tmp_notes")), "receive: another file was removed")
        os.remove(os.path.join(work, "dane.txt.tmp_notes"))
        expected = "".join(generated(n) + "\r\n" for n in range(1, RECORDS + 1)).encode()
        check(read(os.path.join(work, "dane.txt")) == expected, "receive: dane.txt differs")
        check(counts.get("records_delivered") == str(RECORDS), f"receive: collector: {text}")
        log = read(os.path.join(work, "log.txt"))
        lines = log.split(b"\r\n")
        check(re.fullmatch(rb"\x8Ccie\xbfka: [A-Z]:\\.*\\vendrix\.exe", lines[0]) is not None,
              f"receive: first log line {lines[0]!r}")
        check(lines[1] == cp1250("Linia poleceń: dane.txt,7    "), f"receive: log {lines[1]!r}")
        check(lines[3] == b"VENDRIX.EXE,dane.txt,7,5 (9600)", f"receive: log {lines[3]!r}")
        check(cp1250(f"Transmisja OK. Odczytano {RECORDS} rekordów\r\n") in log,
              f"receive: log holds no success line:\n{log!r}")
        check(log.endswith(b"\r\n") and b"ERR:" not in log, f"receive: log {log!r}")
        # The console has the plain-letter echo, lines ended by one CR LF.
        check(f"Odczytano {RECORDS} rekordow\r\n".encode() in out and b"\r\r\n" not in out,
              f"receive: console {out!r}")

        # Send: the copy under another name gives the file's lines to the
        # collector. Under a Polish system the file has a Polish name: the
        # parameter's Windows-1250 bytes open it.
        base, send_env = "dane.txt", env
        polish_env = polish_locale(work, env)
        if polish_env is not None:
            base, send_env = "żółć.txt", polish_env
            # A Polish user reads the help in Polish, in the system's code page.
            code, out = run(wine, polish_env, sender, ["--help"], work)
            check(code == 0 and out.startswith(cp1250("Użycie: vendrix PLIK")),
                  f"Polish --help: exit {code}, printed {out[:80]!r}")
            shutil.copy(os.path.join(work, "dane.txt"), os.path.join(work, base))
        else:
            print("note: no pl_PL locale could be made; the send uses an ASCII name")
        store = os.path.join(work, "stored.txt")
        col = Collector(sim, ["--store", store])
        collectors.append(col)
        prefix.map(col.slave)
        code, out = run(wine, send_env, sender, [base + ",7"], work)
        counts, text = col.summary()
        check(code == 0, f"send: exit {code}\n{out.decode('latin-1')}\n{text}")
        check(counts.get("records_stored") == str(RECORDS), f"send: collector: {text}")
        check(read(store) == expected, "send: the collector stored other records")
        log = read(os.path.join(work, "log.txt"))
        check(cp1250(f"Linia poleceń: {base},7    \r\n") in log, f"send: log {log!r}")
        check(cp1250(f"VENDRIX-SEND.EXE,{base},7,5 (9600)\r\n") in log and b"ERR:" not in log,
              f"send: log {log!r}")

        # The command line as the program's parameters are defined, typed
        # into a batch file so that it reaches the program as it stands: a
        # backslash before a closing quote is a byte of the parameter.
        with open(os.path.join(work, "split.bat"), "wb") as f:
            f.write(b'@vendrix-send.exe "C:\\DANE\\" x\r\n')
        code, out = run_program([wine, "cmd", "/c", "split.bat"], dict(env, VENDRIX_HEADLESS="1"),
                                LIMIT_S, work)
        check(code is not None, "command line: still running")
        log = read(os.path.join(work, "log.txt"))
        check(cp1250("Linia poleceń: C:\\DANE\\ x   \r\n") in log, f"command line: log {log!r}")

        # Ctrl+C mid-receive: the transfer ends at its next step, what
        # arrived is saved, the old data file kept, and the log says why.
        old = read(os.path.join(work, "dane.txt"))
        col = Collector(sim, ["--generate", "300", "--late", "20"])
        collectors.append(col)
        prefix.map(col.slave)
        code, out = interrupted(wine, dict(env, VENDRIX_HEADLESS="1"), receiver, ["dane.txt,7"], work)
        log = read(os.path.join(work, "log.txt"))
        check(code == 7, f"interrupt: exit {code}\n{out!r}")
        check(cp1250("ERR: Transmisja przerwana.\r\n") in log and b"Transmisja OK" not in log,
              f"interrupt: log {log!r}")
        last = log.split(b"\r\n")[-2]
        check(last.startswith(cp1250("INFO: Poprzedni plik danych zachowano jako ")) and
              last.endswith(b"\\dane.txt.bak"), f"interrupt: log {log!r}")
        check(read(os.path.join(work, "dane.txt.bak")) == old, "interrupt: the old data file was not kept")
        check(read(os.path.join(work, "dane.txt")).count(b"\r\n") < 300, "interrupt: every record arrived")

        # The same from a batch file in a terminal, Ctrl+C typed into wine's
        # console: what arrived is saved whole, the log ends with it, and no
        # temporary file is left.
        old = b"old\r\n"
        with open(os.path.join(work, "dane.txt"), "wb") as f:
            f.write(old)
        col = Collector(sim, ["--generate", "3000", "--late", "5"])
        collectors.append(col)
        prefix.map(col.slave)
        out = batch_interrupted(wine, dict(env, VENDRIX_HEADLESS="1"), "vendrix.exe", ["dane.txt,7"], work)
        check(out is not None, "batch interrupt: the program did not end")
        log = read(os.path.join(work, "log.txt"))
        saved = read(os.path.join(work, "dane.txt")).count(b"\r\n")
        check(cp1250("ERR: Transmisja przerwana.\r\n") in log and b"Transmisja OK" not in log,
              f"batch interrupt: log {log!r}")
        check(log.endswith(b"\\dane.txt.bak\r\n") and cp1250(f"INFO: Zapisano {saved} rekordów w ") in log,
              f"batch interrupt: log {log!r}")
        check(0 < saved < 3000 and read(os.path.join(work, "dane.txt")).endswith(b"\r\n"),
              "batch interrupt: dane.txt")
        check(read(os.path.join(work, "dane.txt.bak")) == old, "batch interrupt: the old data file was not kept")
        check(not [n for n in os.listdir(work) if ".tmp" in n], f"batch interrupt: left {os.listdir(work)}")

        # A base saved as UTF-8 without a mark (today's Notepad): the
        # collector gets Windows-1250, "?" for a letter without a form there,
        # and the log counts the records that held one.
        with open(os.path.join(work, "utf8.txt"), "wb") as f:
            f.write("1,Łódź;Żółć\r\n2,Жук\r\n".encode("utf-8"))
        utf8_store = os.path.join(work, "utf8_stored.txt")
        col = Collector(sim, ["--store", utf8_store])
        collectors.append(col)
        prefix.map(col.slave)
        code, out = run(wine, dict(env, VENDRIX_HEADLESS="1"), sender, ["utf8.txt,7"], work)
        counts, text = col.summary()
        log = read(os.path.join(work, "log.txt"))
        check(code == 0, f"UTF-8 base: exit {code}\n{out!r}\n{text}")
        check(read(utf8_store) == cp1250("1,Łódź;Żółć\r\n2,???\r\n"), f"UTF-8 base: stored {read(utf8_store)!r}")
        check(cp1250('INFO: Znaki bez odpowiednika w Windows-1250 zastąpiono "?". Rekordów z nimi: 1\r\n') in log,
              f"UTF-8 base: log {log!r}")

        # A port that does not open: exit code 4, and the log says why. On
        # the console alone the program ends by itself.
        prefix.map(os.path.join(work, "no-such-tty"))
        code, out = run(wine, dict(env, VENDRIX_HEADLESS="1"), receiver, ["dane.txt,7"], work)
        log = read(os.path.join(work, "log.txt"))
        check(code == 4, f"unopened port: exit {code}\n{out!r}")
        check(cp1250("ERR: Błąd otwarcia portu.\r\nINFO: COM7: nie ma takiego urządzenia\r\n") in log,
              f"unopened port: log {log!r}")
        # A batch file waits for the program, reads its exit code and
        # redirects its echo, though the program has no console of its own.
        with open(os.path.join(work, "script.bat"), "wb") as f:
            f.write(b"@echo off\r\n"
                    b"vendrix.exe --version >version.txt\r\n"
                    b"echo code %errorlevel% >codes.txt\r\n"
                    b"vendrix.exe dane.txt,7 >echo.txt\r\n"
                    b"echo code %errorlevel% >>codes.txt\r\n"
                    b"if errorlevel 1 echo failed >>codes.txt\r\n")
        code, out = run_program([wine, "cmd", "/c", "script.bat"], dict(env, VENDRIX_HEADLESS="1"),
                                LIMIT_S, work)
        check(code is not None, "batch file: still running")
        codes = read(os.path.join(work, "codes.txt")).split()
        check(codes == [b"code", b"0", b"code", b"4", b"failed"], f"batch file: {codes!r}")
        check(read(os.path.join(work, "version.txt")) == b"vendrix 2.0.0.63\r\n",
              f"batch file: version.txt {read(os.path.join(work, 'version.txt'))!r}")
        echo = read(os.path.join(work, "echo.txt"))
        check(b"ERR: Blad otwarcia portu.\r\n" in echo, f"batch file: echo.txt {echo!r}")

        # A data file made read-only (attrib +r) stays as it is: the
        # permission text before the port is opened, exit code 5.
        with open(os.path.join(work, "tylko.txt"), "wb") as f:
            f.write(b"kept\r\n")
        run_program([wine, "cmd", "/c", "attrib", "+r", "tylko.txt"], env, LIMIT_S, work)
        code, out = run(wine, dict(env, VENDRIX_HEADLESS="1"), receiver, ["tylko.txt,7"], work)
        log = read(os.path.join(work, "log.txt"))
        check(code == 5, f"read-only data file: exit {code}\n{out!r}")
        check(cp1250("ERR: Nie można zapisać pliku danych z kolektora!\r\nINFO: ") in log and
              cp1250("tylko.txt: brak uprawnień\r\n") in log, f"read-only data file: log {log!r}")
        check(read(os.path.join(work, "tylko.txt")) == b"kept\r\n", "read-only data file: replaced")
        check(b"Blad otwarcia portu" not in out, f"read-only data file: the port was tried\n{out!r}")

        # A log another program holds open without sharing: the receive is
        # saved all the same, the log's failure says why, and the exit code
        # tells it apart from a failed transfer.
        col = Collector(sim, ["--generate", "5"])
        collectors.append(col)
        prefix.map(col.slave)
        holder = subprocess.Popen([wine, hold_file, "log.txt"], cwd=work, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            held = holder.stdout.readline()
            check(held.strip() == b"held", f"held log: hold_file printed {held!r}")
            code, out = run(wine, dict(env, VENDRIX_HEADLESS="1"), receiver, ["held.txt,7"], work)
        finally:
            holder.stdin.close()
            holder.wait(timeout=LIMIT_S)
        check(code == 6, f"held log: exit {code}\n{out!r}")
        check(b"plik jest uzywany przez inny program" in out, f"held log: {out!r}")
        check(read(os.path.join(work, "held.txt")).count(b"\r\n") == 5, "held log: the records were not saved")

        # With its window the program stays for the operator after the error.
        if env.get("DISPLAY"):
            os.remove(os.path.join(work, "log.txt"))
            check(stays_open(wine, env, receiver, ["dane.txt,7"], work,
                             os.path.join(work, "log.txt"), cp1250("ERR: Błąd otwarcia portu.")),
                  "unopened port: the window did not stay open")
        else:
            print("note: no DISPLAY; the window face was not tried")
    except Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    finally:
        for col in collectors:
            col.stop()
        prefix.restore()
        shutil.rmtree(work, ignore_errors=True)
    print("vendrix.exe: --version, /?, receive, send, a command line, Ctrl+C (alone and in a batch file), "
          "a UTF-8 base and a failed opening as expected")


if __name__ == "__main__":
    main()
