"""The offline fallback: ten seconds after start-up a main-window document
that is not from the remote origin is replaced by Resources/offline.html,
and the window finds its way back once the origin answers again."""
import os
import shutil
import tempfile
import unittest
import urllib.parse

from harness import (APP, APP_DIR, BUILD_DIR, DEADLINE, REMOTE_ORIGIN, E2ETest, Origin, focus_main_window, page,
                     wait_until, xdotool)

SECOND_ORIGIN = "http://127.0.0.1:%d" % (urllib.parse.urlsplit(REMOTE_ORIGIN).port + 1)
PIXEL = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
         b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

# Everything the encoder has to get right: quotes of both kinds, backslashes,
# every control byte but NUL, DEL, "/", multi-byte UTF-8 and the two line
# separators that once were invalid in script strings.
NASTY_TEXT = ("\"double\" 'single' \\back\\slash\\ ${x} `tick` / \x7f é 日本 🩺 \u2028 \u2029 "
              + "".join(chr(c) for c in range(1, 0x20)))

# Inline handlers run when markup is inserted, unlike script elements, so
# the picture's onload can tell the test what text arrived in the document.
OFFLINE_FIXTURE = (
    "<!doctype html><title>Offline fixture</title><body style='background:#fdf1e2'>"
    f"<h1>Archive offline</h1><!-- </script> --><pre id='t'>{NASTY_TEXT}</pre>"
    f"<img src='{SECOND_ORIGIN}/offline-pixel.gif' onload=\"fetch('{SECOND_ORIGIN}/report/text', "
    "{method: 'POST', body: JSON.stringify(document.getElementById('t').textContent)})\"></body>")


def real_offline_page():
    """The built offline page, plus a picture whose request tells the test
    that the page is on show."""
    with open(os.path.join(APP_DIR, "Resources", "offline.html"), encoding="utf-8") as f:
        html = f.read()
    return html.replace("</body>", f"<img src='{SECOND_ORIGIN}/offline-pixel.gif' alt='' onload=\"fetch("
                                    f"'{SECOND_ORIGIN}/report/shown', {{method: 'POST'}})\"></body>")


def sleeping_threads(pid):
    """Unnamed threads of the process (they carry the program's own name)
    that sit in a timed sleep: the offline-fallback thread's ten seconds.
    The engine's threads have names of their own, and ours wait on events."""
    tids = set()
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm, open(f"/proc/{pid}/task/{tid}/wchan") as wchan:
                if comm.read().strip() == "velmora" and "nanosleep" in wchan.read():
                    tids.add(tid)
        except OSError:
            pass  # the thread ended meanwhile
    return tids


def live_threads(pid):
    try:
        return set(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return set()


class OfflineFallbackTest(E2ETest, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.second = Origin(SECOND_ORIGIN).start()
        self.addCleanup(self.second.stop)
        self.second.serve("/offline-pixel.gif", PIXEL, "image/gif")

    def app_copy(self, offline_html):
        """A copy of the application folder with its own Resources/offline.html
        (bytes), or with none."""
        root = tempfile.mkdtemp(prefix="velmora-app-")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "Resources"))
        exe = os.path.join(root, "bin", "velmora")
        shutil.copy2(APP, exe)
        if offline_html is not None:
            with open(os.path.join(root, "Resources", "offline.html"), "wb") as f:
                f.write(offline_html)
        return exe

    def restart_origin(self, script):
        """The origin answers again, with a page that runs `script`."""
        self.origin = Origin().start()
        self.addCleanup(self.origin.stop)
        self.origin.serve("/", page(script))
        return self.origin

    def screenshot(self):
        shots = os.path.join(BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        self.display.screenshot(os.path.join(shots, f"{self._testMethodName}.png"))

    def expect_fixture_text(self):
        text = self.second.report("text", timeout=DEADLINE + 10)
        # The HTML parser turns carriage returns into line feeds; nothing else changes.
        self.assertEqual(text, NASTY_TEXT.replace("\r\n", "\n").replace("\r", "\n"))
        self.screenshot()

    def expect_clean_quit(self, app):
        self.assertIsNone(app.proc.poll())
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_unreachable_origin_shows_the_offline_page_and_reload_brings_the_archive_back(self):
        self.origin.stop()  # nothing answers on the remote origin
        app = self.start_app(executable=self.app_copy(OFFLINE_FIXTURE.encode()))
        self.expect_fixture_text()

        # Reloading the offline page would reload an empty document; the menu's
        # Reload loads the start page instead, and the request reaches the origin.
        origin = self.restart_origin("await report('loaded', location.href);")
        focus_main_window(self.display)
        for key in ("F10", "Right", "Right", "Right", "Down", "Return"):  # View -> Reload
            xdotool(self.display, "key", key)
        self.assertEqual(origin.report("loaded"), REMOTE_ORIGIN + "/")
        origin.wait_request(lambda r: r[:2] == ("GET", "/"), what="the start page's request")
        self.expect_clean_quit(app)

    def test_failed_load_before_the_check_recovers_with_ctrl_r(self):
        # The start page sends the window on to a port where nothing
        # listens: the load fails at once and the engine shows its own error
        # page, an empty document for a reload.
        self.second.stop()
        self.origin.redirect("/", SECOND_ORIGIN + "/")
        app = self.start_app()
        self.origin.wait_request(lambda r: r[:2] == ("GET", "/"), what="the start page's request")
        self.origin.serve("/", page("await report('loaded', location.href);"))
        focus_main_window(self.display)
        xdotool(self.display, "key", "ctrl+r")
        self.assertEqual(self.origin.report("loaded"), REMOTE_ORIGIN + "/")
        self.expect_clean_quit(app)

    def test_page_of_another_origin_is_replaced_at_ten_seconds_and_try_again_works(self):
        self.origin.serve("/", page(f"location.replace('{SECOND_ORIGIN}/sign-in');"))
        self.second.serve("/sign-in", page("await report('sign-in', location.origin);", title="Sign in"))
        offline = real_offline_page()
        self.assertIn(f'href="{REMOTE_ORIGIN}/"', offline, "the Try again link names the start page")
        app = self.start_app(executable=self.app_copy(offline.encode()))
        first_request = self.origin.wait_request(lambda r: r[:2] == ("GET", "/"), what="the start page's request")[4]
        self.assertEqual(self.second.report("sign-in"), SECOND_ORIGIN)
        shown = self.second.wait_request(lambda r: r[1] == "/offline-pixel.gif", timeout=DEADLINE + 10,
                                         what="the offline page")[4]
        # Ten seconds after the setup hook, which runs after the program
        # started and just before the window asks for its start page.
        self.assertGreaterEqual(shown - app.started, 9.5)
        self.assertLessEqual(shown - first_request, 11.5)
        self.second.report("shown")
        self.screenshot()

        # "Try again" is a plain link to the start page: it works without script.
        self.origin.serve("/", page("await report('back', location.href);"))
        focus_main_window(self.display)
        xdotool(self.display, "key", "Tab")
        xdotool(self.display, "key", "Return")
        self.assertEqual(self.origin.report("back"), REMOTE_ORIGIN + "/")
        self.expect_clean_quit(app)

    def test_page_of_the_remote_origin_is_left_alone(self):
        # The page's own print function reports what is on show; the menu's
        # Print runs it after the offline check, both queued on the main loop.
        self.origin.serve("/", page(
            "window.print = () => report('after', {marker: !!document.getElementById('marker'), title: document.title});"
            "await report('loaded', true);",
            extra_html="<p id='marker'>letters</p>"))
        app = self.start_app(executable=self.app_copy(OFFLINE_FIXTURE.encode()))
        self.origin.report("loaded")
        waiting = wait_until(lambda: sleeping_threads(app.proc.pid), what="the offline-fallback thread")
        wait_until(lambda: not (waiting & live_threads(app.proc.pid)), timeout=DEADLINE + 10,
                   what="the offline check to run")
        focus_main_window(self.display)
        xdotool(self.display, "key", "ctrl+p")
        self.assertEqual(self.origin.report("after"), {"marker": True, "title": "Letter archive"})
        self.assertFalse([r for r in self.second.requests if r[1] == "/offline-pixel.gif"])
        self.expect_clean_quit(app)

    def test_missing_offline_page_is_reported_once_and_the_app_runs_on(self):
        self.origin.serve("/", page("await report('loaded', true);"))
        app = self.start_app(executable=self.app_copy(None))
        self.origin.report("loaded")
        wait_until(lambda: app.stderr(), what="the report on standard error")
        self.assertIsNone(app.proc.poll(), "the application keeps running")
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "Offline fallback not available: No such file or directory (os error 2)\n")


if __name__ == "__main__":
    unittest.main()
