"""What a page holds ends with its document, also what its calls make after
the document has gone: images made by calls still running at a reload, open
files, pending updates. Each row starts the program afresh, so a row that
fails cannot hide the next."""

import base64
import errno
import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

from harness import BUILD_DIR, E2ETest, page, press_until_closed, wait_until, wait_window
from update_server import UpdateServer

MANIFEST_PATH = "/storage/v1/object/public/desktop-releases/latest.json"
UPDATE_PORT = int(os.environ["VELMORA_UPDATE_HOST"].rsplit(":", 1)[1])
KEYS = os.path.join(BUILD_DIR, "test-keys")

# Waits until the test serves the path.
WAIT_FOR = "async function waitFor(path) { while (!(await fetch(path)).ok) await new Promise(r => setTimeout(r, 100)); }"

# An image as large as a scanned letter page.
SIDE = 1448
CALLS_PER_DOCUMENT = 30
RELOADS = 10


def png(width, height):
    """An RGB PNG with a gradient, made here so the test needs no image tool."""
    rows = b"".join(b"\0" + bytes((x + y) % 256 for x in range(width * 3)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")


# Each document sends its calls, waits 30 ms (awaiting them first or not) and
# reloads; the last one makes and closes the same images once more, awaited,
# so that every call sent before has at least started.
RELOAD_LOOP = """
const round = +(sessionStorage.getItem('round') || 0);
const bytes = new Uint8Array(await (await fetch('/letter.png')).arrayBuffer());
const make = () => Array.from({length: CALLS}, () => velmora.invoke('plugin:image|from_bytes', bytes).catch(e => String(e)));
if (round < RELOADS) {
  sessionStorage.setItem('round', round + 1);
  const calls = make();
  if (AWAITED) await Promise.all(calls);
  await new Promise(r => setTimeout(r, 30));
  location.reload();
} else {
  const rids = await Promise.all(make());
  const closed = await Promise.all(rids.map(rid => call('plugin:resources|close', {rid})));
  // Any image an earlier document made that is still held.
  const held = [];
  for (let rid = 1; rid <= Math.max(...rids); rid++)
    if ('ok' in await call('plugin:image|size', {rid})) held.push(rid);
  await report('done', {rids: rids.length, closed: closed.filter(c => 'ok' in c).length, held});
}
"""


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wait_until_idle(pid, timeout=120):
    """Waits until the process has used (almost) no processor for a second:
    the calls still running when the last document came have finished."""
    end = time.monotonic() + timeout
    before = cpu_ticks(pid)
    while time.monotonic() < end:
        time.sleep(1)
        now = cpu_ticks(pid)
        if now - before <= 5:
            return
        before = now
    raise AssertionError(f"the program was still busy after {timeout}s")


def trim(pid):
    """Has the process hand what its allocator keeps free back to the system
    (malloc_trim, called from a debugger), so that its resident size counts
    what it still holds rather than how the allocator's pools were cut up."""
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (int)malloc_trim(0)"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def descriptors_on(pid, path):
    """How many of the process's descriptors are open on the file."""
    found = 0
    folder = f"/proc/{pid}/fd"
    for name in os.listdir(folder):
        try:
            if os.readlink(os.path.join(folder, name)) == path:
                found += 1
        except OSError:
            pass  # closed meanwhile
    return found


class DocumentEndTest(E2ETest, unittest.TestCase):
    def reload_loop_memory(self, awaited):
        """What the last document reported, and the main process's resident
        size before and after malloc_trim once the reload loop has settled."""
        script = (RELOAD_LOOP.replace("CALLS", str(CALLS_PER_DOCUMENT)).replace("RELOADS", str(RELOADS))
                  .replace("AWAITED", "true" if awaited else "false"))
        self.origin.serve("/", page(script))
        self.origin.serve("/letter.png", png(SIDE, SIDE), "image/png")
        # With a fixed threshold each image has a mapping of its own, given
        # back when it is freed; with the adaptive one, images land in the
        # worker threads' pools, whose tops malloc_trim leaves alone.
        app = self.start_app(env={"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=131072"})
        done = self.origin.report("done", timeout=240)
        wait_until_idle(app.proc.pid)
        before_trim = rss_bytes(app.proc.pid)
        trim(app.proc.pid)
        memory = rss_bytes(app.proc.pid)
        self.assertEqual(app.quit(), 0)
        app.cleanup()
        self.origin.reports.clear()
        return done, before_trim, memory

    def test_images_of_calls_running_at_a_reload_are_released(self):
        awaited = self.reload_loop_memory(awaited=True)
        unawaited = self.reload_loop_memory(awaited=False)
        mib = 1024 * 1024
        figures = (f"main process after {RELOADS} reloads of {CALLS_PER_DOCUMENT} calls, resident before / after "
                   f"malloc_trim: awaited {awaited[1] / mib:.0f} / {awaited[2] / mib:.0f} MiB, "
                   f"unawaited {unawaited[1] / mib:.0f} / {unawaited[2] / mib:.0f} MiB")
        print(figures)
        for done in (awaited[0], unawaited[0]):
            self.assertEqual(done, {"rids": CALLS_PER_DOCUMENT, "closed": CALLS_PER_DOCUMENT, "held": []})
        # One image is 8 MiB (the whole program some 160 MiB): one left
        # behind would already show.
        self.assertLessEqual(unawaited[2], awaited[2] * 1.03, figures)


# The user picks the folder; the page opens a letter in it for reading line
# by line, and a pipe, whose opening waits for a writer: that call is still
# running when the page goes.
FILES_FIRST = WAIT_FOR + """
const folder = await call('plugin:dialog|open', {title: 'Choose the letters', directory: true, defaultPath: FOLDER});
const reader = await call('plugin:fs|read_text_file_lines', {path: folder.ok + '/letter.txt'});
call('plugin:fs|read_text_file_lines', {path: folder.ok + '/incoming'});
await report('first', {folder, reader});
await waitFor('/continue');
location.replace('/next?' + reader.ok);
"""
FILES_NEXT = """
const old = +location.search.slice(1);
await report('next', await call('plugin:fs|read_text_file_lines_next', {rid: old}));
"""

# The page finds an update and goes; a second check that it started is
# answered only once the next page is up. That page looks for anything
# still held under any id up to well past its own.
UPDATES_FIRST = WAIT_FOR + """
const first = await call('plugin:updater|check', {});
await report('first', first);
await waitFor('/continue');
call('plugin:updater|check', {});
await waitFor('/asked');
location.replace('/next?' + first.ok.rid);
"""
UPDATES_NEXT = WAIT_FOR + """
const old = +location.search.slice(1);
await report('next', await call('plugin:updater|install', {rid: old}));
await waitFor('/probe');
const mine = await call('plugin:updater|check', {});
const held = [];
for (let rid = 1; rid <= mine.ok.rid + 20; rid++) {
  if (rid === mine.ok.rid) continue;
  const r = await call('plugin:updater|install', {rid});
  if (r.err !== `resource id ${rid} is invalid`) held.push([rid, r]);
}
await report('probe', {held});
"""


class DocumentEndRowsTest(E2ETest, unittest.TestCase):
    def test_open_files_close_with_their_document_also_one_opened_after_it(self):
        folder = tempfile.mkdtemp(prefix="velmora-letters-")
        self.addCleanup(shutil.rmtree, folder, True)
        letter = os.path.join(folder, "letter.txt")
        with open(letter, "w") as f:
            f.write("Dear colleague,\nthank you.\n")
        pipe = os.path.join(folder, "incoming")
        os.mkfifo(pipe)
        self.origin.serve("/", page(f"const FOLDER = {json.dumps(folder)};" + FILES_FIRST))
        self.origin.serve("/next", page(FILES_NEXT))
        app = self.start_app()
        pid = app.proc.pid

        chooser = wait_window(self.display, "^Choose the letters$")
        press_until_closed(self.display, chooser, "^Choose the letters$", "Return")
        first = self.origin.report("first")
        self.assertEqual(first["folder"], {"ok": folder})
        rid = first["reader"]["ok"]
        wait_until(lambda: descriptors_on(pid, letter) == 1, what="the letter to be open")

        self.origin.serve("/continue", "")
        self.assertEqual(self.origin.report("next"), {"err": f"resource id {rid} is invalid"})
        with self.subTest("the letter opened by the page that went"):
            wait_until(lambda: descriptors_on(pid, letter) == 0, what="the letter to be closed")
        with self.subTest("the pipe opened after the page went"):
            # Writing lets the pending open finish; once nothing reads the
            # pipe any more, writing to it fails.
            writer = wait_until(lambda: try_open_writer(pipe), what="the program to open the pipe")
            self.addCleanup(os.close, writer)

            def reader_gone():
                try:
                    os.write(writer, b"x")
                    return False
                except BrokenPipeError:
                    return True
            wait_until(reader_gone, what="the program to close the pipe")
        self.assertEqual(app.quit(), 0)

    def test_pending_updates_end_with_their_document_also_one_found_after_it(self):
        updates = UpdateServer(os.path.join(KEYS, "server.pem"), os.path.join(KEYS, "server.key"), UPDATE_PORT).start()
        self.addCleanup(updates.stop)
        manifest = {"version": "2.0.0", "url": f"{updates.url}/velmora-2.0.0.tar.gz",
                    "signature": base64.b64encode(b"never downloaded").decode()}
        updates.files[MANIFEST_PATH] = json.dumps(manifest).encode()
        self.origin.serve("/", page(UPDATES_FIRST))
        self.origin.serve("/next", page(UPDATES_NEXT))
        app = self.start_app()

        first = self.origin.report("first")
        self.assertEqual(first["ok"]["version"], "2.0.0")
        answer = threading.Event()
        self.addCleanup(answer.set)
        updates.held[MANIFEST_PATH] = answer
        self.origin.serve("/continue", "")
        wait_until(lambda: updates.requests.count(MANIFEST_PATH) == 2, what="the second check")
        self.origin.serve("/asked", "")

        self.assertEqual(self.origin.report("next"), {"err": f"resource id {first['ok']['rid']} is invalid"})
        answer.set()
        self.origin.serve("/probe", "")
        self.assertEqual(self.origin.report("probe"), {"held": []})
        self.assertEqual(app.quit(), 0)


def try_open_writer(path):
    """A descriptor writing to the pipe once something reads it, else None."""
    try:
        return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno != errno.ENXIO:
            raise
        return None


if __name__ == "__main__":
    unittest.main()
