"""Hosts that are hosts, on one machine: each host a network namespace with a mount
namespace of its own and a private /tmp (a tmpfs), joined to the others by a bridge that
lives in a namespace of its own, so that nothing of this machine's own network is touched
and traffic goes only between these hosts. Needs root.

Every namespace's name starts with the tag `t01t<pid>-`, the creating process's id: a run
killed before it could tear its hosts down (a test timed out and killed) leaves names that
the next run recognises as stale and removes."""

import json
import os
import re
import shlex
import signal
import subprocess
import time

PREFIX = "t01t"
SUBNET = "10.231.7"
BRIDGE = "br0"
# The tmpfs of each host's /tmp: room for a job's pieces and parts, at most.
TMP_SIZE = "1g"


def quiet(argv, check=True, **options):
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60, **options)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {result.stderr.decode(errors='replace').strip()}")
    return result


def usable():
    """Why hosts cannot be made here, or None."""
    if os.geteuid() != 0:
        return "not root"
    for tool in ("ip", "nsenter", "unshare", "mount"):
        if quiet(["sh", "-c", f"command -v {tool}"], check=False).returncode != 0:
            return f"no {tool}"
    probe = f"{PREFIX}probe{os.getpid()}"
    made = quiet(["ip", "netns", "add", probe], check=False)
    if made.returncode != 0:
        return "cannot make network namespaces: " + made.stderr.decode(errors="replace").strip()
    quiet(["ip", "netns", "del", probe], check=False)
    return None


def namespace_pids(namespace):
    result = quiet(["ip", "netns", "pids", namespace], check=False)
    return [int(pid) for pid in result.stdout.split()]


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def remove_namespace(namespace):
    for _ in range(50):
        pids = namespace_pids(namespace)
        if not pids:
            break
        kill_all(pids)
        time.sleep(0.1)
    quiet(["ip", "netns", "del", namespace], check=False)


def sweep_stale():
    """Removes the namespaces of runs whose process is gone."""
    listed = quiet(["ip", "netns", "list"], check=False).stdout.decode().split("\n")
    for line in listed:
        name = line.split(" ")[0]
        match = re.match(rf"{PREFIX}(\d+)-", name)
        if match and not os.path.exists(f"/proc/{match.group(1)}"):
            remove_namespace(name)


def kept_under_tmp(paths):
    """The top directories under /tmp that hold any of PATHS, each once."""
    kept = []
    for path in paths:
        if not path:
            continue
        parts = os.path.realpath(path).split(os.sep)
        if len(parts) > 2 and parts[1] == "tmp":
            top = os.sep.join(parts[:3])
            if top not in kept:
                kept.append(top)
    return kept


def host_mounts(kept):
    """The shell commands that give a new mount namespace its own /tmp, with each of KEPT
    moved into it: held on a private tmpfs over /mnt while /tmp is replaced, then moved."""
    steps = []
    if kept:
        steps.append("mount -t tmpfs tmpfs /mnt")
        for number, path in enumerate(kept):
            steps += [f"mkdir /mnt/{number}", f"mount --bind {shlex.quote(path)} /mnt/{number}"]
    steps.append(f"mount -t tmpfs -o size={TMP_SIZE},mode=1777 tmpfs /tmp")
    for number, path in enumerate(kept):
        steps += [f"mkdir -p {shlex.quote(path)}",
                  f"mount --move /mnt/{number} {shlex.quote(path)}"]
    if kept:
        steps.append("umount /mnt")
    steps.append("touch /tmp/.host-ready")
    return " && ".join(steps)


class Network:
    """Hosts by name, numbered in order from SUBNET.1."""

    def __init__(self, names, visible=()):
        self.tag = f"{PREFIX}{os.getpid()}-"
        # The directories under /tmp that every host must still see through its own /tmp
        # (a checkout and its build tree made there): each is moved into the host's tmpfs
        # at its own path, and left out of what the host's /tmp is said to hold.
        self.kept = kept_under_tmp(visible)
        self.hub = self.tag + "hub"
        self.names = list(names)
        self.holders = {}
        self.made = []
        self.delayed = {}

    def namespace(self, name):
        return self.tag + name

    def address(self, name):
        return f"{SUBNET}.{self.names.index(name) + 1}"

    def link(self, name):
        return f"h{self.names.index(name) + 1}"

    def start(self):
        sweep_stale()
        try:
            self.make(self.hub)
            quiet(["ip", "-n", self.hub, "link", "add", BRIDGE, "type", "bridge"])
            quiet(["ip", "-n", self.hub, "link", "set", BRIDGE, "up"])
            for name in self.names:
                self.make_host(name)
        except BaseException:
            self.close()
            raise

    def make(self, namespace):
        quiet(["ip", "netns", "add", namespace])
        self.made.append(namespace)
        quiet(["ip", "-n", namespace, "link", "set", "lo", "up"])

    def make_host(self, name):
        namespace = self.namespace(name)
        self.make(namespace)
        link = self.link(name)
        quiet(["ip", "-n", self.hub, "link", "add", link, "type", "veth", "peer", "name",
               "eth0", "netns", namespace])
        quiet(["ip", "-n", self.hub, "link", "set", link, "master", BRIDGE, "up"])
        quiet(["ip", "-n", namespace, "addr", "add", f"{self.address(name)}/24", "dev", "eth0"])
        quiet(["ip", "-n", namespace, "link", "set", "eth0", "up"])
        # The host's mount namespace, kept by a process that only waits; every command of
        # the host joins it, and its /tmp goes with it.
        holder = subprocess.Popen(
            ["ip", "netns", "exec", namespace, "unshare", "--mount", "--propagation",
             "private", "sh", "-c", host_mounts(self.kept) + " && exec sleep infinity"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.holders[name] = holder
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.run_quiet(name, ["test", "-e", "/tmp/.host-ready"]).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError(f"host {name} did not start")

    def enter(self, name, argv):
        return ["nsenter", "-t", str(self.holders[name].pid), "-m", "-n", *argv]

    def start_process(self, name, argv, env=None, **options):
        """A process on the host, in a session of its own."""
        options.setdefault("stdin", subprocess.DEVNULL)
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        return subprocess.Popen(self.enter(name, argv), env=env, start_new_session=True,
                                **options)

    def run_quiet(self, name, argv, data=None, timeout=60, env=None):
        return subprocess.run(self.enter(name, argv), input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, env=env,
                              stdin=None if data is not None else subprocess.DEVNULL)

    def put(self, name, path, data):
        result = self.run_quiet(name, ["sh", "-c", 'mkdir -p "$(dirname "$1")" && cat > "$1"',
                                       "put", path], data=data)
        if result.returncode != 0:
            raise RuntimeError(f"cannot write {path} on {name}: {result.stderr!r}")

    def tmp_entries(self, name, pattern):
        """What the host's /tmp holds whose name matches the shell pattern."""
        pruned = []
        for path in self.kept:
            pruned += ["-path", path, "-prune", "-o"]
        found = self.run_quiet(name, ["find", "/tmp", "-xdev", "-mindepth", "1", *pruned,
                                      "-name", pattern, "-print"])
        return found.stdout.decode(errors="replace").split()

    def processes(self, name):
        """(pid, command line) of every process on the host but its holder."""
        holder = self.holders[name].pid
        seen = []
        for pid in namespace_pids(self.namespace(name)):
            if pid == holder:
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    seen.append((pid, cmdline.read().split(b"\0")))
            except OSError:
                pass
        return seen

    def kill_processes(self, name):
        """The host stops, as a machine that loses power: every process at once."""
        for _ in range(50):
            pids = [pid for pid, _ in self.processes(name)]
            if not pids:
                return
            kill_all(pids)
            time.sleep(0.1)

    def sent_bytes(self):
        """Bytes each host has sent into the bridge so far."""
        shown = json.loads(quiet(["ip", "-n", self.hub, "-s", "-j", "link", "show"]).stdout)
        counted = {}
        for link in shown:
            for name in self.names:
                if link["ifname"] == self.link(name):
                    counted[name] = link["stats64"]["rx"]["bytes"]
        return counted

    def cut(self, name):
        """The host drops every packet in and out, as a machine whose network failed."""
        rules = ("table inet tree01cut {\n"
                 " chain in { type filter hook input priority 0; policy drop; }\n"
                 " chain out { type filter hook output priority 0; policy drop; }\n}\n")
        result = self.run_quiet(name, ["nft", "-f", "-"], data=rules.encode())
        if result.returncode != 0:
            raise RuntimeError(f"nft: {result.stderr!r}")

    def mend(self, name):
        self.run_quiet(name, ["nft", "delete", "table", "inet", "tree01cut"])

    def delay(self, name, milliseconds, workdir):
        """Every packet to and from the host goes through vde's wirefilter, delayed: the
        host's link moves to a bridge of its own with a tap that a vde switch holds; the
        wirefilter joins that switch to a second tap on the main bridge."""
        link = self.link(name)
        near, far, side = f"{link}a", f"{link}b", f"{link}br"
        hub = ["ip", "-n", self.hub]
        quiet([*hub, "link", "add", side, "type", "bridge"])
        for tap in (near, far):
            quiet([*hub, "tuntap", "add", "dev", tap, "mode", "tap"])
        quiet([*hub, "link", "set", link, "nomaster"])
        quiet([*hub, "link", "set", link, "master", side])
        quiet([*hub, "link", "set", near, "master", side])
        quiet([*hub, "link", "set", far, "master", BRIDGE])
        for device in (side, near, far):
            quiet([*hub, "link", "set", device, "up"])
        socket_dir = os.path.join(workdir, f"vde-{name}")
        inside = ["ip", "netns", "exec", self.hub]
        with open(os.path.join(workdir, f"vde-{name}.log"), "wb") as log:
            subprocess.run([*inside, "vde_switch", "--daemon", "--hub", "--tap", near,
                            "--sock", socket_dir], stdin=subprocess.DEVNULL, stdout=log,
                           stderr=log, timeout=30, check=True)
            subprocess.run([*inside, "setsid", "-f", "sh", "-c",
                            f"sleep infinity | wirefilter -v {socket_dir}:tap://{far} "
                            f"-d {milliseconds}"], stdin=subprocess.DEVNULL, stdout=log,
                           stderr=log, timeout=30)
        self.delayed[name] = (side, near, far)

    def undelay(self, name):
        side, near, far = self.delayed.pop(name)
        hub = ["ip", "-n", self.hub]
        for pid in namespace_pids(self.hub):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    text = cmdline.read()
            except OSError:
                continue
            if b"wirefilter" in text or b"vde_switch" in text or b"sleep" in text:
                kill_all([pid])
        quiet([*hub, "link", "set", self.link(name), "nomaster"], check=False)
        quiet([*hub, "link", "set", self.link(name), "master", BRIDGE], check=False)
        for device in (near, far, side):
            quiet([*hub, "link", "del", device], check=False)

    def close(self):
        for holder in self.holders.values():
            if holder.poll() is None:
                holder.kill()
            holder.wait()
        for namespace in reversed(self.made):
            remove_namespace(namespace)
        self.made = []
