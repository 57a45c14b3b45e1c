import os
import subprocess
import unittest

from harness import E2ETest, page, wait_until, xdotool


class StartupTest(E2ETest, unittest.TestCase):
    def test_window_shows_the_origin_root_and_quits_cleanly(self):
        self.origin.serve("/", page("await report('loaded', location.href);",
                                    extra_html="<div style='background:#1f4e79;height:400px'></div>"))
        app = self.start_app()
        href = self.origin.report("loaded")
        self.assertEqual(href, self.origin.origin + "/")
        # The origin's root was asked for, never "/index.html".
        gets = [r[1] for r in self.origin.requests if r[0] == "GET"]
        self.assertIn("/", gets)
        self.assertNotIn("/index.html", gets)
        # The window is there, with its title, and draws the page.
        self.assertTrue(xdotool(self.display, "search", "--name", "^Velmora$"))
        shot = os.path.join(app.home, "shot.png")

        def drawn():
            self.display.screenshot(shot)
            colours = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True)
            return int(colours.stdout or 0) > 8

        wait_until(drawn, what="the page to be drawn in the window")
        self.assertIsNone(app.proc.poll(), "the program stays up until asked to quit")
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")


if __name__ == "__main__":
    unittest.main()
