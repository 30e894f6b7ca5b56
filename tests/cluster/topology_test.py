#!/usr/bin/env python3
"""tree01-sort-cluster on hosts that share no file system: a scheduler and driver host,
three worker hosts and a storage host serving the inputs with nginx, each a network
namespace with its own mount namespace and private /tmp, joined by a bridge. The inputs
are read over HTTP with range requests; the output is checked against `LC_ALL=C sort -u`,
with a worker host killed while it sorts and while it merges, a worker host cut off by
nftables while the pieces move, and a link delayed by vde's wirefilter. After every run, no
host's /tmp holds anything of the job. Needs root; skipped without it.

Usage: topology_test.py hosts --program PATH --command PATH
"""

import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
import cluster_test  # noqa: E402
import e2e_kit  # noqa: E402
import storage_server  # noqa: E402
import topology  # noqa: E402
from e2e_inputs import chosen_seed  # noqa: E402
from e2e_kit import Workspace, shorten, sorted_output  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"
SCHEDULER_PORT = 8786
STORAGE_PORT = 8080
WORKER_HOSTS = ("w1", "w2", "w3")
HOSTS = ("head", *WORKER_HOSTS, "store")
TIMEOUT = 180
# The engine gives up on a silent peer in seconds here, not in minutes: a host cut off must
# be noticed within the test's time.
ENGINE_ENV = {
    "DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL": "8s",
    "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "10s",
    "DASK_DISTRIBUTED__COMM__TIMEOUTS__TCP": "15s",
}


def cluster_commands(scheduler_host, host_address, tls=None):
    """The scheduler's command line on its host and a worker's on the host at
    `host_address`, in plain TCP or, given the cluster's TlsFiles, under TLS: made here
    alone, so that a cluster secured differently changes them in one place. Returns
    (scheduler command, worker command, the address clients use)."""
    scheme, secured = ("tls", [*tls.command_line()]) if tls else ("tcp", [])
    address = f"{scheme}://{scheduler_host}:{SCHEDULER_PORT}"
    scheduler = [SYSTEM_PYTHON, "-m", "distributed.cli.dask_scheduler", "--host",
                 scheduler_host, "--port", str(SCHEDULER_PORT), "--no-dashboard",
                 "--protocol", scheme, *secured]
    worker = [SYSTEM_PYTHON, "-m", "distributed.cli.dask_worker", address, "--host",
              host_address, "--nworkers", "1", "--nthreads", "1", "--no-dashboard",
              "--local-directory", "/tmp", "--death-timeout", "120", *secured]
    return scheduler, worker, address


def client_env(tls):
    """What a client of the cluster (the program, the test's waiting) needs: under TLS,
    Dask's configuration naming its files."""
    if tls is None:
        return {}
    return {"DASK_DISTRIBUTED__COMM__TLS__CA_FILE": tls.ca_file,
            "DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT": tls.cert,
            "DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY": tls.key,
            "DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION": "True"}


WAIT_FOR_WORKERS = """
import sys, time
from distributed import Client
wanted = sorted(sys.argv[2:])
client = Client(sys.argv[1], timeout=30)
deadline = time.time() + 90
while time.time() < deadline:
    hosts = sorted(w.split("://")[1].rsplit(":", 1)[0] for w in client.scheduler_info()["workers"])
    if hosts == wanted:
        sys.exit(0)
    time.sleep(0.2)
print(hosts)
sys.exit(1)
"""


class Cluster:
    """The hosts, the scheduler, a worker on each worker host and nginx on the storage host,
    started and stopped by the test."""

    def __init__(self, args, space):
        self.args = args
        self.space = space
        self.network = topology.Network(HOSTS, visible=(HERE, args.build_dir))
        self.network.start()
        self.env = {**e2e_kit.base_env(), **ENGINE_ENV}
        self.tls = None
        self.workers = {}
        try:
            self.start_engine()
            self.start_storage()
        except BaseException:
            self.close()
            raise

    def start_engine(self):
        head = self.network.address("head")
        scheduler, _, self.address = cluster_commands(head, head, self.tls)
        self.scheduler = self.network.start_process("head", scheduler, env=self.env)
        for host in WORKER_HOSTS:
            self.start_worker(host)
        self.wait_for_workers()

    def start_worker(self, host):
        _, worker, _ = cluster_commands(self.network.address("head"),
                                        self.network.address(host), self.tls)
        self.workers[host] = self.network.start_process(host, worker, env=self.env)

    def wait_for_workers(self):
        hosts = [self.network.address(host) for host in WORKER_HOSTS]
        result = self.network.run_quiet("head", [SYSTEM_PYTHON, "-c", WAIT_FOR_WORKERS,
                                                 self.address, *hosts], timeout=150,
                                        env=self.env)
        if result.returncode != 0:
            raise RuntimeError(f"the workers did not join: {result.stdout!r} {result.stderr!r}")

    def secure(self, tls):
        """The scheduler and the workers started again, under TLS with these files."""
        for host in WORKER_HOSTS:
            self.network.kill_processes(host)
            self.workers[host].wait()
        self.scheduler.kill()
        self.scheduler.wait()
        self.tls = tls
        self.env = {**self.env, **client_env(tls)}
        self.start_engine()

    def restart_worker(self, host):
        """A host that was killed or cut off comes back with a fresh worker."""
        self.network.kill_processes(host)
        self.workers[host].wait()
        self.start_worker(host)
        self.wait_for_workers()

    def start_storage(self):
        self.storage = f"http://{self.network.address('store')}:{STORAGE_PORT}"
        self.network.put("store", "/tmp/served/.keep", b"")
        text = storage_server.configuration("/tmp/nginx", "/tmp/served",
                                            self.network.address("store"), STORAGE_PORT)
        self.network.put("store", "/tmp/nginx/nginx.conf", text.encode())
        command = storage_server.command("/tmp/nginx")
        self.nginx = self.network.start_process("store", command)
        probe = ["python3", "-c", "import urllib.request, sys\n"
                 "for _ in range(100):\n"
                 "  try:\n"
                 f"    urllib.request.urlopen('{self.storage}/.keep', timeout=2); sys.exit(0)\n"
                 "  except OSError:\n"
                 "    import time; time.sleep(0.1)\n"
                 "sys.exit(1)"]
        if self.network.run_quiet("head", probe).returncode != 0:
            raise RuntimeError("nginx does not answer on the storage host")

    def serve(self, name, data):
        self.network.put("store", f"/tmp/served/{name}", data)
        return f"{self.storage}/{name}"

    def start_program(self, argv):
        return self.network.start_process(
            "head", [self.args.program, "--scheduler", self.address, *argv], env=self.env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_program(self, argv):
        process = self.start_program(argv)
        try:
            output, errors = process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            output, errors = process.communicate()
        return process.returncode, output, errors

    def left_behind(self, patience=30):
        """What any host's /tmp still holds of jobs, once the tasks still running have
        ended."""
        deadline = time.time() + patience
        while True:
            left = {host: self.network.tmp_entries(host, "tree01*") for host in HOSTS}
            left = {host: names for host, names in left.items() if names}
            if not left or time.time() > deadline:
                return left
            time.sleep(0.3)

    def close(self):
        self.network.close()


def slow_command(space, args, pause):
    """tree01-sort that waits first, at a path every host sees (as an installed program
    would be), so that the test can catch a sort or a merge running."""
    path = space.fresh("slow")
    with open(path, "w") as out:
        out.write(f'#!/bin/sh\nsleep {pause}\nexec "{args.command}" "$@"\n')
    os.chmod(path, 0o755)
    return path


def running_on(network, command, merging):
    """A worker host on which `command` runs a merge (or a sort), or None."""
    for host in WORKER_HOSTS:
        for _, argv in network.processes(host):
            if any(command.encode() in part for part in argv):
                if (b"-m" in argv) == merging:
                    return host
    return None


def wait_running(cluster, process, command, merging):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline and process.poll() is None:
        host = running_on(cluster.network, command, merging)
        if host:
            return host
        time.sleep(0.05)
    return None


def finish(process):
    try:
        output, errors = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        output, errors = process.communicate()
    return process.returncode, output, errors


def check_run(report, name, outcome, expected, cluster, may_fail=False):
    status, output, errors = outcome
    lines = errors.decode(errors="replace").splitlines()
    right = status == 0 and output == expected and errors == b""
    failed_cleanly = (may_fail and status == 2 and output == b"" and len(lines) == 1 and
                      lines[0].startswith("tree01-sort-cluster: "))
    report.check(name, right or failed_cleanly,
                 f"status {status}, stderr {shorten(errors, 600)}, got {shorten(output)}, "
                 f"expected {shorten(expected)}")
    left = cluster.left_behind()
    report.check(f"{name}: nothing left on any host", left == {}, f"left {left}")


def group_hosts(args, report):
    absolute_paths(args)
    why = topology.usable()
    if why is None and not storage_server.available():
        why = "no nginx"
    if why:
        report.skip("hosts in network namespaces", why)
        return
    rng = random.Random(chosen_seed())
    space = Workspace(prefix="tree01-topology-")
    # Stand-in commands live where every host sees them, as an installed program would.
    shared_bin = os.path.join(args.build_dir or HERE, f"topology-bin-{os.getpid()}")
    os.makedirs(shared_bin, exist_ok=True)
    cluster = None
    try:
        cluster = Cluster(args, space)
        shapes(args, report, rng, space, cluster)
        faults(args, report, rng, space, cluster, shared_bin)
        under_tls(args, report, rng, space, cluster, shared_bin)
    finally:
        if cluster is not None:
            cluster.close()
        shutil.rmtree(shared_bin, ignore_errors=True)
        space.close()


def shapes(args, report, rng, space, cluster):
    """The input shapes of the loopback tests, read over HTTP; one shipped from the driver's
    host, where alone it is; and the bytes the hosts sent for a larger input."""
    for k, (name, inputs, range_size, _) in enumerate(cluster_test.output_cases(rng)):
        urls = [cluster.serve(f"shape{k}-{j}", data) for j, data in enumerate(inputs)]
        expected = sorted_output([space.file(data) for data in inputs])
        outcome = cluster.run_program(["--partitions", "6", "--range-size", str(range_size),
                                       *urls])
        check_run(report, f"{name}, over HTTP", outcome, expected, cluster)

    data = cluster_test.joined(cluster_test.lines_of(rng, 200000, 5, 40))
    cluster.network.put("head", "/tmp/only-here", data)
    expected = sorted_output([space.file(data)])
    outcome = cluster.run_program(["--ship", "--range-size", "300000", "/tmp/only-here"])
    check_run(report, "a FILE only the driver's host has, shipped", outcome, expected, cluster)
    cluster.network.run_quiet("head", ["rm", "-f", "/tmp/only-here"])

    url = cluster.serve("large", data)
    before = cluster.network.sent_bytes()
    outcome = cluster.run_program(["--range-size", "300000", url])
    after = cluster.network.sent_bytes()
    check_run(report, "a larger FILE over HTTP", outcome, expected, cluster)
    sent = {host: after[host] - before[host] for host in HOSTS}
    total = sum(sent.values())
    print(f"bytes sent between hosts: {total} for {len(data)} input bytes "
          f"({total / len(data):.2f}x; {sent})", flush=True)


def faults(args, report, rng, space, cluster, shared_bin):
    data = cluster_test.joined(cluster_test.lines_of(rng, 120000, 5, 40))
    url = cluster.serve("faults", data)
    expected = sorted_output([space.file(data)])
    slow = slow_command(space, args, 1.5)
    slow_shared = os.path.join(shared_bin, "slow")
    shutil.copy(slow, slow_shared)
    sizing = ["--range-size", "200000", "--partitions", "6", "--command", slow_shared]

    for merging in (False, True):
        name = f"a worker host killed while it {'merges' if merging else 'sorts'}"
        process = cluster.start_program([*sizing, url])
        host = wait_running(cluster, process, slow_shared, merging)
        if host:
            cluster.network.kill_processes(host)
        outcome = finish(process)
        report.check(f"{name}: caught", host is not None, "no task seen running")
        if host:
            cluster.restart_worker(host)
        check_run(report, name, outcome, expected, cluster)

    name = "a worker host cut off by nftables while the pieces move"
    process = cluster.start_program([*sizing, url])
    merger = wait_running(cluster, process, slow_shared, True)
    victim = next((host for host in WORKER_HOSTS if host != merger), None)
    if merger:
        cluster.network.cut(victim)
    outcome = finish(process)
    report.check(f"{name}: caught", merger is not None, "no merge seen running")
    if merger:
        cluster.network.mend(victim)
        cluster.restart_worker(victim)
    check_run(report, name, outcome, expected, cluster, may_fail=True)

    name = "a worker host's link delayed by wirefilter"
    began = time.monotonic()
    plain = cluster.run_program(["--range-size", "200000", url])
    plain_time = time.monotonic() - began
    check_run(report, "the same job, undelayed", plain, expected, cluster)
    cluster.network.delay("w3", 40, space.path)
    try:
        began = time.monotonic()
        outcome = cluster.run_program(["--range-size", "200000", url])
        delayed_time = time.monotonic() - began
        check_run(report, name, outcome, expected, cluster)
        print(f"delayed link: {delayed_time:.1f} s against {plain_time:.1f} s", flush=True)
    finally:
        cluster.network.undelay("w3")


def under_tls(args, report, rng, space, cluster, shared_bin):
    """The same hosts with the cluster under TLS, its credentials made by a CA of the test's
    own and copied where every host reads them: a job over HTTP, and a worker host killed
    while it sorts."""
    try:
        sys.path.insert(0, os.path.join(HERE, "..", "..", "cluster"))
        from test_ca import TestAuthority
        from tree01_cluster.security import TlsFiles
    except ImportError as error:
        report.skip("the hosts under TLS", str(error))
        return
    credentials = os.path.join(shared_bin, "tls")
    os.mkdir(credentials, 0o700)
    authority = TestAuthority(credentials)
    cluster.secure(TlsFiles(authority.ca, *authority.issue("cluster")))
    report.check("the cluster speaks TLS", cluster.address.startswith("tls://"),
                 cluster.address)
    data = cluster_test.joined(cluster_test.lines_of(rng, 60000, 5, 40))
    url = cluster.serve("under-tls", data)
    expected = sorted_output([space.file(data)])
    check_run(report, "a FILE over HTTP, the cluster under TLS",
              cluster.run_program(["--range-size", "100000", url]), expected, cluster)
    slow_shared = os.path.join(shared_bin, "slow")
    process = cluster.start_program(["--range-size", "100000", "--command", slow_shared, url])
    host = wait_running(cluster, process, slow_shared, False)
    if host:
        cluster.network.kill_processes(host)
    outcome = finish(process)
    report.check("under TLS, a worker host killed while it sorts: caught", host is not None,
                 "no sort seen running")
    if host:
        cluster.restart_worker(host)
    check_run(report, "under TLS, a worker host killed while it sorts", outcome, expected,
              cluster)


def topology_arguments(parser):
    parser.add_argument("--program", required=True)
    parser.add_argument("--build-dir")


def absolute_paths(args):
    args.program = os.path.abspath(args.program)
    args.build_dir = os.path.abspath(args.build_dir) if args.build_dir else None


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals()), topology_arguments))
