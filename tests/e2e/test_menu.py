"""The application menu, driven from the keyboard as a person would: its
shortcuts and its items act on the main window or open the support page."""
import os
import unittest

from harness import BUILD_DIR, E2ETest, focus_main_window, page, stand_in_opener, wait_until, xdotool


class MenuTest(E2ETest, unittest.TestCase):
    def start_loaded(self, script="", env=None):
        """Starts the program on a page running `script`, and gives its window the keyboard."""
        self.origin.serve("/", page(script + "await report('loaded', true);",
                                    extra_html="<p>Letters of referral</p>"))
        app = self.start_app(env=env)
        self.origin.report("loaded")
        focus_main_window(self.display)
        return app

    def screenshot(self, name):
        shots = os.path.join(BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        self.display.screenshot(os.path.join(shots, name))

    def test_ctrl_r_reloads_the_page(self):
        app = self.start_loaded()
        xdotool(self.display, "key", "ctrl+r")
        self.origin.report("loaded", count=2)
        self.assertEqual([r[1] for r in self.origin.requests if r[0] == "GET"].count("/"), 2)
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_ctrl_p_prints_the_page(self):
        app = self.start_loaded()
        xdotool(self.display, "key", "ctrl+p")
        # window.print() in the page brings up the engine's print dialog.
        wait_until(lambda: xdotool(self.display, "search", "--onlyvisible", "--name", "^Print$"),
                   what="the print dialog")
        self.screenshot("print_dialog.png")
        xdotool(self.display, "key", "Escape")
        wait_until(lambda: not xdotool(self.display, "search", "--onlyvisible", "--name", "^Print$"),
                   what="the print dialog to close")
        self.assertIsNone(app.proc.poll())
        self.assertEqual(app.quit(), 0)

    def test_standard_items_act_on_the_window(self):
        app = self.start_loaded("document.addEventListener('selectionchange', () => {"
                                "  const text = String(window.getSelection());"
                                "  if (text) report('selected', text); });")
        # Edit -> Select All (the last item) selects the page through the engine.
        for key in ("F10", "Right", "Right", "Up", "Return"):
            xdotool(self.display, "key", key)
        self.assertIn("Letters of referral", self.origin.report("selected"))
        # Quit ends the program as closing its window does.
        xdotool(self.display, "key", "ctrl+q")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_help_support_opens_the_support_page(self):
        bin_dir = stand_in_opener(self, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened.txt\"\n")
        record = os.path.join(bin_dir, "opened.txt")
        app = self.start_loaded(env={"PATH": bin_dir + os.pathsep + os.environ["PATH"]})

        # F10 opens the first menu; Left wraps round to Help.
        xdotool(self.display, "key", "F10")
        xdotool(self.display, "key", "Left")
        xdotool(self.display, "key", "Down")
        self.screenshot("help_menu.png")
        xdotool(self.display, "key", "Return")

        def opened():
            if not os.path.exists(record):
                return ""
            with open(record) as f:
                return f.read()

        self.assertEqual(wait_until(opened, what="the support page to be opened"), self.origin.origin + "/support\n")
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")
        self.assertEqual(opened(), self.origin.origin + "/support\n", "opened once")


if __name__ == "__main__":
    unittest.main()
