"""A hostile or unlucky lifecycle: litter that a crash left beside a store,
store paths aimed at the web engine's own files, resources that a page
leaves behind when it goes, and quitting while the page has something
pending. Each row settles with a clear error or succeeds harmlessly, the
program still answers after it, and it quits within two seconds with every
store saved."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from harness import DEADLINE, Display, E2ETest, page, store_page, wait_until, xdotool

# The whole of a quit, from the request to the end of the process.
QUIT_BOUND = 2.0

ENGINE_DIR_NAME = "health.velmora.desktop-webview"

# First document: a store with crash litter, store paths aimed at the
# engine's folder, then objects that the page leaves behind when it goes.
FIRST_PAGE = """
const out = {};
const prefs = await velmoraStore.load('prefs.json');
out.prefs = await prefs.get('theme');

const engine = (await call('plugin:path|resolve_directory', {directory: 'data'})).ok + '/ENGINE_DIR';
for (const path of ['webview/x.json', '../ENGINE_DIR/x.json', engine + '/x.json',
                    'webview/../../ENGINE_DIR/x.json', 'webview/localstorage/x.json']) {
  const loaded = await call('plugin:store|load', {path});
  if (loaded.ok) {
    await call('plugin:store|set', {rid: loaded.ok, key: 'k', value: 'written by the page'});
    loaded.saved = await call('plugin:store|save', {rid: loaded.ok});
  }
  out[path.replace(engine, '<engine>')] = loaded;
}
localStorage.setItem('letter', 'kept by the engine');

const pixels = new Array(64 * 64 * 4).fill(200);
const image = (await call('plugin:image|new', {rgba: pixels, width: 64, height: 64})).ok;
const menu = (await call('plugin:menu|new', {kind: 'Menu', items: [{kind: 'MenuItem', id: 'a', text: 'A'}]})).ok.rid;
const draft = await velmoraStore.load('draft.json', {autoSave: false});
await draft.set('text', 'Dear colleague');
const old = {image, menu, draft: draft.rid};
await report('first', {out, old, version: await call('plugin:app|version')});
location.replace('/next?' + encodeURIComponent(JSON.stringify(old)));
"""

# Second document: the old page's ids are gone, its unsaved store was saved
# on the way, and a dialog is left open when the program is asked to quit.
NEXT_PAGE = """
const old = JSON.parse(decodeURIComponent(location.search.slice(1)));
const out = {};
out.image = await call('plugin:image|size', {rid: old.image});
out.menu = await call('plugin:menu|items', {rid: old.menu});
out.draft = await call('plugin:store|get', {rid: old.draft, key: 'text'});
out.close = await call('plugin:resources|close', {rid: old.image});
const draft = await velmoraStore.load('draft.json', {autoSave: false});
out.reloaded = await draft.get('text');
out.newRid = draft.rid;
out.local = localStorage.getItem('letter');
out.version = await call('plugin:app|version');
await draft.set('text', 'Dear colleague, again');
call('plugin:dialog|message', {title: 'Still open', message: 'Quit with me open'});
await report('next', out);
"""

RUNAWAY_SQL = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c"

# Quitting with something pending: each page leaves a store unsaved, starts
# what stays pending (or, for a page that hangs, hangs once it has reported).
PENDING = {
    "sql": (f"call('plugin:sql|execute', {{db: 'sqlite:letters.db', query: '{RUNAWAY_SQL}'}});", ""),
    "file dialog": ("call('plugin:dialog|open', {title: 'Pick a letter'});", ""),
    "hung page": ("", "for (;;) {}"),
}


def quit_page(pending):
    before, after = PENDING[pending]
    return f"""
const store = await velmoraStore.load('unsaved.json', {{autoSave: false}});
await store.set('left', 'unsaved until the end');
{before}
// Bridge calls arrive in order: once this answers, the one above is running.
await report('ready', await call('plugin:app|version'));
{after}
"""


class HostileLifecycleTest(E2ETest, unittest.TestCase):
    def assert_quits(self, app, ask):
        """Asks the program to quit with `ask()` and checks that it ends,
        successfully, within the bound."""
        start = time.monotonic()
        ask()
        try:
            status = app.proc.wait(QUIT_BOUND + 0.5)
        except subprocess.TimeoutExpired:
            self.fail("the program did not quit")
        elapsed = time.monotonic() - start
        self.assertEqual(status, 0)
        self.assertLessEqual(elapsed, QUIT_BOUND, f"quitting took {elapsed:.2f} s")

    def read_json(self, path):
        with open(path) as f:
            return json.load(f)

    def test_litter_engine_files_and_old_resources_then_sigterm_with_a_dialog_open(self):
        home = tempfile.mkdtemp(prefix="velmora-home-")
        data = os.path.join(home, ".local", "share", "health.velmora.desktop")
        engine = os.path.join(os.path.dirname(data), ENGINE_DIR_NAME)
        os.makedirs(data)
        with open(os.path.join(data, "prefs.json"), "w") as f:
            f.write('{"theme": "dark"}')
        litter = [".prefs.json.Ab12Cd", ".prefs.json.zz99ZZ"]
        kept = [".other.json.Ab12Cd", ".prefs.json.short", "notes.txt"]
        for name in litter + kept:
            with open(os.path.join(data, name), "w") as f:
                f.write('{"theme": "da')
        # The engine's folder of an earlier version, inside the stores' folder.
        os.makedirs(os.path.join(data, "webview"))
        with open(os.path.join(data, "webview", "earlier-engine-file"), "w") as f:
            f.write("salt")

        self.origin.serve("/", store_page(FIRST_PAGE.replace("ENGINE_DIR", ENGINE_DIR_NAME)))
        self.origin.serve("/next", store_page(NEXT_PAGE))
        app = self.start_app(home=home)
        first = self.origin.report("first")
        out = first["out"]
        self.assertEqual(first["version"], {"ok": "1.0.0-beta.1"})

        # Finding 6: the loaded store's leftovers are gone, nothing else is.
        self.assertEqual(out["prefs"], "dark")
        for name in litter:
            self.assertFalse(os.path.exists(os.path.join(data, name)), name)
        for name in kept:
            self.assertTrue(os.path.exists(os.path.join(data, name)), name)

        # Finding 7: a store path reaches the stores' folder and nothing else.
        outside = "is outside the application data directory"
        for path in ["../ENGINE/x.json", "<engine>/x.json", "webview/../../ENGINE/x.json"]:
            answer = out[path.replace("ENGINE", ENGINE_DIR_NAME)]
            self.assertIn(outside, answer.get("err", ""), path)
        for path in ["webview/x.json", "webview/localstorage/x.json"]:
            self.assertEqual(out[path]["saved"], {"ok": None}, path)
            self.assertEqual(self.read_json(os.path.join(data, path)), {"k": "written by the page"})
        # The earlier engine folder moved out, with what it held.
        self.assertTrue(os.path.exists(os.path.join(engine, "earlier-engine-file")))
        self.assertFalse(os.path.exists(os.path.join(data, "webview", "earlier-engine-file")))

        # Finding 8: the old page's ids ended with it; its store was saved first.
        nxt = self.origin.report("next")
        old = first["old"]
        for kind in ("image", "menu", "draft"):
            self.assertEqual(nxt[kind], {"err": f"resource id {old[kind]} is invalid"}, kind)
        self.assertEqual(nxt["close"], {"err": f"resource id {old['image']} is invalid"})
        self.assertEqual(nxt["reloaded"], "Dear colleague")
        self.assertNotEqual(nxt["newRid"], old["draft"])
        self.assertEqual(nxt["local"], "kept by the engine")
        self.assertEqual(nxt["version"], {"ok": "1.0.0-beta.1"})

        wait_until(lambda: xdotool(self.display, "search", "--onlyvisible", "--name", "^Still open$"),
                   what="the message dialog")
        self.assert_quits(app, lambda: app.proc.send_signal(signal.SIGTERM))
        self.assertEqual(self.read_json(os.path.join(data, "draft.json")), {"text": "Dear colleague, again"})
        # The engine's own files are in its folder, and no page path wrote there.
        self.assertTrue(os.path.isdir(os.path.join(engine, "localstorage")))
        for root, _dirs, files in os.walk(engine):
            self.assertNotIn("x.json", files, root)
        self.assertEqual(sorted(n for n in os.listdir(data) if n.startswith(".")),
                         sorted(n for n in kept if n.startswith(".")))

    def test_an_earlier_engine_folder_beside_the_new_one_is_kept_and_reported(self):
        home = tempfile.mkdtemp(prefix="velmora-home-")
        data = os.path.join(home, ".local", "share", "health.velmora.desktop")
        old = os.path.join(data, "webview")
        engine = os.path.join(os.path.dirname(data), ENGINE_DIR_NAME)
        for folder in (old, engine):
            os.makedirs(os.path.join(folder, "localstorage"))
            with open(os.path.join(folder, "localstorage", "marker"), "w") as f:
                f.write(folder)
        self.origin.serve("/", page("await report('ready', await call('plugin:app|version'));"))
        app = self.start_app(home=home)
        self.assertEqual(self.origin.report("ready"), {"ok": "1.0.0-beta.1"})
        self.assertEqual(app.quit(), 0)
        line = (f"The web view's data of an earlier version in {old} was left there and not carried over "
                f"(local storage included): {engine} exists already\n")
        self.assertEqual(app.stderr(), line)
        for folder in (old, engine):
            with open(os.path.join(folder, "localstorage", "marker")) as f:
                self.assertEqual(f.read(), folder)

    def test_going_back_loads_the_old_page_afresh(self):
        # The page it left held ids that ended with it; kept as it was, it
        # would come back holding them.
        self.origin.serve("/", page("""
            const image = (await call('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1})).ok;
            const first = !sessionStorage.getItem('seen');
            sessionStorage.setItem('seen', '1');
            await report('shown', {image, size: await call('plugin:image|size', {rid: image})});
            if (first) location.href = '/away';
        """))
        self.origin.serve("/away", page("history.back();"))
        app = self.start_app()
        first = self.origin.report("shown")
        again = self.origin.report("shown", count=2)
        self.assertEqual(again["size"], {"ok": {"width": 1, "height": 1}})
        self.assertNotEqual(again["image"], first["image"])
        self.assert_quits(app, lambda: app.proc.send_signal(signal.SIGTERM))

    def test_quitting_with_something_pending(self):
        def signal_to(sig):
            return lambda app: lambda: app.proc.send_signal(sig)

        def keys(combo):
            def focus(app):
                window = wait_until(lambda: xdotool(self.display, "search", "--onlyvisible", "--name", "^Velmora$"),
                                    what="the main window").split()[0]
                xdotool(self.display, "windowfocus", "--sync", window)
                return lambda: xdotool(self.display, "key", combo)
            return focus

        # (how the quit is asked for, what is pending, what to wait for first)
        rows = [
            ("SIGINT", "file dialog", signal_to(signal.SIGINT), "^Pick a letter$"),
            ("SIGTERM", "sql", signal_to(signal.SIGTERM), None),
            ("SIGHUP", "sql", signal_to(signal.SIGHUP), None),
            ("Quit (Ctrl+Q)", "sql", keys("ctrl+q"), None),
            ("closing the window (Ctrl+W)", "hung page", keys("ctrl+w"), None),
        ]
        for how, pending, prepare, window in rows:
            with self.subTest(how=how, pending=pending):
                self.origin.reports.clear()
                self.origin.serve("/", store_page(quit_page(pending)))
                app = self.start_app()
                self.assertEqual(self.origin.report("ready"), {"ok": "1.0.0-beta.1"})
                if window:
                    wait_until(lambda: xdotool(self.display, "search", "--onlyvisible", "--name", window),
                               what=window)
                self.assert_quits(app, prepare(app))
                self.assertEqual(self.read_json(os.path.join(app.data_dir, "unsaved.json")),
                                 {"left": "unsaved until the end"})
                app.cleanup()

    def test_the_display_failing_under_the_program_keeps_the_pending_store(self):
        # GDK ends the process at once when the display fails, without the
        # orderly quit; a change the page made just before is on disk anyway.
        def destroy_window():
            window = wait_until(lambda: xdotool(self.display, "search", "--onlyvisible", "--name", "^Velmora$"),
                                what="the main window").split()[0]
            xdotool(self.display, "windowclose", window)

        rows = [
            ("the window destroyed from outside", destroy_window),
            ("the display gone", lambda: self.display.proc.kill()),
        ]
        for how, fail_display in rows:
            with self.subTest(how=how):
                if self.display.proc.poll() is not None:  # an earlier row took it down
                    self.display = Display()
                    self.addCleanup(self.display.stop)
                self.origin.reports.clear()
                self.origin.serve("/", store_page(quit_page("sql")))
                app = self.start_app()
                self.assertEqual(self.origin.report("ready"), {"ok": "1.0.0-beta.1"})
                fail_display()
                try:
                    app.proc.wait(DEADLINE)
                except subprocess.TimeoutExpired:
                    self.fail("the program did not end")
                saved = os.path.join(app.data_dir, "unsaved.json")
                self.assertTrue(os.path.exists(saved), f"the change was lost; the program said: {app.stderr()}")
                self.assertEqual(self.read_json(saved), {"left": "unsaved until the end"})
                app.cleanup()

if __name__ == "__main__":
    unittest.main()
