"""The built-in command families as a page meets them: one page calls each
family; window answers are held against what the X server reports; a menu
made by the page is shown, clicked and heard back as an event."""

import os
import re
import subprocess
import time
import unittest

from harness import E2ETest, page, wait_until, xdotool

# Answers of every family, gathered by one page.
FAMILY_CALLS = """
const out = {};
const c = async (name, cmd, args) => { out[name] = await call(cmd, args); };
const W = (cmd, args) => c('window.' + cmd, 'plugin:window|' + cmd, args);

for (const cmd of ['version', 'name', 'identifier', 'shell_version', 'bundle_type']) await c('app.' + cmd, 'plugin:app|' + cmd);

await c('path.appData', 'plugin:path|resolve_directory', {directory: 'appData'});
await c('path.appConfigDb', 'plugin:path|resolve_directory', {directory: 'appConfig', path: 'letters.db'});
await c('path.unknownDir', 'plugin:path|resolve_directory', {directory: 'nowhere'});
await c('path.join', 'plugin:path|join', {paths: ['/letters', '2024/', '../2025', 'a.pdf']});
await c('path.normalize', 'plugin:path|normalize', {path: '/a//b/./../c/'});
await c('path.resolve', 'plugin:path|resolve', {paths: ['/x', 'y', '..', 'z']});
await c('path.dirname', 'plugin:path|dirname', {path: '/letters/2025/a.pdf'});
await c('path.basename', 'plugin:path|basename', {path: '/letters/2025/a.pdf', ext: '.pdf'});
await c('path.extname', 'plugin:path|extname', {path: 'scan.final.jpeg'});
await c('path.is_absolute', 'plugin:path|is_absolute', {path: 'relative/x'});
await c('path.noPath', 'plugin:path|normalize', {});

const red = [];
for (let i = 0; i < 4; i++) red.push(200, 10, 10, 255);
const made = await call('plugin:image|new', {rgba: red, width: 2, height: 2});
out['image.new'] = made;
await c('image.size', 'plugin:image|size', {rid: made.ok});
const px = await call('plugin:image|rgba', {rid: made.ok});
out['image.rgba'] = px.ok ? {type: px.ok.constructor.name, bytes: Array.from(px.ok)} : px;
// A PNG the page drew itself, sent as raw bytes.
const canvas = document.createElement('canvas');
canvas.width = 5; canvas.height = 3;
const g = canvas.getContext('2d'); g.fillStyle = '#00ff00'; g.fillRect(0, 0, 5, 3);
const png = new Uint8Array(await (await new Promise(r => canvas.toBlob(r, 'image/png'))).arrayBuffer());
const decoded = await call('plugin:image|from_bytes', png);
out['image.from_bytes'] = decoded;
await c('image.decodedSize', 'plugin:image|size', {rid: decoded.ok});
await c('image.badBytes', 'plugin:image|from_bytes', new Uint8Array([1, 2, 3, 4, 5]));
await c('image.fromPath', 'plugin:image|from_path', {path: '/etc/hostname'});
await c('image.badSize', 'plugin:image|new', {rgba: red, width: 3, height: 2});

for (const cmd of ['get_all_windows', 'scale_factor', 'inner_position', 'outer_position', 'inner_size', 'outer_size',
                   'is_fullscreen', 'is_minimized', 'is_maximized', 'is_focused', 'is_decorated', 'is_resizable',
                   'is_maximizable', 'is_minimizable', 'is_closable', 'is_visible', 'is_enabled', 'title',
                   'current_monitor', 'primary_monitor', 'available_monitors', 'theme',
                   'is_always_on_top'])
  await W(cmd);
await c('window.monitor_from_point', 'plugin:window|monitor_from_point', {x: 10, y: 10});
await c('window.monitor_off_screen', 'plugin:window|monitor_from_point', {x: -5000, y: 10});
await c('window.monitor_no_y', 'plugin:window|monitor_from_point', {x: 10});
await c('window.other_label', 'plugin:window|title', {label: 'settings'});
await c('window.own_label', 'plugin:window|title', {label: 'main'});
await c('window.internal_toggle_maximize', 'plugin:window|internal_toggle_maximize');

for (const cmd of ['get_all_webviews', 'webview_position', 'webview_size', 'internal_toggle_devtools'])
  await c('webview.' + cmd, 'plugin:webview|' + cmd);
out.viewport = [window.innerWidth, window.innerHeight];
// The pointer is read where the test puts it and clicks.
document.addEventListener('mousedown', async () => report('cursor', await call('plugin:window|cursor_position')), {once: true});
await report('families', out);
"""

# A page that builds a menu bar and a context menu and reports every
# activation it hears.
MENU_PAGE = """
const red = [];
for (let i = 0; i < 16 * 16; i++) red.push(220, 30, 30, 255);
const icon = (await call('plugin:image|new', {rgba: red, width: 16, height: 16})).ok;
const menu = await call('plugin:menu|new', {kind: 'Menu', items: [
  {kind: 'Submenu', id: 'letters', text: 'Letters', items: [
    {kind: 'MenuItem', id: 'archive', text: 'Archive letter', accelerator: 'CmdOrCtrl+Shift+A'},
    {kind: 'Check', id: 'flag', text: 'Flagged'},
    {kind: 'Predefined', item: 'separator'},
    {kind: 'Icon', id: 'print-letter', text: 'Print letter', icon},
  ]},
  {kind: 'Submenu', id: 'help', text: 'Help', items: [{kind: 'MenuItem', id: 'about-archive', text: 'About the archive'}]},
]});
const context = await call('plugin:menu|new', {kind: 'Menu', items: [
  {kind: 'MenuItem', id: 'reply', text: 'Reply to sender'}, {kind: 'MenuItem', id: 'forward', text: 'Forward'}]});
const archive = (await call('plugin:menu|get', {rid: menu.ok.rid, id: 'archive'})).ok;
await velmora.event.listen('menu://activated', async e => {
  await report('activated', e.payload);
  // A change to the menu on show takes effect at once.
  if (e.payload.id === 'flag') await report('disabled', await call('plugin:menu|set_enabled', {rid: archive.rid, enabled: false}));
});
const shown = await call('plugin:menu|set_as_window_menu', {rid: menu.ok.rid});
const view = (await call('plugin:webview|webview_position')).ok;
document.addEventListener('contextmenu', async e => {
  e.preventDefault();
  // The popup's position is in window pixels; the page's are below the menu bar.
  await report('popup', await call('plugin:menu|popup', {rid: context.ok.rid, at: {x: e.clientX, y: e.clientY + view.y}}));
});
const letters = (await call('plugin:menu|get', {rid: menu.ok.rid, id: 'letters'})).ok;
await report('menu-ready', {menu, context, shown, view, letters,
  nsapp: await call('plugin:menu|set_as_help_menu_for_nsapp', {rid: letters.rid})});
"""


def xrandr_monitors(display):
    """(name, width, height, x, y, primary) of each connected output."""
    text = subprocess.run(["xrandr", "--query"], env=dict(os.environ, DISPLAY=display.name),
                          capture_output=True, text=True, check=True).stdout
    found = []
    for m in re.finditer(r"^(\S+) connected (primary )?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", text, re.M):
        found.append((m.group(1), int(m.group(3)), int(m.group(4)), int(m.group(5)), int(m.group(6)), bool(m.group(2))))
    return found


def window_geometry(display, title="^Velmora$"):
    wid = xdotool(display, "search", "--onlyvisible", "--name", title).split()[0]
    text = xdotool(display, "getwindowgeometry", wid)
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", text).groups())
    w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", text).groups())
    return wid, x, y, w, h


class FamiliesTest(E2ETest, unittest.TestCase):
    def test_each_family_answers_and_window_answers_match_the_x_server(self):
        self.origin.serve("/", page(FAMILY_CALLS))
        app = self.start_app()
        got = self.origin.report("families")

        self.assertEqual(got["app.name"], {"ok": "Velmora"})
        self.assertEqual(got["app.version"], {"ok": "1.0.0-beta.1"})
        self.assertEqual(got["app.identifier"], {"ok": "health.velmora.desktop"})
        self.assertIn("ok", got["app.shell_version"])
        self.assertEqual(got["app.bundle_type"], {"ok": None})

        data = os.path.join(app.home, ".local", "share", "health.velmora.desktop")
        self.assertEqual(got["path.appData"], {"ok": data})
        self.assertEqual(got["path.appConfigDb"], {"ok": os.path.join(app.config_dir, "letters.db")})
        self.assertEqual(got["path.unknownDir"], {"err": "unknown directory: nowhere"})
        self.assertEqual(got["path.join"], {"ok": "/letters/2025/a.pdf"})
        self.assertEqual(got["path.normalize"], {"ok": "/a/c/"})
        self.assertEqual(got["path.resolve"], {"ok": "/x/z"})
        self.assertEqual(got["path.dirname"], {"ok": "/letters/2025"})
        self.assertEqual(got["path.basename"], {"ok": "a"})
        self.assertEqual(got["path.extname"], {"ok": ".jpeg"})
        self.assertEqual(got["path.is_absolute"], {"ok": False})
        self.assertEqual(got["path.noPath"], {"err": "invalid args for command: missing required key path"})

        self.assertIsInstance(got["image.new"]["ok"], int)
        self.assertEqual(got["image.size"], {"ok": {"width": 2, "height": 2}})
        self.assertEqual(got["image.rgba"], {"type": "Uint8Array", "bytes": [200, 10, 10, 255] * 4})
        self.assertIn("ok", got["image.from_bytes"])
        self.assertEqual(got["image.decodedSize"], {"ok": {"width": 5, "height": 3}})
        self.assertTrue(got["image.badBytes"]["err"].startswith("invalid image: "), got["image.badBytes"])
        self.assertEqual(got["image.fromPath"], {"err": "forbidden path: /etc/hostname"})
        self.assertTrue(got["image.badSize"]["err"].startswith("invalid image: 16 bytes of RGBA for 3x2"))

        # The window as the X server and RandR see it (no window manager here,
        # so the frame is the client area).
        _, x, y, w, h = window_geometry(self.display)
        scale = got["window.scale_factor"]["ok"]
        self.assertEqual(scale, 1)
        self.assertEqual(got["window.inner_position"], {"ok": {"x": x, "y": y}})
        self.assertEqual(got["window.outer_position"], {"ok": {"x": x, "y": y}})
        self.assertEqual(got["window.inner_size"], {"ok": {"width": w, "height": h}})
        self.assertEqual(got["window.outer_size"], {"ok": {"width": w, "height": h}})
        xdotool(self.display, "mousemove", "321", "234", "click", "1")
        self.assertEqual(self.origin.report("cursor"), {"ok": {"x": 321, "y": 234}})
        self.assertEqual(got["window.get_all_windows"], {"ok": ["main"]})
        self.assertEqual(got["window.title"], {"ok": "Velmora"})
        self.assertEqual(got["window.own_label"], {"ok": "Velmora"})
        self.assertEqual(got["window.other_label"], {"err": "window settings is not the calling window"})
        states = {k: got["window." + k]["ok"] for k in (
            "is_fullscreen", "is_minimized", "is_maximized", "is_decorated", "is_resizable", "is_maximizable",
            "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top")}
        self.assertEqual(states, {"is_fullscreen": False, "is_minimized": False, "is_maximized": False,
                                  "is_decorated": True, "is_resizable": True, "is_maximizable": True,
                                  "is_minimizable": True, "is_closable": True, "is_visible": True,
                                  "is_enabled": True, "is_always_on_top": False})
        self.assertIsInstance(got["window.is_focused"]["ok"], bool)
        self.assertEqual(got["window.theme"], {"ok": "light"})
        self.assertEqual(got["window.internal_toggle_maximize"], {"ok": None})

        monitors = xrandr_monitors(self.display)
        self.assertEqual(len(monitors), 1, monitors)
        name, mw, mh, mx, my, primary = monitors[0]
        expected_monitor = {"position": {"x": mx, "y": my}, "size": {"width": mw, "height": mh}, "scaleFactor": 1}
        for key in ("window.current_monitor", "window.primary_monitor", "window.monitor_from_point"):
            answer = got[key]["ok"]
            self.assertEqual({k: answer[k] for k in expected_monitor}, expected_monitor, key)
        self.assertEqual(len(got["window.available_monitors"]["ok"]), 1)
        self.assertEqual(got["window.monitor_off_screen"], {"ok": None})
        self.assertEqual(got["window.monitor_no_y"], {"err": "invalid args for command: missing required key y"})

        self.assertEqual(got["webview.get_all_webviews"], {"ok": [{"label": "main", "windowLabel": "main"}]})
        view_pos = got["webview.webview_position"]["ok"]
        view_size = got["webview.webview_size"]["ok"]
        # The web view fills the window below the menu bar, and the page's
        # own viewport agrees with its size.
        self.assertEqual(view_pos["x"], 0)
        self.assertGreater(view_pos["y"], 0)
        self.assertEqual(view_pos["y"] + view_size["height"], h)
        self.assertEqual(view_size["width"], w)
        self.assertEqual(got["viewport"], [view_size["width"], view_size["height"]])
        self.assertEqual(got["webview.internal_toggle_devtools"], {"err": "Command internal_toggle_devtools not found"})
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_a_page_menu_is_shown_and_its_items_reach_the_page_as_events(self):
        self.origin.serve("/", page(MENU_PAGE, extra_html="<div style='height:600px;background:#dde7f0'></div>"))
        app = self.start_app()
        ready = self.origin.report("menu-ready")
        self.assertEqual(ready["shown"], {"ok": None})
        self.assertEqual(ready["nsapp"], {"ok": None})
        _, x, y, w, h = window_geometry(self.display)
        bar = ready["view"]["y"]
        self.assertGreater(bar, 10, "the menu bar takes room above the page")

        def activated(n):
            return self.origin.report("activated", count=n)

        # Clicking the "Letters" title opens its menu; the first item is
        # clicked like a person would.
        shot = os.path.join(app.home, "menu-open.png")
        self._open_by_click(x + 25, y + bar // 2, shot, "the Letters menu to open")
        xdotool(self.display, "mousemove", str(x + 45), str(y + bar + 16), "click", "1")
        self.assertEqual(activated(1), {"id": "archive"})

        # Its shortcut does the same; the check item toggles and says so.
        xdotool(self.display, "key", "ctrl+shift+a")
        self.assertEqual(activated(2), {"id": "archive"})
        self._open_by_click(x + 25, y + bar // 2, shot, "the Letters menu to open again")
        xdotool(self.display, "key", "Down", "Down", "Return")
        self.assertEqual(activated(3), {"id": "flag", "checked": True})
        # The page disabled "Archive letter" in answer: its shortcut is dead now,
        # so the next activation the page hears is the context menu's.
        self.assertEqual(self.origin.report("disabled"), {"ok": None})
        xdotool(self.display, "key", "ctrl+shift+a")

        # A context menu popped up by the page where the user right-clicked.
        xdotool(self.display, "mousemove", str(x + 300), str(y + bar + 200), "click", "3")
        self.assertEqual(self.origin.report("popup"), {"ok": None})
        popup_shot = os.path.join(app.home, "popup.png")
        wait_until(lambda: self._menu_is_open(popup_shot), what="the context menu to appear")
        xdotool(self.display, "key", "Down", "Down", "Return")
        self.assertEqual(activated(4), {"id": "forward"})
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def _open_by_click(self, x, y, shot, what):
        """Clicks the menu's title until its menu opens. On a busy machine a
        click can reach the bar before it takes clicks, and a person would
        simply click again; a click is repeated only while no menu is open."""
        end = time.monotonic() + 60
        while True:
            xdotool(self.display, "mousemove", str(x), str(y), "click", "1")
            try:
                wait_until(lambda: self._menu_is_open(shot), timeout=5, what=what)
                return
            except AssertionError:
                if time.monotonic() > end:
                    raise

    def _menu_is_open(self, shot):
        """Whether a popup menu window is mapped (and a screenshot of it)."""
        menus = xdotool(self.display, "search", "--onlyvisible", "--class", "velmora")
        self.display.screenshot(shot)
        return len(menus.split()) > 1


if __name__ == "__main__":
    unittest.main()
