"""Files, folders and links dragged onto the window with a real GTK drag
source: only what is really dropped becomes readable, the page is told what
was dropped, and no drop replaces the page on show."""
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from harness import DEADLINE, REMOTE_ORIGIN, E2ETest, page, wait_until, xdotool

# The page reports its drag events and, through the program's event, what
# was dropped and what it can read then. `TOKEN` tells one page load from
# another: a drop that navigated would show as a report from another page
# or none at all. The test asks for more reads by serving /ask/<n>.
PAGE = """
const TOKEN = Math.random().toString(36).slice(2);
// The page leaves its first drop to the engine and cancels the others itself.
let drops = 0;
window.addEventListener('pagehide', () => navigator.sendBeacon('/report/pagehide', 'null'));
async function reads() {
  const out = {};
  for (const p of READS) out[p] = await call('plugin:fs|read_text_file', {path: p});
  return out;
}
document.addEventListener('dragenter', () => report('dragenter', TOKEN));
document.addEventListener('dragover', (e) => { if (drops > 0) e.preventDefault(); });
document.addEventListener('drop', (e) => {
  const cancel = drops++ > 0;
  if (cancel) e.preventDefault();
  report('page-drop', {token: TOKEN, cancelled: cancel, x: e.clientX, y: e.clientY});
});
await velmora.event.listen('drag://drop', async (e) => {
  await report('dropped', {token: TOKEN, payload: e.payload, reads: await reads()});
});
await report('loaded', TOKEN);
for (let n = 1; ; ) {
  if ((await fetch('/ask/' + n)).ok) {
    await report('reads', {token: TOKEN, href: location.href, reads: await reads()});
    n++;
  } else {
    await new Promise((r) => setTimeout(r, 100));
  }
}
"""

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
# The main window (1280x800) sits at the top-left corner of the screen (no
# window manager places it); the drag source sits to its right, and the
# bottom-right corner is bare root window, where nothing accepts a drop.
SOURCE_AT = (1300, 20)
GRAB = (1360, 80)
OVER_WINDOW = (700, 400)
NOWHERE = (1400, 870)
IN_FRAME = (700, 750)  # the page's frame fills the bottom quarter of the window
FRAME = "<iframe src='/frame' style='position:fixed;left:0;top:75%;width:100%;height:25%;border:0'></iframe>"
FRAME_PAGE = """
document.addEventListener('dragenter', () => report('frame-dragenter', true));
document.addEventListener('drop', () => report('frame-drop', true));
await report('frame-ready', true);
"""


class DragSource:
    """The drag source program for one drag, and the lines it has said so
    far: when it is shown, whether the window under the pointer takes the
    drag, and how the drag ended."""

    def __init__(self, test, display, uris):
        env = dict(os.environ, DISPLAY=display.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        self.proc = subprocess.Popen([sys.executable, SOURCE, str(SOURCE_AT[0]), str(SOURCE_AT[1]), *uris], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read)
        self._reader.start()
        test.addCleanup(self.stop)
        self.wait(lambda lines: "ready" in lines, "ready")

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.strip())
                self._cond.notify_all()

    def wait(self, predicate, what):
        """The lines once `predicate` holds for them; a source that does not
        get there is a named failure."""
        with self._cond:
            if not self._cond.wait_for(lambda: predicate(self.lines), DEADLINE):
                raise AssertionError(f"the drag source did not say {what} within {DEADLINE}s; it said {self.lines}")
            return list(self.lines)

    def action(self):
        """What the window under the pointer last answered: "copy", "none",
        or None before any answer."""
        with self._cond:
            answers = [line.removeprefix("action ") for line in self.lines if line.startswith("action ")]
        return answers[-1] if answers else None

    def ended(self):
        """How the drag ended, as the source saw it."""
        lines = self.wait(lambda lines: any(line.startswith("ended ") for line in lines), "how the drag ended")
        return next(line for line in lines if line.startswith("ended "))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join()
        self.proc.stdout.close()


class DropTest(E2ETest, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.asked = 0
        root = tempfile.mkdtemp(prefix="velmora-drops-")
        self.addCleanup(shutil.rmtree, root, True)
        self.letters = os.path.join(root, "letters")
        os.makedirs(os.path.join(self.letters, "2026"))
        self.letter = os.path.join(self.letters, "letter.txt")
        self.sibling = os.path.join(self.letters, "sibling.txt")
        self.archive = os.path.join(root, "archive")
        self.deep = os.path.join(self.archive, "2026", "march.txt")
        os.makedirs(os.path.dirname(self.deep))
        for path, text in ((self.letter, "dear colleague"), (self.sibling, "not dropped"), (self.deep, "deep")):
            with open(path, "w") as f:
                f.write(text)

    def start_page(self):
        reads = [self.letter, self.sibling, self.deep]
        self.origin.serve("/", page(f"const READS = {reads!r};" + PAGE, extra_html=FRAME))
        self.origin.serve("/frame", page(FRAME_PAGE))
        self.origin.serve("/elsewhere", page("await report('elsewhere', true);"))
        self.start_app()
        self.token = self.origin.report("loaded")
        self.origin.report("frame-ready")
        xdotool(self.display, "search", "--sync", "--onlyvisible", "--name", "^Velmora$")

    def count(self, name):
        with self.origin._cond:
            return len(self.origin.reports.get(name, []))

    def hover(self, at, seen, what):
        """Brings the pointer to `at` and moves it there by a pixel and back
        until `seen()`. The source tells a window where the pointer is only
        once that window has answered the last position, and a release drops
        where the window last heard the pointer was: a release before the
        window has seen the pointer arrive lands where it came from. (Each
        move goes somewhere new: xdotool's --sync waits a long while for a
        move to where the pointer already is.)"""
        nudges = itertools.cycle((0, 1))

        def there():
            xdotool(self.display, "mousemove", "--sync", str(at[0] + next(nudges)), str(at[1]))
            return seen()
        wait_until(there, what=what)

    def drag(self, uris, release_at, escape=False):
        """Picks the URIs up at the source, brings them over the window until
        the page has seen them arrive and the window has taken the drag, then
        releases them at `release_at` once the drag has got there (or
        presses Escape over the window first). Returns how the drag ended,
        as the source saw it."""
        source = DragSource(self, self.display, uris)
        entered = self.count("dragenter")
        xdotool(self.display, "mousemove", "--sync", *map(str, GRAB))
        xdotool(self.display, "mousedown", "1")
        for i in range(1, 6):
            xdotool(self.display, "mousemove", "--sync", str(GRAB[0] - 10 * i), str(GRAB[1] + 10 * i))
        # The engine asks for the drag's data on entering, then the page gets
        # its dragenter and the engine answers the source.
        self.hover(OVER_WINDOW, lambda: self.count("dragenter") > entered and source.action() == "copy",
                   "the page's dragenter and the window taking the drag")
        if escape:
            xdotool(self.display, "key", "Escape")
        elif release_at == IN_FRAME:
            framed = self.count("frame-dragenter")
            self.hover(IN_FRAME, lambda: self.count("frame-dragenter") > framed, "the frame's dragenter")
        elif release_at == NOWHERE:
            self.hover(NOWHERE, lambda: source.action() == "none", "the drag to leave the window")
        xdotool(self.display, "mouseup", "1")
        ended = source.ended()
        source.stop()
        return ended

    def ask_reads(self):
        self.asked += 1
        self.origin.serve(f"/ask/{self.asked}", "")
        got = self.origin.report("reads", count=self.asked)
        self.assertEqual(got["token"], self.token)
        self.assertEqual(got["href"], REMOTE_ORIGIN + "/")
        return got["reads"]

    def forbidden(self, path):
        return {"err": "forbidden path: " + path}

    def test_a_drag_that_is_not_dropped_on_the_window_admits_nothing(self):
        self.start_page()
        uris = ["file://" + self.letter, "file://" + self.archive]
        # Across the window and released on the bare screen beside it.
        self.assertEqual(self.drag(uris, NOWHERE), "ended no-target")
        reads = self.ask_reads()
        self.assertEqual(reads[self.letter], self.forbidden(self.letter))
        self.assertEqual(reads[self.deep], self.forbidden(self.deep))
        # Held over the window and cancelled there.
        self.assertEqual(self.drag(uris, OVER_WINDOW, escape=True), "ended user-cancelled")
        reads = self.ask_reads()
        self.assertEqual(reads[self.letter], self.forbidden(self.letter))
        self.assertEqual(reads[self.deep], self.forbidden(self.deep))
        self.assertEqual(self.count("dropped"), 0)
        self.assertEqual(self.count("page-drop"), 0)

    def test_a_dropped_file_or_folder_is_admitted_and_announced_and_the_page_stays(self):
        self.start_page()
        # The page leaves this drop to the engine.
        self.assertEqual(self.drag(["file://" + self.letter], OVER_WINDOW), "ended dropped")
        dropped = self.origin.report("dropped")
        own = self.origin.report("page-drop")
        self.assertEqual(dropped["token"], self.token)
        self.assertEqual(dropped["payload"]["paths"], [self.letter])
        self.assertFalse(own["cancelled"])
        # Where the page's own drop event says it landed.
        self.assertEqual(dropped["payload"]["position"], {"x": own["x"], "y": own["y"]})
        self.assertEqual(dropped["reads"][self.letter], {"ok": "dear colleague"})
        self.assertEqual(dropped["reads"][self.sibling], self.forbidden(self.sibling))
        self.assertEqual(dropped["reads"][self.deep], self.forbidden(self.deep))

        # This one the page cancels; a dropped folder brings what is below it.
        self.assertEqual(self.drag(["file://" + self.archive.replace("archive", "arch%69ve")], OVER_WINDOW),
                         "ended dropped")
        dropped = self.origin.report("dropped", count=2)
        self.assertTrue(self.origin.report("page-drop", count=2)["cancelled"])
        self.assertEqual(dropped["token"], self.token)
        self.assertEqual(dropped["payload"]["paths"], [self.archive])
        self.assertEqual(dropped["reads"][self.deep], {"ok": "deep"})
        self.assertEqual(dropped["reads"][self.sibling], self.forbidden(self.sibling))

        # A dropped web link is no file: nothing to admit or announce, and the
        # window does not follow it either, nor when it lands on a frame.
        self.assertEqual(self.drag([REMOTE_ORIGIN + "/elsewhere"], OVER_WINDOW), "ended dropped")
        self.origin.report("page-drop", count=3)
        self.assertEqual(self.drag([REMOTE_ORIGIN + "/elsewhere"], IN_FRAME), "ended dropped")
        self.origin.report("frame-drop")
        self.ask_reads()
        self.assertEqual(self.count("dropped"), 2)
        self.assertNotIn("elsewhere", self.origin.reports)
        self.assertNotIn("pagehide", self.origin.reports)
        self.assertEqual([r[1] for r in self.origin.requests if r[0] == "GET" and r[1] in ("/", "/elsewhere")], ["/"])


if __name__ == "__main__":
    unittest.main()
