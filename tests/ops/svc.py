"""Starts and stops Nookery the way its systemd unit says, where systemd is not PID 1 (tests only).

The unit files in deploy/ are read as they are, with /opt/nookery replaced by the test's install
prefix. Honoured: WorkingDirectory, ExecStart, Environment (with %i), User and Group (an account
missing here runs as nobody/nogroup, which owns what the README gives to nookery), UMask,
NoNewPrivileges, MemoryDenyWriteExecute (the kernel's PR_SET_MDWE), LimitNOFILE (up to the hard
limit of this machine), and a clean
environment, and drop-ins from <state>/system/<unit file>.d/*.conf. The rest (namespaces, system
call filters) is left to `systemd-analyze verify`.

Command line, for the README's `systemctl` lines (NOOKERY_OPS_PREFIX and NOOKERY_OPS_STATE set):
    svc.py start|stop|restart|enable [--now]|daemon-reload UNIT...
"""
import ctypes
import grp
import os
import pwd
import resource
import shlex
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
DEPLOY = os.path.join(ROOT, "deploy")
# The README's account for the service; where it does not exist, nobody stands in for it.
STAND_IN = {"nookery": ("nobody", "nogroup")}

PR_SET_NO_NEW_PRIVS = 38
PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN = 65, 1


def unit_path(name):
    """'nookery', 'nookery.service' or 'nookery@8081' → (unit file, instance)."""
    base = name[: -len(".service")] if name.endswith(".service") else name
    if "@" in base:
        template, instance = base.split("@", 1)
        return os.path.join(DEPLOY, f"{template}@.service"), instance
    return os.path.join(DEPLOY, f"{base}.service"), ""


def parse_unit(path, instance, prefix, dropins=None):
    """{(section, key): [values]} with the prefix and the instance filled in; the *.conf files of
    the drop-in directory (what `systemctl edit` writes) are read after the unit, in name order."""
    out = {}
    section = None
    texts = [path]
    if dropins and os.path.isdir(dropins):
        texts += [os.path.join(dropins, n) for n in sorted(os.listdir(dropins)) if n.endswith(".conf")]
    text = ""
    for name in texts:
        with open(name) as f:
            text += f.read().replace("/opt/nookery", prefix) + "\n"
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        key, _, value = line.partition("=")
        out.setdefault((section, key.strip()), []).append(value.strip().replace("%i", instance))
    return out


def user_ids(unit):
    user = unit.get(("Service", "User"), ["root"])[-1]
    group = unit.get(("Service", "Group"), [user])[-1]
    try:
        return pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid
    except KeyError:
        u, g = STAND_IN[user]
        return pwd.getpwnam(u).pw_uid, grp.getgrnam(g).gr_gid


def account(name):
    """The uid and gid a README account name stands for here."""
    try:
        return pwd.getpwnam(name).pw_uid, pwd.getpwnam(name).pw_gid
    except KeyError:
        u, g = STAND_IN[name]
        return pwd.getpwnam(u).pw_uid, grp.getgrnam(g).gr_gid


def yes(unit, key):
    return unit.get(("Service", key), ["no"])[-1].lower() in ("yes", "true", "1", "on")


class Service:
    def __init__(self, name, prefix, state):
        self.name = name.removesuffix(".service")
        self.prefix = prefix
        self.state = state
        self.path, self.instance = unit_path(self.name)
        # Drop-ins as under /etc/systemd/system/<unit file>.d/.
        dropins = os.path.join(state, "system", os.path.basename(self.path) + ".d")
        self.unit = parse_unit(self.path, self.instance, prefix, dropins)
        self.pidfile = os.path.join(state, self.name + ".pid")
        self.log = os.path.join(state, self.name + ".log")

    @property
    def argv(self):
        return shlex.split(self.unit[("Service", "ExecStart")][-1])

    @property
    def cwd(self):
        return self.unit[("Service", "WorkingDirectory")][-1]

    def environment(self):
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
        for value in self.unit.get(("Service", "Environment"), []):
            for pair in shlex.split(value):
                k, _, v = pair.partition("=")
                env[k] = v
        return env

    def config_path(self):
        argv = self.argv
        return argv[argv.index("-config") + 1] if "-config" in argv else os.path.join(self.cwd, "../../.env")

    def port(self):
        """The port it will listen on; None when the configuration does not tell one."""
        text = self.environment().get("APP_PORT")
        if not text:
            out = subprocess.run([os.path.join(self.prefix, "bin", "nookery-admin"), "-config", self.config_path(),
                                  "setting", "APP_PORT"], capture_output=True, text=True)
            text = out.stdout.strip() if out.returncode == 0 else ""
        return int(text) if text.isdigit() else None

    def pid(self):
        try:
            with open(self.pidfile) as f:
                pid = int(f.read())
        except (FileNotFoundError, ValueError):
            return None
        return pid if alive(pid) else None

    def _prepare(self):
        unit = self.unit
        uid, gid = user_ids(unit)
        umask = int(unit.get(("Service", "UMask"), ["0022"])[-1], 8)
        nofile = unit.get(("Service", "LimitNOFILE"), [None])[-1]
        nnp, mdwe = yes(unit, "NoNewPrivileges"), yes(unit, "MemoryDenyWriteExecute")

        def child():
            libc = ctypes.CDLL(None, use_errno=True)
            os.setsid()
            os.umask(umask)
            if nofile:
                # Without CAP_SYS_RESOURCE (as in a container) the hard limit here is the ceiling.
                hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
                want = int(nofile) if hard == resource.RLIM_INFINITY else min(int(nofile), hard)
                resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
            if nnp and libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
                raise OSError(ctypes.get_errno(), "PR_SET_NO_NEW_PRIVS")
            if mdwe and libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
                raise OSError(ctypes.get_errno(), "PR_SET_MDWE")
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)

        return child

    def start(self, timeout=60):
        if self.pid():
            return
        os.makedirs(self.state, exist_ok=True)
        port = self.port()
        log = open(self.log, "ab")
        proc = subprocess.Popen(self.argv, cwd=self.cwd, env=self.environment(), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, preexec_fn=self._prepare())
        log.close()
        with open(self.pidfile, "w") as f:
            f.write(str(proc.pid))
        deadline = time.time() + timeout
        while time.time() < deadline:
            if proc.poll() is not None:
                raise RuntimeError(f"{self.name} exited with {proc.returncode}: {self.read_log()}")
            if port is None:  # it cannot start; wait for it to say why
                time.sleep(0.05)
                continue
            if listens(proc.pid, port):
                return
            time.sleep(0.05)
        raise RuntimeError(f"{self.name} is not listening on {port}: {self.read_log()}")

    def stop(self, timeout=30):
        pid = self.pid()
        if pid:
            os.kill(pid, signal.SIGTERM)
            deadline = time.time() + timeout
            while alive(pid) and time.time() < deadline:
                reap(pid)
                time.sleep(0.05)
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
                while alive(pid):
                    reap(pid)
                    time.sleep(0.05)
        if os.path.exists(self.pidfile):
            os.remove(self.pidfile)

    def read_log(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode(errors="replace")
        except FileNotFoundError:
            return ""


def listens(pid, port):
    """Whether the process itself holds a listening TCP socket on the port (not just anyone)."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        with open(f"/proc/{pid}/net/tcp") as f:
            rows = [line.split() for line in f.readlines()[1:]]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return any(r[3] == "0A" and int(r[1].split(":")[1], 16) == port and r[9] in inodes for r in rows)


def reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def alive(pid):
    """True while the process runs; a zombie counts as ended (PID 1 here may never reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def main(argv):
    prefix, state = os.environ["NOOKERY_OPS_PREFIX"], os.environ["NOOKERY_OPS_STATE"]
    if not argv:
        sys.exit("usage: svc.py start|stop|restart|enable [--now]|daemon-reload UNIT...")
    verb, names = argv[0], [a for a in argv[1:] if not a.startswith("-")]
    if verb in ("daemon-reload",) or (verb in ("enable", "disable") and "--now" not in argv):
        return 0
    for name in names:
        svc = Service(name, prefix, state)
        if verb in ("stop", "restart") or (verb == "disable"):
            svc.stop()
        if verb in ("start", "restart") or (verb == "enable"):
            svc.start()
        if verb not in ("start", "stop", "restart", "enable", "disable"):
            sys.exit(f"svc.py: {verb} is not understood")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
