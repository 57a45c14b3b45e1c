import os
import shutil
import tempfile
import unittest

from harness import E2ETest, page, press_until_closed, wait_window

PAGE = """
const before = await call('plugin:fs|read_text_file', {path: LETTER});
await report('before', before);
const picked = await call('plugin:dialog|open', {title: 'Choose a letter', defaultPath: LETTER, filters: [{name: 'Text', extensions: ['txt']}]});
await report('picked', picked);
const letter = await call('plugin:fs|read_text_file', {path: picked.ok});
const sibling = await call('plugin:fs|read_text_file', {path: SIBLING});
await report('reads', {letter, sibling});
await report('confirm', {returned: window.confirm('Delete the letter?'),
                         asked: await call('plugin:dialog|confirm', {message: 'Delete the letter?'})});
alert('The letter has been read.');
await report('alerted', true);
// The next dialog waits until the test has closed the alert.
while (!(await fetch('/continue')).ok) await new Promise(r => setTimeout(r, 100));
await report('message', await call('plugin:dialog|message', {title: 'Keep the letter?', message: 'Keep it?', buttons: 'OkCancel'}));
"""


class FsDialogTest(E2ETest, unittest.TestCase):
    def test_picked_file_is_readable_its_sibling_is_not_and_alert_shows_a_dialog(self):
        folder = os.path.join(self.scratch_dir(), "letters")
        os.makedirs(folder)
        letter = os.path.join(folder, "letter.txt")
        sibling = os.path.join(folder, "other.txt")
        with open(letter, "w") as f:
            f.write("Dear colleague,\nthank you.\n")
        with open(sibling, "w") as f:
            f.write("not picked")
        script = f"const LETTER = {letter!r}; const SIBLING = {sibling!r};" + PAGE
        self.origin.serve("/", page(script))
        app = self.start_app()

        # Nothing is readable before the user picks it.
        self.assertEqual(self.origin.report("before"), {"err": "forbidden path: " + letter})
        main = wait_window(self.display, "^Velmora$")

        # The chooser opens with the suggested letter selected; Enter chooses it.
        chooser = wait_window(self.display, "^Choose a letter$")
        press_until_closed(self.display, chooser, "^Choose a letter$", "Return")
        self.assertEqual(self.origin.report("picked"), {"ok": letter})

        reads = self.origin.report("reads")
        self.assertEqual(reads["letter"], {"ok": "Dear colleague,\nthank you.\n"})
        self.assertEqual(reads["sibling"], {"err": "forbidden path: " + sibling})

        # confirm() asks a command the table refuses, so it answers "no".
        confirm = self.origin.report("confirm")
        self.assertIs(confirm["returned"], False)
        self.assertEqual(confirm["asked"], {"err": "Command plugin:dialog|confirm not allowed by ACL"})

        # alert() shows a message dialog over the window; the person closes it.
        self.origin.report("alerted")
        alert = wait_window(self.display, "^Velmora$", exclude={main})
        press_until_closed(self.display, alert, "^Velmora$", "Return")
        self.origin.serve("/continue", "")

        # A message dialog answers with the button chosen; Escape is Cancel.
        question = wait_window(self.display, "^Keep the letter\\?$")
        press_until_closed(self.display, question, "^Keep the letter\\?$", "Escape")
        self.assertEqual(self.origin.report("message"), {"ok": "Cancel"})

        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_a_picked_folder_opens_everything_below_it_and_a_saved_file_only_itself(self):
        root = self.scratch_dir()
        folder = os.path.join(root, "archive")
        os.makedirs(os.path.join(folder, "2026", "march"))
        deep = os.path.join(folder, "2026", "march", "letter.txt")
        with open(deep, "w") as f:
            f.write("deep")
        outside = os.path.join(root, "notes.txt")
        with open(outside, "w") as f:
            f.write("outside")
        script = f"const DEEP = {deep!r}; const OUTSIDE = {outside!r}; const ROOT = {root!r}; const FOLDER = {folder!r};" + """
const folder = await call('plugin:dialog|open', {title: 'Choose the archive', directory: true, defaultPath: FOLDER});
const deep = await call('plugin:fs|read_text_file', {path: DEEP});
const made = await call('plugin:fs|mkdir', {path: folder.ok + '/2027', options: {recursive: true}});
const outside = await call('plugin:fs|read_text_file', {path: OUTSIDE});
await report('folder', {folder, deep, made, outside});
const saved = await call('plugin:dialog|save', {title: 'Save the reply', defaultPath: ROOT + '/reply.txt'});
const exists = await call('plugin:fs|exists', {path: saved.ok});
const beside = await call('plugin:fs|exists', {path: ROOT + '/other.txt'});
await report('save', {saved, exists, beside});
"""
        self.origin.serve("/", page(script))
        app = self.start_app()

        # The chooser opens in the suggested folder; Enter chooses it.
        chooser = wait_window(self.display, "^Choose the archive$")
        press_until_closed(self.display, chooser, "^Choose the archive$", "Return")
        got = self.origin.report("folder")
        self.assertEqual(got["folder"], {"ok": folder})
        self.assertEqual(got["deep"], {"ok": "deep"})
        self.assertEqual(got["made"], {"ok": None})
        self.assertTrue(os.path.isdir(os.path.join(folder, "2027")))
        self.assertEqual(got["outside"], {"err": "forbidden path: " + outside})

        # The save dialog starts with the suggested name; Enter accepts it.
        chooser = wait_window(self.display, "^Save the reply$")
        press_until_closed(self.display, chooser, "^Save the reply$", "Return")
        got = self.origin.report("save")
        self.assertEqual(got["saved"], {"ok": os.path.join(root, "reply.txt")})
        self.assertEqual(got["exists"], {"ok": False})
        self.assertEqual(got["beside"], {"err": "forbidden path: " + os.path.join(root, "other.txt")})
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def scratch_dir(self):
        d = tempfile.mkdtemp(prefix="velmora-files-")
        self.addCleanup(shutil.rmtree, d, True)
        return d


if __name__ == "__main__":
    unittest.main()
