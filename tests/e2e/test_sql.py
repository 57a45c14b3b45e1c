import os
import tempfile
import unittest

from harness import E2ETest, page

DB = "sqlite:letters.db"

WRITE = """
const db = await call('plugin:sql|load', {db: '%(db)s'});
const created = await call('plugin:sql|execute', {db: '%(db)s', query:
  'CREATE TABLE letter(id INTEGER PRIMARY KEY, patient TEXT NOT NULL UNIQUE, pages REAL, big INTEGER, meta TEXT)'});
const inserted = await call('plugin:sql|execute', {db: '%(db)s',
  query: 'INSERT INTO letter(patient, pages, big, meta) VALUES (?, ?, ?, ?), (?, ?, ?, ?)',
  values: ['Zoë Ärztin ✓', 2.5, '9007199254740993', {tags: ['gp', 'urgent']}, 'Ben', null, -7, true]});
const rows = await call('plugin:sql|select', {db: '%(db)s', query: 'SELECT * FROM letter ORDER BY id'});
const duplicate = await call('plugin:sql|execute', {db: '%(db)s',
  query: 'INSERT INTO letter(patient) VALUES (?)', values: ['Ben']});
const missing = await call('plugin:sql|select', {db: '%(db)s', query: 'SELECT * FROM nowhere'});
const bigAsBigInt = (BigInt(rows.ok[0].big) + 1n).toString();
// Rows are rebuilt in the page from a compact form: they must be what
// JSON.parse makes of one object per row, for awkward column names too.
const awkward = (await call('plugin:sql|select', {db: '%(db)s',
  query: 'SELECT 1 AS a, 2 AS "__proto__", 3 AS "1", 4 AS a, 5 AS "" UNION ALL SELECT 6, 7, 8, 9, 10'})).ok;
const parsed = JSON.parse('[{"a":1,"__proto__":2,"1":3,"a":4,"":5},{"a":6,"__proto__":7,"1":8,"a":9,"":10}]');
const repeated = (await call('plugin:sql|select', {db: '%(db)s', query: 'SELECT 1 AS a, 2 AS b, 3 AS a'})).ok;
const shape = (list) => list.map((row) => ({proto: Object.getPrototypeOf(row) === Object.prototype,
  own: Object.getOwnPropertyNames(row).map((k) => [k, row[k]])}));
const none = (await call('plugin:sql|select', {db: '%(db)s', query: 'SELECT * FROM letter WHERE id < 0'})).ok;
// A result of several pieces reaches the page while its later rows are
// still read; a failure past the first piece rejects the call with its text.
const series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) ";
const large = (await call('plugin:sql|select', {db: '%(db)s',
  query: series + "SELECT i, printf('%%.*c', 1000, 'x') || 'Zoë \\"' || i || '\\"' AS body FROM n"})).ok;
const lateFailure = await call('plugin:sql|select', {db: '%(db)s',
  query: series + "SELECT i, CASE WHEN i = 2500 THEN json('x') ELSE printf('%%.*c', 1000, 'x') END AS body FROM n"});
await report('written', {db, created, inserted, rows, duplicate, missing, bigAsBigInt,
                         firstIsObject: rows.ok[0].constructor === Object,
                         awkward: shape(awkward), parsed: shape(parsed), none,
                         repeated: shape(repeated), repeatedParsed: shape(JSON.parse('[{"a":1,"b":2,"a":3}]')),
                         large: [large.length, large[2999].i, large[2999].body.slice(-10), large[0].body.length],
                         lateFailure});
"""

READ = """
const rows = await call('plugin:sql|select', {db: '%(db)s', query: 'SELECT id, patient, big FROM letter ORDER BY id'});
const closed = await call('plugin:sql|close', {});
const afterClose = await call('plugin:sql|select', {db: '%(db)s', query: 'SELECT 1'});
await report('read', {rows, closed, afterClose});
"""


class SqlTest(E2ETest, unittest.TestCase):
    def test_a_page_writes_and_reads_rows_that_survive_a_restart(self):
        self.origin.serve("/", page(WRITE % {"db": DB}))
        app = self.start_app()
        got = self.origin.report("written")
        self.assertEqual(got["db"], {"ok": DB})
        self.assertEqual(got["created"], {"ok": [0, 0]})
        self.assertEqual(got["inserted"], {"ok": [2, 2]})
        self.assertEqual(got["rows"], {"ok": [
            {"id": 1, "patient": "Zoë Ärztin ✓", "pages": 2.5, "big": "9007199254740993",
             "meta": '{"tags":["gp","urgent"]}'},
            {"id": 2, "patient": "Ben", "pages": None, "big": -7, "meta": "1"},
        ]})
        self.assertTrue(got["firstIsObject"])
        self.assertEqual(got["awkward"], got["parsed"])
        self.assertEqual(got["awkward"][0], {"proto": True, "own": [["1", 3], ["a", 4], ["__proto__", 2], ["", 5]]})
        self.assertEqual(got["repeated"], got["repeatedParsed"])
        self.assertEqual(got["repeated"], [{"proto": True, "own": [["a", 3], ["b", 2]]}])
        self.assertEqual(got["none"], [])
        self.assertEqual(got["bigAsBigInt"], "9007199254740994")
        self.assertEqual(got["duplicate"], {"err": "UNIQUE constraint failed: letter.patient"})
        self.assertEqual(got["missing"], {"err": "no such table: nowhere"})
        self.assertEqual(got["large"], [3000, 3000, 'Zoë "3000"', 1007])
        self.assertEqual(got["lateFailure"], {"err": "malformed JSON"})
        self.assertTrue(os.path.isfile(os.path.join(app.config_dir, "letters.db")))
        self.assertEqual(app.quit(), 0)

        # The same user starts the program again: the rows are in the file.
        self.origin.serve("/", page(READ % {"db": DB}))
        again = self.start_app(home=app.home)
        got = self.origin.report("read")
        self.assertEqual(got["rows"], {"ok": [{"id": 1, "patient": "Zoë Ärztin ✓", "big": "9007199254740993"},
                                              {"id": 2, "patient": "Ben", "big": -7}]})
        self.assertEqual(got["closed"], {"ok": True})
        self.assertEqual(got["afterClose"], {"err": f"database {DB} is not loaded"})
        self.assertEqual(again.quit(), 0)
        self.assertEqual(again.stderr(), "")

    def test_a_preload_that_fails_ends_the_program_with_status_101(self):
        self.origin.serve("/", page("await report('loaded', true);"))
        cases = {
            "configuration directory cannot be made": lambda home: open(os.path.join(home, ".config"), "w").close(),
            "file is not a database": self._garbage_database,
        }
        for what, prepare in cases.items():
            with self.subTest(what):
                app = self.start_app(home=self._fresh_home(prepare))
                self.assertEqual(app.wait_exit(), 101)
                lines = app.stderr().splitlines()
                self.assertTrue(any(line.startswith('error while running the Velmora application: plugin "sql" '
                                                    'failed to initialize: cannot load sqlite:letters.db: ')
                                    for line in lines), lines)
        self.assertNotIn("loaded", self.origin.reports)

    def _fresh_home(self, prepare):
        home = tempfile.mkdtemp(prefix="velmora-home-")
        prepare(home)
        return home

    @staticmethod
    def _garbage_database(home):
        config = os.path.join(home, ".config", "health.velmora.desktop")
        os.makedirs(config)
        with open(os.path.join(config, "letters.db"), "w") as f:
            f.write("not a database, only a letter that somebody saved under the wrong name\n" * 4)

    def test_close_stops_a_statement_busy_inside_one_function_call(self):
        """Each printf runs for seconds inside one step of the statement,
        where SQLite never looks at a stop; close still settles at once, the
        statement with "interrupted". A value past SQLite's length limit is
        another matter: it fails by itself, with SQLite's own words."""
        self.origin.serve("/", page("""
            const db = 'sqlite:busy.db';
            await call('plugin:sql|load', {db});
            const tooBig = await call('plugin:sql|select', {db, query: 'SELECT length(randomblob(268435457)) AS n'});
            const busy = call('plugin:sql|select', {db, query:
              "SELECT length(printf('%.*c', 999999999, 'a')) + length(printf('%.*c', 999999999, 'b')) " +
              "+ length(printf('%.*c', 999999999, 'c')) AS n"});
            await report('closing', {tooBig});
            const closed = await call('plugin:sql|close', {db});
            await report('settled', {closed, statement: await busy});
            await call('plugin:sql|load', {db});
            await report('reloaded', await call('plugin:sql|select', {db, query: 'SELECT 1 AS one'}));
        """))
        app = self.start_app()
        self.assertEqual(self.origin.report("closing"), {"tooBig": {"err": "string or blob too big"}})
        # Without being given up, the statement would take the best part of a
        # minute of one core.
        self.assertEqual(self.origin.report("settled", timeout=10),
                         {"closed": {"ok": True}, "statement": {"err": "interrupted"}})
        self.assertEqual(self.origin.report("reloaded"), {"ok": [{"one": 1}]})
        self.assertEqual(app.quit(), 0)


if __name__ == "__main__":
    unittest.main()
