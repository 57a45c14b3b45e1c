"""End-to-end harness: the real program under its own Xvfb, against a
loopback HTTP server that plays the remote origin.

A test serves pages from the origin; pages report what they saw by POSTing
JSON to /report/<name>; the test waits for those reports, never sleeps a
fixed time."""

import http.server
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import urllib.parse

BUILD_DIR = os.environ.get("VELMORA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
REMOTE_ORIGIN = os.environ.get("VELMORA_REMOTE_ORIGIN", "http://127.0.0.1:17811")
APP_DIR = os.path.join(BUILD_DIR, "app")
APP = os.path.join(APP_DIR, "bin", "velmora")
DEADLINE = float(os.environ.get("VELMORA_E2E_DEADLINE", "60"))

# Included in test pages: report(name, value) sends a result to the test;
# call(cmd, args) settles to {ok: result} or {err: text}.
PAGE_HELPERS = """
<script>
async function report(name, value) {
  await fetch('/report/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(value === undefined ? null : value)});
}
async function call(cmd, args, options) {
  try { return {ok: await window.velmora.invoke(cmd, args, options)}; }
  catch (e) { return {err: String(e)}; }
}
</script>
"""


def page(body_script, title="Letter archive", extra_html=""):
    """An HTML page that runs `body_script` (an async function body)."""
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>{PAGE_HELPERS}</head>"
            f"<body><h1>{title}</h1>{extra_html}<script>(async () => {{ try {{ {body_script} }} "
            f"catch (e) {{ await report('exception', String(e)); }} }})();</script></body></html>")


# The program exposes no global API, so velmoraStore is not injected; pages
# that use it bring the helper along, as a web application would.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../resources/store.js")) as f:
    STORE_HELPER = f"<script>{f.read()}</script>"


def store_page(body_script, title="Letter archive"):
    """A page that runs `body_script` with the velmoraStore helper loaded."""
    return page(body_script, title, extra_html=STORE_HELPER)


def wait_until(predicate, timeout=DEADLINE, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


class Origin:
    """A loopback HTTP server: serves registered pages, records requests
    (method, path, headers, body, arrival time on the monotonic clock) and
    collects reports."""

    def __init__(self, origin=REMOTE_ORIGIN):
        parsed = urllib.parse.urlsplit(origin)
        self.origin = origin
        self.pages = {}
        self.requests = []
        self.reports = {}
        self.connections = set()
        self._cond = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with outer._cond:
                    outer.connections.add(self.connection)

            def finish(self):
                with outer._cond:
                    outer.connections.discard(self.connection)
                super().finish()

            def _record(self, body=b""):
                with outer._cond:
                    outer.requests.append((self.command, self.path, dict(self.headers), body, time.monotonic()))
                    outer._cond.notify_all()

            def do_GET(self):
                self._record()
                path = urllib.parse.urlsplit(self.path).path
                if path not in outer.pages:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                content_type, data = outer.pages[path]
                if content_type is None:  # a redirect
                    self.send_response(302)
                    self.send_header("Location", data)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                self._record(body)
                path = urllib.parse.urlsplit(self.path).path
                if path.startswith("/report/"):
                    name = urllib.parse.unquote(path[len("/report/"):])
                    with outer._cond:
                        outer.reports.setdefault(name, []).append(json.loads(body or b"null"))
                        outer._cond.notify_all()
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer((parsed.hostname, parsed.port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def serve(self, path, html_or_bytes, content_type="text/html; charset=utf-8"):
        data = html_or_bytes.encode() if isinstance(html_or_bytes, str) else html_or_bytes
        self.pages[path] = (content_type, data)

    def redirect(self, path, location):
        self.pages[path] = (None, location)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        """Stops listening and drops the connections the engine keeps open,
        so the origin is really gone."""
        self.server.shutdown()
        self.server.server_close()
        with self._cond:
            for connection in list(self.connections):
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def report(self, name, timeout=DEADLINE, count=1):
        """The `count`-th report of that name (waits for it)."""
        with self._cond:
            ok = self._cond.wait_for(lambda: len(self.reports.get(name, [])) >= count, timeout)
            if not ok:
                raise AssertionError(f"no report {name!r} within {timeout}s; got {sorted(self.reports)}")
            return self.reports[name][count - 1]

    def wait_request(self, predicate, timeout=DEADLINE, what="request"):
        """The first request that satisfies the predicate (waits for it)."""
        with self._cond:
            ok = self._cond.wait_for(lambda: any(predicate(r) for r in self.requests), timeout)
            if not ok:
                raise AssertionError(f"no {what} within {timeout}s; saw {[r[:2] for r in self.requests]}")
            return next(r for r in self.requests if predicate(r))


class Display:
    """A private Xvfb server."""

    def __init__(self, size="1440x900x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=True)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class App:
    """The real program, with its own HOME and XDG directories."""

    def __init__(self, display, home=None, env=None):
        self.home = home or tempfile.mkdtemp(prefix="velmora-home-")
        self.display = display
        self.extra_env = env or {}
        self.proc = None

    @property
    def config_dir(self):
        return os.path.join(self.home, ".config", "health.velmora.desktop")

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "health.velmora.desktop")

    def env(self):
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": self.display.name,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        })
        env.update(self.extra_env)
        return env

    def start(self, executable=APP, args=(), stdin=subprocess.DEVNULL):
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.stdout_path = os.path.join(self.home, "stdout.txt")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started = time.monotonic()
            self.proc = subprocess.Popen([executable, *args], env=self.env(), stdin=stdin, stdout=out, stderr=err)
        return self

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_exit(self, timeout=DEADLINE):
        return self.proc.wait(timeout)

    def quit(self, timeout=DEADLINE):
        """Asks the program to quit (as the desktop does on log-out) and
        returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the program did not quit when asked")

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display.name)
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, check=False).stdout.strip()


def windows_named(display, name):
    return set(xdotool(display, "search", "--all", "--onlyvisible", "--name", name).split())


def wait_window(display, name, exclude=()):
    """A visible window whose title matches `name` (waits for it)."""
    def found():
        ids = windows_named(display, name) - set(exclude)
        return next(iter(ids), None)
    return wait_until(found, what=f"a window named {name!r}")


def press_until_closed(display, window, name, key):
    """Presses the key, as a person would again if nothing happened: a
    file chooser ignores Enter until it has looked up the typed path."""
    def closed():
        return window not in windows_named(display, name)

    def pressed_and_closed():
        xdotool(display, "windowfocus", "--sync", window)
        xdotool(display, "key", key)
        try:
            return wait_until(closed, timeout=2, what="the dialog to close")
        except AssertionError:
            return False
    wait_until(pressed_and_closed, what=f"{key} to close the dialog")


def stand_in_opener(test, script):
    """Puts `script` first on the PATH as xdg-open, the desktop's default
    handler: no browser opens in a test, and the test sees exactly what was
    handed over. Returns the folder to put first on the program's PATH."""
    folder = tempfile.mkdtemp(prefix="velmora-bin-")
    test.addCleanup(shutil.rmtree, folder, True)
    handler = os.path.join(folder, "xdg-open")
    with open(handler, "w") as f:
        f.write(script)
    os.chmod(handler, stat.S_IRWXU)
    return folder


class OpenerRecord:
    """A stand-in desktop handler (see stand_in_opener) whose every start is
    an event the test can wait for. Each handler writes one line to its
    standard input, which it inherits from the program: the write end of a
    pipe that only the program and its handlers hold. So once the program
    has quit, the pipe closes when the last handler it ever started has
    ended, and `final()` knows that no late launch is still to come.

    Start the program with `env=record.env()` and `stdin=record.stdin`. The
    default handler writes its arguments as a JSON list."""

    SCRIPT = ("#!/bin/sh\n/usr/bin/python3 -c 'import json, os, sys; "
              "os.write(0, (json.dumps(sys.argv[1:]) + \"\\n\").encode())' \"$@\"\n")

    def __init__(self, test, script=SCRIPT):
        self.bin = stand_in_opener(test, script)
        read_end, self.stdin = os.pipe()
        self.lines = []
        self.closed = False
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, args=(read_end,), daemon=True)
        self._reader.start()
        test.addCleanup(self._close_own_end)

    def _read(self, fd):
        with os.fdopen(fd, "rb") as f:
            for line in f:
                with self._cond:
                    self.lines.append(json.loads(line))
                    self._cond.notify_all()
        with self._cond:
            self.closed = True
            self._cond.notify_all()

    def env(self):
        return {"PATH": self.bin + os.pathsep + os.environ["PATH"]}

    def _close_own_end(self):
        if self.stdin is not None:
            os.close(self.stdin)
            self.stdin = None

    def wait(self, count, timeout=DEADLINE):
        """The records once there are at least `count` (waits for them)."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.lines) >= count or self.closed, timeout) or \
                    len(self.lines) < count:
                raise AssertionError(f"{count} handler starts expected within {timeout}s; got {self.lines}")
            return list(self.lines)

    def final(self, timeout=DEADLINE):
        """Every record, once the program has quit and its handlers have ended."""
        self._close_own_end()  # the program holds its own copy
        with self._cond:
            if not self._cond.wait_for(lambda: self.closed, timeout):
                raise AssertionError(f"handlers still running {timeout}s after the program quit; got {self.lines}")
            return list(self.lines)


def focus_main_window(display):
    """Waits for the main window and gives it the keyboard; returns its id."""
    window = xdotool(display, "search", "--sync", "--onlyvisible", "--name", "^Velmora$").split()[0]
    xdotool(display, "windowfocus", "--sync", window)
    return window


class E2ETest:
    """Mixin for unittest.TestCase: a display, an origin and a helper to
    start the program, all cleaned up after each test."""

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.stop)
        self.origin = Origin().start()
        self.addCleanup(self.origin.stop)

    def start_app(self, home=None, env=None, executable=APP, stdin=subprocess.DEVNULL):
        app = App(self.display, home=home, env=env)
        self.addCleanup(app.cleanup)
        return app.start(executable, stdin=stdin)
