"""A storage server for the tests: Debian's nginx serving one directory over HTTP, with the
range requests it answers for any static file, started in the foreground by the test and
stopped by it. Its configuration, logs and temporary files live in a directory of its
own."""

import os
import shutil
import subprocess
import time
import urllib.request

NGINX = "/usr/sbin/nginx"

CONFIGURATION = """daemon off;
master_process off;
user root;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 256; }}
http {{
    access_log off;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    types {{ }}
    default_type application/octet-stream;
    server {{
        listen {address}:{port};
        root {root};
    }}
}}
"""


def available():
    return os.access(NGINX, os.X_OK)


def configuration(prefix, root, address, port):
    """The configuration that serves `root` on address:port, with everything nginx writes
    kept in `prefix`."""
    return CONFIGURATION.format(prefix=prefix, root=root, address=address, port=port)


def command(prefix):
    """nginx in the foreground, its configuration read from `prefix`/nginx.conf."""
    return [NGINX, "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")]


def configure(prefix, root, address, port):
    """Writes the configuration into `prefix` and returns the command that serves `root`."""
    os.makedirs(prefix, exist_ok=True)
    with open(os.path.join(prefix, "nginx.conf"), "w") as out:
        out.write(configuration(prefix, root, address, port))
    return command(prefix)


class StorageServer:
    """nginx on this machine's loopback, serving `root` at http://127.0.0.1:PORT/."""

    def __init__(self, prefix, root, port):
        self.prefix = prefix
        self.url = f"http://127.0.0.1:{port}"
        self.process = subprocess.Popen(configure(prefix, root, "127.0.0.1", port),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        if not wait_until_serving(self.url, self.process):
            self.close()
            raise RuntimeError("nginx did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        shutil.rmtree(self.prefix, ignore_errors=True)


def wait_until_serving(url, process, patience=20):
    deadline = time.time() + patience
    while time.time() < deadline and process.poll() is None:
        try:
            urllib.request.urlopen(url + "/", timeout=2).close()
            return True
        except urllib.error.HTTPError:
            return True  # it answers, if only to say that / is not a listing
        except OSError:
            time.sleep(0.1)
    return False
