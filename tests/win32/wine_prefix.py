"""What the scripts that run Windows test programs under wine share.

    wine_env()     the environment, wine's debug output and the .NET and
                   HTML engines' installers off
    Prefix         the wine prefix ($WINEPREFIX, or a throw-away one), some
                   of its COM ports linked to a device, old links put back
    run_program()  a program's exit code and console output, killed after a
                   time limit
"""
import os
import shutil
import subprocess
import tempfile

DEVNULL = subprocess.DEVNULL


def wine_env(**extra):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env.update(extra)
    return env


class Prefix:
    """The ports (e.g. "com7") of env's prefix, linked to a device by map()
    and put back as they were by restore(); a prefix made here is removed."""

    def __init__(self, wine, env, ports, limit_s):
        self.env = env
        self.own = None
        if not env.get("WINEPREFIX"):
            self.own = tempfile.mkdtemp(prefix="vendrix-wine-")
            env["WINEPREFIX"] = self.own
            # The profile's folders (Documents, Desktop...) lead to $HOME: a
            # home of its own keeps what the programs write there out of the
            # user's.
            env["HOME"] = os.path.join(self.own, "home")
            os.makedirs(env["HOME"])
        dosdevices = os.path.join(env["WINEPREFIX"], "dosdevices")
        if not os.path.isdir(dosdevices):
            # wine's daemons keep the streams they start with: give them none of ours.
            subprocess.run([wine, "wineboot", "-i"], env=env, check=True, stdin=DEVNULL,
                           stdout=DEVNULL, stderr=DEVNULL, timeout=limit_s)
        self.links = [os.path.join(dosdevices, port) for port in ports]
        self.saved = {link: os.readlink(link) for link in self.links if os.path.islink(link)}

    def map(self, device):
        for link in self.links:
            if os.path.islink(link):
                os.unlink(link)
            os.symlink(device, link)

    def restore(self):
        for link in self.links:
            if os.path.islink(link):
                os.unlink(link)
            if link in self.saved:
                os.symlink(self.saved[link], link)
        if self.own:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False, stdin=DEVNULL,
                           stdout=DEVNULL, stderr=DEVNULL)
            shutil.rmtree(self.own, ignore_errors=True)


def run_program(command, env, limit_s, cwd=None):
    """(exit code, console output) of command, the code None when it was
    still running after limit_s and was killed. The output goes through a
    file: a wine daemon the program starts would hold a pipe open long
    after it ended."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(command, env=env, cwd=cwd, start_new_session=True,
                                stdin=DEVNULL, stdout=out, stderr=out)
        try:
            code = proc.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()
            code = None
        out.seek(0)
        return code, out.read()
