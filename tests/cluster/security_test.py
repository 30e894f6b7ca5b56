#!/usr/bin/env python3
"""Who can reach tree01-sort-cluster's cluster: its own local cluster tried, during a job, by
another user and by a process of the same user without the job's credentials, and its
sockets read from the kernel; a cluster of the test's own under TLS, and the errors of
wrong, missing or mismatched credentials and schemes.

Usage: security_test.py GROUP --program PATH --command PATH

GROUP is one of: local (the program's own cluster while a job runs), tls (a running
cluster that speaks only TLS, and the errors). Every run is bounded in time.
"""

import contextlib
import ipaddress
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cluster"))
import e2e_kit  # noqa: E402
from cluster_test import (SYSTEM_PYTHON, TIMEOUT, RunningCluster, Space,  # noqa: E402
                          cluster_arguments, joined, lines_of, oracle, wait_for, wrapper)
from e2e_kit import NOBODY, as_nobody, base_env, run, shorten  # noqa: E402
from test_ca import TestAuthority  # noqa: E402
from tree01_cluster.security import TlsFiles  # noqa: E402

# Tries every port it is given, in three ways, to have a function run there: plain TCP, TLS
# with a certificate and CA of its own making, TLS presenting no certificate and trusting
# any; each as a call of the scheduler's run_function and of a worker's run. The function
# makes a directory named after the attempt, so that it is seen even if no answer comes
# back. Prints what it tried, what connected and what answered.
INTRUDER = r"""
import asyncio, functools, json, logging, os, ssl, sys, warnings
logging.disable(logging.CRITICAL)
warnings.simplefilter("ignore")
from distributed.comm import connect
from distributed.protocol.pickle import dumps
from distributed.security import Security

marker, ports = sys.argv[1], sys.argv[2:]
blind = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
blind.check_hostname = False
blind.verify_mode = ssl.CERT_NONE
ways = {"tcp": ("tcp", {}),
        "tls, own certificate": ("tls", Security.temporary().get_connection_args("client")),
        "tls, no certificate": ("tls", {"ssl_context": blind})}

async def attempt(port, way, op):
    scheme, arguments = ways[way]
    name = f"{scheme}://127.0.0.1:{port} ({way}) {op}"
    function = dumps(functools.partial(os.mkdir, f"{marker}-{port}-{op}-{len(way)}"))
    try:
        comm = await asyncio.wait_for(connect(f"{scheme}://127.0.0.1:{port}", timeout=3,
                                              **arguments), 6)
    except BaseException:
        return name, False, None
    try:
        await comm.write({"op": op, "function": function, "reply": True})
        answer = await asyncio.wait_for(comm.read(), 6)
    except BaseException:
        answer = None
    finally:
        comm.abort()
    ran = isinstance(answer, dict) and answer.get("status") == "OK"
    return name, True, repr(answer)[:200] if ran else None

async def main():
    outcomes = await asyncio.gather(*(attempt(port, way, op) for port in ports
                                      for way in ways for op in ("run_function", "run")))
    print(json.dumps({"tried": len(outcomes),
                      "connected": [name for name, connected, _ in outcomes if connected],
                      "answered": {name: answer for name, _, answer in outcomes if answer}}))

asyncio.run(main())
"""

PRIVATE_KEY = b"PRIVATE KEY"


def descendants(root):
    """The process ids of `root` and of every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(entry))
    found, waiting = [], [root]
    while waiting:
        pid = waiting.pop()
        found.append(pid)
        waiting.extend(children.get(pid, []))
    return found


def socket_inodes(pids):
    inodes = set()
    for pid in pids:
        with contextlib.suppress(OSError):
            for descriptor in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    target = os.readlink(f"/proc/{pid}/fd/{descriptor}")
                    if target.startswith("socket:["):
                        inodes.add(int(target[8:-1]))
    return inodes


def kernel_address(text):
    """An address of /proc/net/tcp* and udp*: 32-bit words of hex in host (little-endian)
    order, then the port."""
    address, port = text.split(":")
    raw = b"".join(bytes.fromhex(address[i:i + 8])[::-1] for i in range(0, len(address), 8))
    return ipaddress.ip_address(raw), int(port, 16)


def inet_sockets(inodes):
    """(table, address, port, listening) of every IPv4 and IPv6 socket among `inodes`."""
    found = []
    for table in ("tcp", "tcp6", "udp", "udp6"):
        with open(f"/proc/net/{table}") as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                if int(fields[9]) in inodes:
                    address, port = kernel_address(fields[1])
                    found.append((table, address, port, table.startswith("tcp") and
                                  fields[3] == "0A"))
    return found


def loopback(address):
    mapped = getattr(address, "ipv4_mapped", None)
    return (mapped or address).is_loopback


def read_quietly(path):
    with contextlib.suppress(OSError):
        with open(path, "rb") as file:
            return file.read()
    return b""


def files_holding(directory, needle):
    found = []
    for top, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(top, name)
            if needle in read_quietly(path):
                found.append(path)
    return found


def intrude(report, who, ports, drop, name, preexec=None):
    """Runs the intruder against `ports`; checks it tried them all and nothing ran: no
    answer, and nothing made in `drop` under `name`."""
    marker = os.path.join(drop, name)
    result = run([SYSTEM_PYTHON, "-c", INTRUDER, marker, *map(str, ports)],
                 env=base_env(HOME="/nonexistent"), preexec=preexec, cwd="/", timeout=90)
    try:
        seen = json.loads(result.stdout.decode())
    except ValueError:
        seen = None
    ran = [entry for entry in os.listdir(drop) if entry.startswith(name)]
    report.check(f"{who} runs nothing in the job", seen is not None and
                 seen["tried"] == 6 * len(ports) and not seen["answered"] and ran == [],
                 f"status {result.returncode}, stderr {shorten(result.stderr[-600:])}, "
                 f"seen {seen}, functions ran {ran}")


def group_local(args, report):
    """While a job of the program's own cluster waits in its first sort: every socket of its
    processes on the loopback interface, no key on their command lines or in their
    environments, another user and a same-user process without the job's credentials kept
    out; then the job finishes right and leaves no key behind."""
    space = Space()
    try:
        paths = [space.file(joined(lines_of(random.Random(7), 5000, 5, 30)))]
        expected = oracle(paths)
        release = space.fresh("release")
        hold = (f'i=0; while [ ! -e "{release}" ] && [ $i -lt 900 ]; do sleep 0.1; '
                f'i=$((i+1)); done')
        command, pid_file = wrapper(space, args, "sort", hold)
        temporary = space.fresh("tmp")
        os.mkdir(temporary)
        # Where the intruders' function would make its directory, as the job's user.
        drop = space.fresh("drop")
        os.mkdir(drop)
        process = subprocess.Popen(
            [args.program, "--scratch", space.scratch, "--workers", "3", "--range-size",
             "8000", "--command", command, *paths],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=base_env(TMPDIR=temporary))
        try:
            held = wait_for(pid_file, process) is not None
            report.check("the job reaches its first sort", held, f"status {process.poll()}")
            if held:
                inspect_running_job(report, process.pid, drop)
        finally:
            open(release, "wb").close()
            try:
                output, errors = process.communicate(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                output, errors = process.communicate()
        report.check("the job then finishes right", process.returncode == 0 and
                     output == expected and errors == b"",
                     f"status {process.returncode}, stderr {shorten(errors)}")
        left = files_holding(temporary, PRIVATE_KEY)
        report.check("no key left in the job's temporary directory", left == [], f"{left}")
    finally:
        space.close()


def inspect_running_job(report, driver, drop):
    pids = descendants(driver)
    sockets = inet_sockets(socket_inodes(pids))
    listening = sorted({port for _, _, port, listens in sockets if listens})
    beyond = [(table, str(address), port) for table, address, port, _ in sockets
              if not loopback(address)]
    report.check("the job listens, on the loopback interface only",
                 len(listening) >= 4 and beyond == [],
                 f"listening on {listening}, beyond loopback {beyond}")
    shown = [pid for pid in pids
             if PRIVATE_KEY in read_quietly(f"/proc/{pid}/cmdline") +
             read_quietly(f"/proc/{pid}/environ")]
    report.check("no key on a command line or in an environment", shown == [], f"{shown}")
    intrude(report, "a process of the same user without the job's credentials", listening,
            drop, "same-user")
    if os.geteuid() == 0:
        intrude(report, "another user", listening, drop, "nobody", preexec=as_nobody())
    else:
        report.skip("another user", f"not root: cannot run as uid {NOBODY}")


def tls_config_env(files):
    """The environment in which Dask's configuration gives these files to a client."""
    return base_env(DASK_DISTRIBUTED__COMM__TLS__CA_FILE=files.ca_file,
                    DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT=files.cert,
                    DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY=files.key,
                    DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION="True")


def group_tls(args, report):
    """A cluster under TLS with the test's own authority sorts right, with the credentials
    as options and from Dask's configuration; every wrong credential or scheme ends at
    once with one line and status 2."""
    space = Space()
    try:
        authority = TestAuthority(space.path)
        cluster_files = TlsFiles(authority.ca, *authority.issue("cluster"))
        program = TlsFiles(authority.ca, *authority.issue("program"))
        locked = TlsFiles(authority.ca, *authority.issue("locked", passphrase=b"secret"))
        stranger = TestAuthority(space.path, "stranger authority")
        intruder = TlsFiles(stranger.ca, *stranger.issue("intruder"))
        not_pem = space.file(b"not a certificate\n")
        missing = os.path.join(space.path, "missing.pem")

        tls = RunningCluster(space.path, scheduler=[*cluster_files.command_line(),
                                                    "--protocol", "tls"],
                             workers=cluster_files.command_line(),
                             env=tls_config_env(cluster_files))
        plain_dir = space.fresh("plain")
        os.mkdir(plain_dir)
        try:
            plain = RunningCluster(plain_dir)
            try:
                check_tls_runs(args, report, space, tls.address, program)
                check_tls_errors(args, report, space, tls.address, plain.address, program,
                                 intruder, locked, not_pem, missing)
            finally:
                plain.close()
        finally:
            tls.close()
    finally:
        space.close()


def tls_options(files):
    return ["--tls-ca-file", files.ca_file, "--tls-cert", files.cert, "--tls-key", files.key]


def check_tls_runs(args, report, space, address, program):
    rng = random.Random(11)
    paths = [space.file(joined(lines_of(rng, 6000, 5, 30))), space.file(b"b\na\n")]
    expected = oracle(paths)
    report.check("the cluster speaks TLS", address.startswith("tls://"), address)
    for name, argv, env in [
            ("TLS from the options", tls_options(program), None),
            ("TLS from Dask's configuration", [], tls_config_env(program))]:
        result = run([args.program, "--scratch", space.scratch, "--scheduler", address,
                      "--range-size", "8000", *argv, *paths], env=env, timeout=TIMEOUT)
        report.check(name, result.returncode == 0 and result.stdout == expected and
                     result.stderr == b"" and space.scratch_left() == [],
                     f"status {result.returncode}, stderr {shorten(result.stderr)}")


def check_tls_errors(args, report, space, tls, plain, program, intruder, locked, not_pem,
                     missing):
    good = space.file(b"b\na\n")
    location = tls.split("://", 1)[1]
    mixed = TlsFiles(program.ca_file, program.cert, intruder.key)
    foreign = TlsFiles(program.ca_file, intruder.cert, intruder.key)
    cases = [
        ("a certificate of another authority", [*tls_options(foreign)],
         "refused this program's certificate"),
        ("a CA that did not sign the scheduler's", ["--tls-ca-file", intruder.ca_file,
                                                    "--tls-cert", program.cert,
                                                    "--tls-key", program.key],
         "not signed by the CA given"),
        ("a key that is not the certificate's", [*tls_options(mixed)],
         f"cannot use certificate {program.cert}"),
        ("a key behind a passphrase", [*tls_options(locked)], "protected by a passphrase"),
        ("a CA file that holds no certificate", ["--tls-ca-file", not_pem, "--tls-cert",
                                                 program.cert, "--tls-key", program.key],
         f"no CA certificate in {not_pem}"),
        ("a missing certificate file", ["--tls-ca-file", program.ca_file, "--tls-cert",
                                        missing, "--tls-key", program.key],
         f"cannot read: {missing}: No such file or directory"),
        ("no credentials at all", [], "needs --tls-ca-file and --tls-cert"),
        ("plain tcp:// to the TLS scheduler", [], "speaks TLS"),
        ("tls:// to a plain scheduler", [*tls_options(program)], "does not speak TLS"),
        ("TLS options with a tcp:// scheduler", [*tls_options(program)], "not tcp://"),
    ]
    addresses = {"plain tcp:// to the TLS scheduler": f"tcp://{location}",
                 "tls:// to a plain scheduler": plain.replace("tcp://", "tls://", 1),
                 "TLS options with a tcp:// scheduler": plain}
    for name, argv, message in cases:
        address = addresses.get(name, tls)
        began = time.monotonic()
        # A long timeout: each of these must end long before it.
        result = run([args.program, "--scratch", space.scratch, "--scheduler", address,
                      "--timeout", "60", *argv, good], timeout=TIMEOUT)
        took = time.monotonic() - began
        lines = result.stderr.decode(errors="replace").splitlines()
        report.check(name, result.returncode == 2 and result.stdout == b"" and
                     len(lines) == 1 and message in lines[0] and
                     lines[0].startswith("tree01-sort-cluster: ") and took < 15 and
                     space.scratch_left() == [],
                     f"status {result.returncode}, {took:.1f} s, stderr "
                     f"{shorten(result.stderr)}")
    result = run([args.program, "--tls-ca-file", program.ca_file, good], timeout=TIMEOUT)
    report.check("TLS options with a local cluster", result.returncode == 2 and
                 b"a local cluster makes its own" in result.stderr and result.stdout == b"",
                 f"status {result.returncode}, stderr {shorten(result.stderr)}")


if __name__ == "__main__":
    sys.exit(e2e_kit.main(__doc__, e2e_kit.groups_in(globals()), cluster_arguments))
