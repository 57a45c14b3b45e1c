"""The application menu, driven from the keyboard as a person would: its
shortcuts and its items act on the main window or open the support page."""
import os
import time
import unittest
import urllib.parse

from harness import (BUILD_DIR, DEADLINE, REMOTE_ORIGIN, E2ETest, Origin, focus_main_window, page, stand_in_opener,
                     wait_until, xdotool)

# Where the page tells the test what it does while its own origin is down.
WITNESS_ORIGIN = "http://127.0.0.1:%d" % (urllib.parse.urlsplit(REMOTE_ORIGIN).port + 1)

# The first document of a tab puts a menu of its own in place of the
# application's and says so; every document reports its load and a Ctrl+R
# that reaches it as a plain key.
PAGE_WITH_ITS_OWN_MENU = """
const first = !sessionStorage.getItem('menu-set');
sessionStorage.setItem('menu-set', '1');
document.addEventListener('keydown', async e => {
  if (e.ctrlKey && e.key === 'r') { await report('plain-key', first); AFTER_PLAIN_KEY }
});
await report('loaded', first);
if (first) {
  const menu = await call('plugin:menu|new', {kind: 'Menu', items: [{kind: 'Submenu', text: 'Letters', items: [
    {kind: 'MenuItem', id: 'archive', text: 'Archive', accelerator: 'CmdOrCtrl+Shift+A'}]}]});
  await report('menu-set', await call('plugin:menu|set_as_window_menu', {rid: menu.ok.rid}));
  WHEN_SET
}
"""


def page_with_its_own_menu(after_plain_key="", when_set=""):
    return page(PAGE_WITH_ITS_OWN_MENU.replace("AFTER_PLAIN_KEY", after_plain_key).replace("WHEN_SET", when_set))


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

    def press_until_reported(self, key, origin, name, count=1):
        """Presses the key until the `count`-th report of that name comes. The
        next document's script may report before the window has taken in that
        the old one ended, so a key pressed at once may still miss the menu."""
        give_up = time.monotonic() + DEADLINE
        while len(origin.reports.get(name, [])) < count:
            self.assertLess(time.monotonic(), give_up, f"{key} never brought report {name!r} #{count}")
            xdotool(self.display, "key", key)
            try:
                origin.report(name, timeout=3, count=count)
            except AssertionError:
                pass

    def test_a_page_menu_replaces_reload_only_while_its_page_lives(self):
        # While its page lives, the page's menu is the window's: Ctrl+R is the
        # page's plain key, and here the page reloads itself on it.
        self.origin.serve("/", page_with_its_own_menu(after_plain_key="if (first) location.reload();"))
        app = self.start_app()
        self.assertEqual(self.origin.report("menu-set"), {"ok": None})
        focus_main_window(self.display)
        xdotool(self.display, "key", "ctrl+r")
        self.assertIs(self.origin.report("plain-key"), True)
        # The next document is loaded with the application's menu back: Ctrl+R
        # is the menu's Reload again, not a key for the page.
        self.assertIs(self.origin.report("loaded", count=2), False)
        self.press_until_reported("ctrl+r", self.origin, "loaded", count=3)
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_when_the_origin_goes_down_ctrl_r_is_the_applications_again(self):
        witness = Origin(WITNESS_ORIGIN).start()
        self.addCleanup(witness.stop)
        # The page reloads once its origin stops answering, as a page that
        # watches its connection would; the reload fails and the engine's
        # error page (which the offline page later covers) takes its place,
        # which the page's last act tells the witness.
        self.origin.serve("/", page_with_its_own_menu(when_set=f"""
  addEventListener('pagehide', () => navigator.sendBeacon('{WITNESS_ORIGIN}/report/gone', 'null'));
  for (;;) {{
    await new Promise(r => setTimeout(r, 100));
    try {{ await fetch('/ping', {{cache: 'no-store'}}); }} catch (e) {{ location.reload(); break; }}
  }}"""))
        app = self.start_app()
        self.assertEqual(self.origin.report("menu-set"), {"ok": None})
        self.origin.stop()
        witness.report("gone")

        # The origin answers again, and Ctrl+R is the menu's Reload: it sends
        # a document not of the origin to the start page ("navigate"), where
        # a reload of the page itself would come back as a "reload".
        self.origin = Origin().start()
        self.addCleanup(self.origin.stop)
        self.origin.serve("/", page("await report('back', performance.getEntriesByType('navigation')[0].type);"))
        focus_main_window(self.display)
        self.press_until_reported("ctrl+r", self.origin, "back")
        self.assertEqual(self.origin.reports["back"][0], "navigate")
        self.assertNotIn("plain-key", self.origin.reports)
        self.screenshot("origin_back_after_a_page_menu.png")
        self.assertEqual(app.quit(), 0)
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
