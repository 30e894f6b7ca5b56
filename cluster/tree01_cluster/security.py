"""Who may talk to the job's cluster, and how the program reaches it.

Dask runs whatever function a client sends it, so a scheduler or worker that answers anyone
hands out the account of the user who started it. A local cluster therefore speaks TLS with
a certificate and key made for the job in this process's memory: every connection must
present that certificate, and no other process has it. The worker processes receive it in
their start-up arguments, pickled over the pipe that `multiprocessing` opens to each child,
never on a command line or in their environment, and it is gone with the processes. Every
socket of a local cluster, its HTTP servers included, is bound to the loopback address, and
the HTTP servers serve nothing.

A running cluster is reached at the address the user gives; a tls:// address takes the CA,
certificate and key of `--tls-ca-file`, `--tls-cert` and `--tls-key`, or of Dask's own
configuration (`distributed.comm.tls.ca-file`, `distributed.comm.tls.client.cert`,
`distributed.comm.tls.client.key`). `TlsFiles` also gives the options with which `dask
scheduler` and `dask worker` start the matching cluster."""

import dataclasses
import datetime
import logging
import socket
import ssl
import time

from .job import JobFailure

LOOPBACK = "127.0.0.1"

# Only what the program needs from the HTTP servers Dask starts beside every scheduler and
# worker: nothing. Dask starts them even without a dashboard, by default on every interface.
NO_HTTP_ROUTES = {"distributed.scheduler.http.routes": [],
                  "distributed.worker.http.routes": []}

# How long a plain server may take to greet a new connection before the program asks
# whether it speaks TLS instead; a Dask server greets at once.
GREETING_PATIENCE = 1.0
# What the client is left to connect in when asking took the whole timeout.
MINIMUM_WAIT = 0.5


@dataclasses.dataclass(frozen=True)
class TlsFiles:
    """The PEM files of one party of a TLS cluster: the CA that signs every party's
    certificate, this party's certificate, and its key (None when the certificate file
    holds it)."""

    ca_file: str
    cert: str
    key: str = None

    def command_line(self):
        """The options that give `dask scheduler` and `dask worker` these files; with them
        and a tls:// address (`--protocol tls` for the scheduler), they accept only parties
        whose certificates the CA signed."""
        options = ["--tls-ca-file", self.ca_file, "--tls-cert", self.cert]
        return options + ["--tls-key", self.key] if self.key else options

    def security(self):
        """Dask's Security for every role (client, scheduler, worker) with these files;
        it refuses unencrypted connections."""
        from distributed.security import Security
        return Security(require_encryption=True, tls_ca_file=self.ca_file,
                        tls_client_cert=self.cert, tls_client_key=self.key,
                        tls_scheduler_cert=self.cert, tls_scheduler_key=self.key,
                        tls_worker_cert=self.cert, tls_worker_key=self.key)


def given_tls_files(options):
    """The TLS options of the command line as TlsFiles (None for those not given), or None
    if none was given."""
    files = (options.tls_ca_file, options.tls_cert, options.tls_key)
    if not any(files):
        return None
    if not options.scheduler:
        raise JobFailure("--tls-ca-file, --tls-cert and --tls-key are for a running cluster "
                         "(--scheduler tls://...); a local cluster makes its own")
    return TlsFiles(*files)


def start_local_cluster(workers, silence_logs=logging.CRITICAL):
    """A cluster of `workers` processes of one thread each on the loopback interface, which
    only holders of the job's own credentials can use, and a client holding them. Returns
    (client, cluster)."""
    import dask
    from distributed import Client, LocalCluster
    credentials = job_credentials()
    # The workers' nannies take a copy of this configuration for the worker processes they
    # start, and start again after one dies.
    with dask.config.set(NO_HTTP_ROUTES):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               host=LOOPBACK, protocol="tls://", security=credentials,
                               dashboard_address=None,
                               scheduler_kwargs={"dashboard_address": f"{LOOPBACK}:0"},
                               worker_dashboard_address=f"{LOOPBACK}:0",
                               silence_logs=silence_logs)
    try:
        return Client(cluster, security=credentials), cluster
    except BaseException:
        cluster.close()
        raise


def job_credentials():
    """A Security for every role of a local cluster: one certificate, its own CA, and its key,
    made now and kept in memory as PEM text. An elliptic-curve key, made in a millisecond
    where Dask's own `Security.temporary()` spends up to a second on an RSA one."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    from distributed.security import Security
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "tree01-sort-cluster job")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder()
                   .subject_name(name).issuer_name(name)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(minutes=1))
                   .not_valid_after(now + datetime.timedelta(days=7))
                   .sign(key, hashes.SHA256()))
    cert = certificate.public_bytes(serialization.Encoding.PEM).decode()
    key_text = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()).decode()
    return Security(require_encryption=True, tls_ca_file=cert,
                    tls_client_cert=cert, tls_client_key=key_text,
                    tls_scheduler_cert=cert, tls_scheduler_key=key_text,
                    tls_worker_cert=cert, tls_worker_key=key_text)


def connect_to_scheduler(address, tls_files, timeout):
    """A client of the running cluster at `address`. `tls_files` are the user's TLS options
    (a TlsFiles whose fields may be None, for those left to Dask's configuration), or None
    when none was given. A failure raises JobFailure with one line."""
    from distributed import Client
    from distributed.comm.addressing import parse_address
    deadline = time.monotonic() + timeout
    scheme, location = parse_address(address)
    if scheme == "tls":
        security = tls_security(tls_files)
    elif tls_files is not None:
        raise JobFailure(f"--tls-ca-file, --tls-cert and --tls-key are for a tls:// "
                         f"scheduler, not {address}")
    else:
        security = None
        # A plain client would wait out its whole timeout for a TLS server's greeting.
        if scheme == "tcp" and speaks_tls(location, timeout):
            raise JobFailure(f"cannot reach scheduler {address}: it speaks TLS; give its "
                             f"address as tls://{location} with --tls-ca-file, --tls-cert "
                             f"and --tls-key")
    try:
        # Dask retries until then, for a scheduler that is still starting.
        return Client(address, security=security,
                      timeout=max(MINIMUM_WAIT, deadline - time.monotonic()))
    except Exception as error:
        # Asked only now, as it costs a TLS client a wait for a greeting that never comes.
        if scheme == "tls" and greets_in_plain(location, min(timeout, 2 * GREETING_PATIENCE)):
            raise JobFailure(f"cannot reach scheduler {address}: it does not speak TLS")
        raise JobFailure(f"cannot reach scheduler {address}: {reason(error)}")


def tls_security(tls_files):
    """The client's Security for a tls:// scheduler: the options given, the rest from Dask's
    configuration; checked here, so that an unreadable or mismatched file is named."""
    from distributed.security import Security
    security = Security(require_encryption=True)
    if tls_files is not None:
        for field, value in (("tls_ca_file", tls_files.ca_file),
                             ("tls_client_cert", tls_files.cert),
                             ("tls_client_key", tls_files.key)):
            if value is not None:
                setattr(security, field, value)
    ca_file, cert, key = security.tls_ca_file, security.tls_client_cert, security.tls_client_key
    if not ca_file or not cert:
        raise JobFailure("a tls:// scheduler needs --tls-ca-file and --tls-cert (and "
                         "--tls-key unless the certificate file holds the key), or "
                         "distributed.comm.tls.ca-file and distributed.comm.tls.client.cert "
                         "in Dask's configuration")
    for path in (ca_file, cert, key):
        if path is not None and "\n" not in path:
            check_readable(path)
    context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH)
    try:
        if "\n" in ca_file:
            context.load_verify_locations(cadata=ca_file)
        else:
            context.load_verify_locations(cafile=ca_file)
    except ssl.SSLError as error:
        raise JobFailure(f"no CA certificate in {ca_file}: {ssl_reason(error)}")
    if "\n" not in cert and (key is None or "\n" not in key):
        # Dask passes no passphrase, so OpenSSL would ask for one on the terminal.
        asked = []
        try:
            context.load_cert_chain(cert, key, password=lambda: asked.append(True) or b"")
        except ssl.SSLError as error:
            if asked:
                raise JobFailure(f"the key in {key or cert} is protected by a passphrase, "
                                 f"which Dask cannot give: keep it unencrypted, readable "
                                 f"only by its user")
            raise JobFailure(f"cannot use certificate {cert} with key {key or cert}: "
                             f"{ssl_reason(error)}")
    return security


def check_readable(path):
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        raise JobFailure(f"cannot read: {path}: {error.strerror}")


def plain_connection(location, timeout):
    """A TCP connection to host:port, and whether the server greeted first, as a plain Dask
    server does at once and a TLS server never does. None where it cannot connect."""
    from distributed.comm.addressing import parse_host_port
    try:
        host, port = parse_host_port(location)
        raw = socket.create_connection((host, port), timeout=timeout)
    except (OSError, ValueError):
        return None, False
    raw.settimeout(min(GREETING_PATIENCE, timeout))
    try:
        return raw, raw.recv(1, socket.MSG_PEEK) != b""
    except OSError:
        return raw, False


def greets_in_plain(location, timeout):
    raw, greeted = plain_connection(location, timeout)
    if raw is not None:
        raw.close()
    return greeted


def speaks_tls(location, timeout):
    """Whether the server at host:port, having not greeted first, answers a TLS greeting.
    False where unsure: the connection itself then reports what is wrong."""
    deadline = time.monotonic() + timeout
    raw, greeted = plain_connection(location, timeout)
    if raw is None:
        return False
    with raw:
        if greeted:
            return False
        raw.settimeout(max(0.1, deadline - time.monotonic()))
        probe = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        probe.check_hostname = False
        probe.verify_mode = ssl.CERT_NONE
        try:
            with probe.wrap_socket(raw):
                return True
        except ssl.SSLError as error:
            # A TLS server that refuses this nameless client still answers in TLS.
            return "ALERT" in (error.reason or "")
        except OSError:
            return False


def ssl_reason(error):
    return (error.reason or str(error)).replace("_", " ").lower()


def reason(error):
    """One line for a failed connection: what TLS said, where it said anything; else the
    engine's message."""
    for seen in causes(error):
        if isinstance(seen, ssl.SSLCertVerificationError):
            return (f"its certificate is not signed by the CA given ("
                    f"{seen.verify_message or ssl_reason(seen)})")
        if isinstance(seen, ssl.SSLError):
            said = seen.reason or ""
            if said == "WRONG_VERSION_NUMBER":
                return "it does not speak TLS"
            if "ALERT" in said:
                return f"it refused this program's certificate ({ssl_reason(seen)})"
            return f"TLS failed: {ssl_reason(seen)}"
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


def causes(error):
    """`error` and what led to it: its causes, contexts, and the error a closed stream
    keeps (tornado's `real_error`)."""
    seen, waiting = [], [error]
    while waiting:
        current = waiting.pop(0)
        if current is None or any(current is known for known in seen):
            continue
        seen.append(current)
        waiting += [current.__cause__, current.__context__,
                    getattr(current, "real_error", None)]
    return seen
