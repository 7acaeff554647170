#!/usr/bin/env python3
"""The Windows installer and zip under wine, as a user meets them.

    installer_test.py WINE SETUP_EXE ZIP COLLECTOR_SIM SAMPLE_INI

In a wine prefix of its own (it registers a COM port, which wine's device
manager reads only when it starts): a silent install into the user's
programs folder, the installed vendrix.exe's --version and --ports, a
receive from collector-sim on COM14 that writes its log where the
changed maltor.ini says, an upgrade that keeps the changed maltor.ini, a
silent uninstall that keeps it too, and an install and uninstall that
leave nothing. The zip must hold the same programs. Without COLLECTOR_SIM
the test is skipped (exit 77).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from program_e2e import Collector, Failure, check, generated, read
from wine_prefix import Prefix, run_program, wine_env

LIMIT_S = 120
SKIP = 77
RECORDS = 25
VERSION = "2.0.0.63"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vendrix"
PROGRAM_FILES = ["maltor.ini.sample", "uninstall.exe", "vendrix-send.exe", "vendrix.exe"]


class Wine:
    def __init__(self, wine, env):
        self.wine, self.env = wine, env

    def run(self, args, cwd=None, **extra):
        code, out = run_program([self.wine] + args, dict(self.env, **extra), LIMIT_S, cwd)
        if code is None:
            raise Failure(f"{args} still running after {LIMIT_S} s")
        return code, out.decode("latin-1")

    def user_dir(self, *parts):
        """A path under the prefix's one user profile."""
        users = [u for u in glob.glob(os.path.join(self.env["WINEPREFIX"], "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        check(len(users) == 1, f"user profiles of the prefix: {users}")
        return os.path.join(users[0], *parts)

    def uninstall_entry(self):
        code, out = self.run(["reg", "query", UNINSTALL_KEY])
        return out if code == 0 else None


def shortcut_start_in(path):
    """The folder a shell link (.lnk) starts its program in, or None."""
    data = read(path)
    flags = int.from_bytes(data[20:24], "little")
    at = 76  # after the header
    if flags & 0x1:  # a target ID list: its size, then itself
        at += 2 + int.from_bytes(data[at:at + 2], "little")
    if flags & 0x2:  # link info, its size included
        at += int.from_bytes(data[at:at + 4], "little")
    wide = flags & 0x80
    for bit in (0x4, 0x8, 0x10):  # name, relative path, working directory
        if not flags & bit:
            continue
        count = int.from_bytes(data[at:at + 2], "little")
        text = data[at + 2:at + 2 + count * (2 if wide else 1)]
        at += 2 + len(text)
        if bit == 0x10:
            return text.decode("utf-16-le" if wide else "latin-1").rstrip("\0")
    return None


def wait_gone(path, what):
    """The uninstaller runs on from a copy of itself after its first
    process has ended: wait for what it removes last."""
    deadline = time.monotonic() + LIMIT_S
    while os.path.exists(path):
        check(time.monotonic() < deadline, f"{what}: {path} still there after {LIMIT_S} s")
        time.sleep(0.1)


def install(wine, setup, install_dir):
    code, out = wine.run([setup, "/S"])
    check(code == 0, f"silent install: exit {code} {out}")
    present = sorted(os.listdir(install_dir))
    for name in PROGRAM_FILES + ["maltor.ini"]:
        check(name in present, f"install: {name} missing from {present}")


def uninstall(wine, install_dir):
    code, out = wine.run([os.path.join(install_dir, "uninstall.exe"), "/S"])
    check(code == 0, f"silent uninstall: exit {code} {out}")
    wait_gone(os.path.join(install_dir, "uninstall.exe"), "uninstall")


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    wine_path, setup, zip_path, sim, sample = sys.argv[1:]
    if not sim or not os.access(sim, os.X_OK):
        print(f"skipped: no collector-sim at {sim!r}")
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="vendrix-installer-")
    link = os.path.join(work, "ttyCOLLECTOR")
    env = wine_env()
    env.pop("WINEPREFIX", None)  # a prefix of its own
    prefix = Prefix(wine_path, env, [], LIMIT_S)
    wine = Wine(wine_path, env)
    collector = None
    try:
        # COM14 as wine's own configuration names a port: a device the
        # system lists, not only a name that opens. The collector's link is
        # there before wine's device manager looks at it.
        collector = Collector(sim, ["--generate", str(RECORDS), "--link", link, "--idle-timeout", "300"])
        code, out = wine.run(["reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM14",
                              "/t", "REG_SZ", "/d", link, "/f"])
        check(code == 0, f"reg add: {out}")
        subprocess.run(["wineserver", "-k"], env=env, check=False, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        install_dir = wine.user_dir("AppData", "Local", "Programs", "vendrix")
        shortcut = wine.user_dir("AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                 "Programs", "Vendrix.lnk")
        install(wine, setup, install_dir)
        check(read(os.path.join(install_dir, "maltor.ini")) == read(sample),
              "install: maltor.ini is not the sample")
        check(os.path.exists(shortcut), "install: no Start-menu shortcut")
        # Started from the menu, the program works in the user's Documents:
        # its dialogs open there and its log is written there.
        documents = wine.user_dir("Documents")
        profile = os.path.basename(os.path.dirname(documents))
        start_in = shortcut_start_in(shortcut)
        check(start_in is not None and start_in.lower() == f"c:\\users\\{profile}\\documents".lower(),
              f"install: the shortcut starts in {start_in!r}")
        entry = wine.uninstall_entry()
        check(entry is not None and "DisplayName" in entry and VERSION in entry
              and "uninstall.exe" in entry, f"install: uninstall entry {entry!r}")
        with zipfile.ZipFile(zip_path) as z:
            top = f"vendrix-{VERSION}/"
            check(sorted(z.namelist()) == sorted([top] + [top + n for n in
                                                          ["README.md", "maltor.ini.sample",
                                                           "vendrix-send.exe", "vendrix.exe"]]),
                  f"zip: {z.namelist()}")
            check(z.read(top + "vendrix.exe") == read(os.path.join(install_dir, "vendrix.exe")),
                  "zip: another vendrix.exe than the installer's")

        exe = os.path.join(install_dir, "vendrix.exe")
        code, out = wine.run([exe, "--version"], cwd=work)
        check(code == 0 and out.strip() == f"vendrix {VERSION}", f"--version: exit {code}, {out!r}")
        code, out = wine.run([exe, "--ports"], cwd=work)
        check(code == 0 and "\nCOM14 " in out, f"--ports: exit {code}, {out!r}")

        # As the menu starts it: the start-up lines land in Documents.
        code, out = wine.run([exe], cwd=documents, VENDRIX_HEADLESS="1")
        check(code == 0 and os.path.exists(os.path.join(documents, "log.txt")),
              f"from the menu: exit {code}, {out!r}, Documents holds {os.listdir(documents)}")
        os.remove(os.path.join(documents, "log.txt"))

        # The log's name comes from the installed maltor.ini, so the change
        # shows in what the receive writes.
        ini = os.path.join(install_dir, "maltor.ini")
        settings = read(ini)
        check(b"Log=.\\log.txt\r\n" in settings, "maltor.ini holds no Log=.\\log.txt")
        settings = settings.replace(b"Log=.\\log.txt\r\n", b"Log=.\\odbior.txt\r\n")
        with open(ini, "wb") as f:
            f.write(settings)
        code, out = wine.run([exe, "dane.txt,14"], cwd=work, VENDRIX_HEADLESS="1")
        counts, text = collector.summary()
        check(code == 0, f"receive: exit {code}\n{out}\n{text}")
        expected = "".join(generated(n) + "\r\n" for n in range(1, RECORDS + 1)).encode()
        check(read(os.path.join(work, "dane.txt")) == expected, "receive: dane.txt differs")
        check(counts.get("records_delivered") == str(RECORDS), f"receive: collector: {text}")
        check(b"VENDRIX.EXE,dane.txt,14,5 (9600)\r\n" in read(os.path.join(work, "odbior.txt")),
              "receive: odbior.txt is not the log")

        # An upgrade keeps the user's settings.
        install(wine, setup, install_dir)
        check(read(ini) == settings, "upgrade: maltor.ini replaced")

        uninstall(wine, install_dir)
        check(sorted(os.listdir(install_dir)) == ["maltor.ini"],
              f"uninstall: left {os.listdir(install_dir)}")
        check(read(ini) == settings, "uninstall: the changed maltor.ini is not kept")
        check(not os.path.exists(shortcut), "uninstall: the shortcut is still there")
        check(wine.uninstall_entry() is None, "uninstall: the uninstall entry is still there")

        # Settings never changed go with the program: nothing is left.
        os.remove(ini)
        install(wine, setup, install_dir)
        uninstall(wine, install_dir)
        wait_gone(install_dir, "uninstall of an unchanged install")
    except Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    finally:
        if collector:
            collector.stop()
        prefix.restore()
        shutil.rmtree(work, ignore_errors=True)
    print("installer: install, run, receive, upgrade and uninstall as expected")


if __name__ == "__main__":
    main()
