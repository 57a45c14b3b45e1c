"""Hostile requests from a page: each settles with a clear error or does no
harm, the program answers the next call, and it still quits at once when
asked, with its stores saved and none of them bloated.

Rows whose fault once crashed or wedged the program get a launch of their
own, so that one row failing cannot hide the next."""

import json
import os
import signal
import subprocess
import time
import unittest

from harness import E2ETest, store_page

# From SIGTERM to the end of the process.
QUIT_WITHIN = float(os.environ.get("VELMORA_E2E_QUIT_WITHIN", "2"))
# A request of a few KB must not leave a store file larger than this.
MAX_FILE_BYTES = 4 << 20
TOO_DEEP = "invalid JSON arguments: nested deeper than 512 levels"

PRELUDE = """
const store = await velmoraStore.load('hostile.json', {autoSave: false});
await store.set('before', 'kept');
// Sends a JSON body by hand, as a page can: JSON.stringify refuses such
// depth, so the text that invoke hands to fetch is swapped on the way.
async function raw(cmd, text) {
  const real = window.fetch;
  window.fetch = (url, init) => real(url, Object.assign({}, init, {body: text}));
  try { return await call(cmd, {}); } finally { window.fetch = real; }
}
const deep = n => '['.repeat(n) + ']'.repeat(n);
const endless = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ';
const db = 'sqlite:letters.db';
const got = {};
"""

EPILOGUE = """
got.version = await call('plugin:app|version', {});
await report('row', got);
"""

DEEP_JSON = """
const deepest = deep(100000);
got.select = await raw('plugin:sql|select', `{"db":"${db}","query":"SELECT ? AS v","values":[${deepest}]}`);
got.emit = await raw('plugin:event|emit', `{"event":"hostile","payload":${deepest}}`);
got.set = await raw('plugin:store|set', `{"rid":${store.rid},"key":"deep","value":${deepest}}`);
got.get = await call('plugin:store|get', {rid: store.rid, key: 'deep'});
got.save = await call('plugin:store|save', {rid: store.rid});
got.close = await call('plugin:resources|close', {rid: store.rid});
// With the arguments object and the values array, 512 levels: the limit.
got.atLimit = await raw('plugin:sql|select', `{"db":"${db}","query":"SELECT ? AS v","values":[${deep(510)}]}`);
"""

DEEP_STORE_AND_PRAGMAS = """
got.set = await raw('plugin:store|set', `{"rid":${store.rid},"key":"deep","value":${deep(20000)}}`);
got.atLimit = await raw('plugin:store|set', `{"rid":${store.rid},"key":"nested","value":${deep(511)}}`);
got.trusted = await call('plugin:sql|execute', {db, query: 'PRAGMA trusted_schema = ON'});
got.tempDir = await call('plugin:sql|execute', {db, query: "PRAGMA temp_store_directory = '/tmp'"});
got.stillOff = await call('plugin:sql|select', {db, query: 'PRAGMA trusted_schema'});
"""

NUL_QUERY = """
got.nul = await call('plugin:sql|execute', {db, query: 'SELECT 1;\\u0000'});
got.after = await call('plugin:sql|select', {db, query: 'SELECT 1 AS one'});
"""

RUNAWAY = """
await call('plugin:sql|load', {db: 'sqlite:scratch.db'});
const running = call('plugin:sql|execute', {db: 'sqlite:scratch.db', query: endless + 'SELECT x FROM c'});
got.close = await call('plugin:sql|close', {db: 'sqlite:scratch.db'});
got.running = await running;
// 100 KB rows without end.
got.growing = await call('plugin:sql|select', {db, query: endless + "SELECT x, printf('%.*c', 100000, 'a') FROM c"});
// Left running: quitting has to stop it.
call('plugin:sql|execute', {db, query: endless + 'SELECT x FROM c'});
"""

KEPT = {"before": "kept"}

# name, page script, what the page got, what the store file holds afterwards
ROWS = [
    ("deep JSON in a bound value, an event payload and a stored value", DEEP_JSON, {
        "select": {"err": TOO_DEEP}, "emit": {"err": TOO_DEEP}, "set": {"err": TOO_DEEP},
        "get": {"ok": [None, False]}, "save": {"ok": None}, "close": {"ok": None},
        "atLimit": {"ok": [{"v": "[" * 510 + "]" * 510}]},
    }, KEPT),
    ("a deep stored value, and pragmas that would undo the hardening", DEEP_STORE_AND_PRAGMAS, {
        "set": {"err": TOO_DEEP}, "atLimit": {"ok": None},
        "trusted": {"err": "not authorized"}, "tempDir": {"err": "not authorized"},
        "stillOff": {"ok": [{"trusted_schema": 0}]},
    }, dict(KEPT, nested=json.loads("[" * 511 + "]" * 511))),
    ("a query with a NUL byte", NUL_QUERY, {
        "nul": {"err": "the query contains a NUL character"}, "after": {"ok": [{"one": 1}]},
    }, KEPT),
    ("runaway statements", RUNAWAY, {
        "close": {"ok": True}, "running": {"err": "interrupted"},
        "growing": {"err": "the result is larger than 256 MiB of JSON text; select fewer rows or columns at a time "
                           "(LIMIT and OFFSET)"},
    }, KEPT),
]


class HostileRequestTest(E2ETest, unittest.TestCase):
    def test_hostile_requests_settle_and_the_program_quits_with_its_stores_saved(self):
        for name, script, expected, stored in ROWS:
            with self.subTest(name):
                self.origin.reports.clear()
                self.origin.serve("/", store_page(PRELUDE + script + EPILOGUE))
                app = self.start_app()
                got = self.origin.report("row")
                version = got.pop("version")
                self.assertEqual(got, expected)
                self.assertIn("ok", version, "the program answers after the row")

                asked = time.monotonic()
                app.proc.send_signal(signal.SIGTERM)
                try:
                    status = app.proc.wait(QUIT_WITHIN)
                except subprocess.TimeoutExpired:
                    self.fail(f"still running {QUIT_WITHIN} s after SIGTERM")
                self.assertEqual(status, 0, f"exit status after {time.monotonic() - asked:.2f} s")

                with open(os.path.join(app.data_dir, "hostile.json")) as f:
                    self.assertEqual(json.load(f), stored)
                for top in (app.data_dir, app.config_dir):
                    for folder, _, files in os.walk(top):
                        for file in files:
                            path = os.path.join(folder, file)
                            self.assertLess(os.path.getsize(path), MAX_FILE_BYTES, path)


if __name__ == "__main__":
    unittest.main()
