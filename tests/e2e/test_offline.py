"""The offline fallback: ten seconds after start-up a main-window document
that is not from the remote origin is replaced by Resources/offline.html."""
import os
import shutil
import tempfile
import unittest
import urllib.parse

from harness import APP, BUILD_DIR, DEADLINE, REMOTE_ORIGIN, E2ETest, Origin, page, wait_until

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

    def expect_offline_page(self, app):
        text = self.second.report("text", timeout=DEADLINE + 10)
        # The HTML parser turns carriage returns into line feeds; nothing else changes.
        self.assertEqual(text, NASTY_TEXT.replace("\r\n", "\n").replace("\r", "\n"))
        shots = os.path.join(BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        self.display.screenshot(os.path.join(shots, f"{self._testMethodName}.png"))
        self.assertIsNone(app.proc.poll())
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_unreachable_origin_shows_the_offline_page(self):
        self.origin.stop()  # nothing answers on the remote origin
        app = self.start_app(executable=self.app_copy(OFFLINE_FIXTURE.encode()))
        self.expect_offline_page(app)

    def test_page_of_another_origin_is_replaced(self):
        self.origin.serve("/", page(f"location.replace('{SECOND_ORIGIN}/sign-in');"))
        self.second.serve("/sign-in", page("await report('sign-in', location.origin);", title="Sign in"))
        app = self.start_app(executable=self.app_copy(OFFLINE_FIXTURE.encode()))
        self.assertEqual(self.second.report("sign-in"), SECOND_ORIGIN)
        self.expect_offline_page(app)

    def test_page_of_the_remote_origin_is_left_alone(self):
        # The page checks itself 12 s after it ran, well after the fallback fired.
        self.origin.serve("/", page(
            "await report('loaded', true);"
            "await new Promise(r => setTimeout(r, 12000));"
            "await report('after', {marker: !!document.getElementById('marker'), title: document.title});",
            extra_html="<p id='marker'>letters</p>"))
        app = self.start_app(executable=self.app_copy(OFFLINE_FIXTURE.encode()))
        self.origin.report("loaded")
        self.assertEqual(self.origin.report("after", timeout=DEADLINE + 12),
                         {"marker": True, "title": "Letter archive"})
        self.assertFalse([r for r in self.second.requests if r[1] == "/offline-pixel.gif"])
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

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
