"""SQL through the page's invoke against Node 20 with better-sqlite3 on the
same file (WAL, foreign keys on, 5 s busy timeout, as the plugin opens it).

  select N    SELECT * of N narrow rows (null, integer, real, 16-character
              text) into JavaScript objects | better-sqlite3 all()
  select N letters
              the same with letter-sized rows: id, a title of about 40
              characters, a body of about 400 with quotes, line breaks and
              accented letters, a date and a flag (about 470 bytes of JSON)
  insert 10k  one execute of 10,000 INSERT statements with 40,000 bound
              values | better-sqlite3: one transaction of 10,000 run() calls
              (narrow rows, and letter-sized ones)
  pipelined   BEGIN, 10,000 execute calls in flight at once, COMMIT | the
              same transaction

Launches alternate (program, Node, engine floor, program, Node ...); each
launch reports the median per case. The engine floor is the bare bridge
program (bench/bridge) answering each select with the very bytes the plugin
sends for it, turned into the same objects: what the engine alone costs to
carry that answer to the page, without SQLite or the bridge. sql_rows adds
native baselines: a bare sqlite3_step loop and the plugin's own JSON writing."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from common import Stage, header, interleave, node_version, summarize  # noqa: E402
from harness import BUILD_DIR, page  # noqa: E402

WORK = os.path.join(BUILD_DIR, "bench", "sql")
TOOL = os.path.join(WORK, "sql_rows")
BARE = os.path.join(BUILD_DIR, "bench", "bridge", "bare_bridge")
NODE_DIR = os.path.join(WORK, "node")  # npm's scratch folder, never committed
# (case, table, rows, runs, a column every row has, how sql_rows makes it)
SELECTS = [(f"select {size}", f"bench{size}", rows, runs, "label", "create")
           for size, rows, runs in [("1k", 1_000, 15), ("10k", 10_000, 9), ("100k", 100_000, 5), ("1M", 1_000_000, 3)]]
SELECTS += [(f"select {size} letters", f"letters{size}", rows, runs, "body", "letters")
            for size, rows, runs in [("1k", 1_000, 15), ("10k", 10_000, 9), ("100k", 100_000, 5)]]
SELECT_CASES = [case for case, *_ in SELECTS]
LETTER_SELECTS = [case for case in SELECT_CASES if case.endswith("letters")]
INSERTS, INSERT_RUNS = 10_000, 5
CASES = SELECT_CASES + ["insert 10k one execute", "insert 10k pipelined", "insert 10k letters one execute"]

# Shared by both arms: `select(table)`, `execute(query, values)` and
# `pipelined()` are defined per arm before it.
CASES_JS = f"""
const tables = {json.dumps([[case, table, n, runs, column] for case, table, n, runs, column, _ in SELECTS])};
function row(i) {{ return [i * 7919, i * 0.37, 'letter-' + String(i).padStart(9, '0'), null]; }}
const phrases = ['Sehr geehrte Frau Dr. Müller,\\n\\n', 'wir berichten über Zoë Ångström, geb. 12.03.1958, ',
  'die sich mit "anhaltendem Druckgefühl" vorstellte. ', 'Die Blutwerte (Hb 13,2 g/dl) waren unauffällig.\\n',
  "l'évolution est favorable. ", 'Kontrolle in 3 Monaten, \\\\ Medikation unverändert.\\n'];
function letter(i) {{
  let body = '';
  for (let k = i; body.length < 380; k = (k * 7 + 3) % 1009) body += phrases[k % phrases.length];
  return ['Entlassbrief nach Hüftoperation Nr. ' + i, body + '(Brief ' + i + ')', '2026-03-14T09:26:00Z', i % 7 === 0 ? 1 : 0];
}}
const many = 'INSERT INTO ins VALUES (?, ?, ?, ?);'.repeat({INSERTS});
const manyValues = [];
for (let i = 0; i < {INSERTS}; i++) manyValues.push(...row(i));
const manyLetters = 'INSERT INTO ins_letters(title, body, created, flag) VALUES (?, ?, ?, ?);'.repeat({INSERTS});
const manyLetterValues = [];
for (let i = 0; i < {INSERTS}; i++) manyLetterValues.push(...letter(i));
// performance.now() may be rounded to whole milliseconds: quick calls are
// timed in batches of at least 20 ms; each sample is a batch's mean.
async function median(n, fn, before) {{
  if (before) await before();
  await fn();  // warm up
  let per = 1;
  if (!before) {{
    per = 0;
    for (const t0 = performance.now(); performance.now() - t0 < 20; per++) await fn();
  }}
  const ms = [];
  for (let i = 0; i < n; i++) {{
    if (before) await before();
    const t0 = performance.now();
    for (let k = 0; k < per; k++) await fn();
    ms.push((performance.now() - t0) / per);
  }}
  ms.sort((a, b) => a - b);
  return ms[ms.length >> 1];
}}
async function selects(out) {{
  for (const [name, table, n, runs, column] of tables) {{
    out[name] = await median(runs, async () => {{
      const rows = await select(table);
      if (rows.length !== n || rows[n - 1][column] === undefined) throw 'select returned ' + rows.length + ' rows';
    }});
  }}
}}
async function measure() {{
  const out = {{}};
  await selects(out);
  await execute('CREATE TABLE IF NOT EXISTS ins(a INTEGER, b REAL, c TEXT, d)', []);
  const clear = () => execute('DELETE FROM ins', []);
  out['insert 10k one execute'] = await median({INSERT_RUNS}, () => execute(many, manyValues), clear);
  out['insert 10k pipelined'] = await median({INSERT_RUNS}, pipelined, clear);
  const count = await select('ins');
  if (count.length !== {INSERTS}) throw 'inserted ' + count.length + ' rows';
  await execute('CREATE TABLE IF NOT EXISTS ins_letters(id INTEGER PRIMARY KEY, title TEXT, body TEXT, created TEXT, flag INTEGER)', []);
  const clearLetters = () => execute('DELETE FROM ins_letters', []);
  out['insert 10k letters one execute'] = await median({INSERT_RUNS}, () => execute(manyLetters, manyLetterValues), clearLetters);
  const letters = await select('ins_letters');
  if (letters.length !== {INSERTS} || letters[0].body !== letter(0)[1]) throw 'inserted ' + letters.length + ' letters';
  return out;
}}
"""

PAGE = """
const db = 'sqlite:bench.db';
await window.velmora.invoke('plugin:sql|load', {db});
const select = (table) => window.velmora.invoke('plugin:sql|select', {db, query: 'SELECT * FROM ' + table});
const execute = (query, values) => window.velmora.invoke('plugin:sql|execute', {db, query, values});
const insertOne = 'INSERT INTO ins VALUES (?, ?, ?, ?)';
async function pipelined() {
  const calls = [execute('BEGIN', [])];
  for (let i = 0; i < %d; i++) calls.push(execute(insertOne, row(i)));
  calls.push(execute('COMMIT', []));
  await Promise.all(calls);
}
%s
await report('result', await measure());
""" % (INSERTS, CASES_JS)

# The bare engine's part of a select: the plugin's answer, fetched from the
# bare program, rebuilt into one object per row as the bridge script does.
FLOOR = """
async function select(table) {
  const r = await fetch('velmora-ipc://localhost/source/' + table + '.json', {method: 'POST', body: '{}',
    headers: {'Content-Type': 'application/json', 'Accept': 'application/json', 'Velmora-Invoke-Key': 'x'}});
  const table_ = await r.json(), columns = table_.columns, n = columns.length;
  return table_.rows.map((values) => {
    const row = {};
    for (let k = 0; k < n; k++) row[columns[k]] = values[k];
    return row;
  });
}
%s
const out = {};
await selects(out);
await report('result', out);
""" % CASES_JS

NODE = """
const Database = require('better-sqlite3');
const db = new Database(process.argv[1]);
db.pragma('foreign_keys = ON');
db.pragma('busy_timeout = 5000');
const statements = new Map();
const prepared = (q) => statements.get(q) || statements.set(q, db.prepare(q)).get(q);
const select = async (table) => prepared('SELECT * FROM ' + table).all();
const insert = db.prepare('INSERT INTO ins VALUES (?, ?, ?, ?)');
async function execute(query, values) {
  if (query === many || query === manyLetters) {
    const one = prepared(query.slice(0, query.indexOf(';')));
    db.transaction(() => { for (let i = 0; i < values.length; i += 4) one.run(values.slice(i, i + 4)); })();
  } else {
    db.prepare(query).run(values);
  }
}
const pipelined = async () => db.transaction(() => { for (let i = 0; i < %d; i++) insert.run(row(i)); })();
%s
measure().then((out) => console.log(JSON.stringify(out)));
""" % (INSERTS, CASES_JS)


def better_sqlite3():
    if not os.path.isdir(os.path.join(NODE_DIR, "node_modules", "better-sqlite3")):
        os.makedirs(NODE_DIR, exist_ok=True)
        subprocess.run(["npm", "install", "--silent", "--no-audit", "--no-fund", "--prefix", NODE_DIR,
                        "better-sqlite3@12"], check=True)
    return NODE_DIR


class Bench(Stage):
    def __init__(self, home):
        super().__init__()
        self.home = home
        self.origin.serve("/", page(PAGE))
        self.origin.serve("/floor", page(FLOOR))

    def program(self):
        return self.launch(home=self.home, keep_home=True)

    def floor(self, wire):
        return self.launch(BARE, [self.origin.origin + "/floor", wire])

    def node(self, db):
        out = subprocess.run(["node", "-e", NODE, db], cwd=better_sqlite3(), check=True, capture_output=True,
                             text=True)
        return json.loads(out.stdout)


def native(mode, db, table, runs):
    out = subprocess.run([TOOL, mode, db, table, str(runs)], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def main():
    header(f"sql (Node {node_version()}, better-sqlite3 12)")
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    bench = None
    try:
        config = os.path.join(home, ".config", "health.velmora.desktop")
        os.makedirs(config)
        db = os.path.join(config, "bench.db")
        wire = os.path.join(home, "wire")
        os.makedirs(wire)
        for _, table, rows, _, _, make in SELECTS:
            subprocess.run([TOOL, make, db, table, str(rows)], check=True, capture_output=True)
            subprocess.run([TOOL, "wire", db, table, os.path.join(wire, f"{table}.json")], check=True)
        better_sqlite3()
        bench = Bench(home)
        runs = interleave(bench.program, lambda: (bench.node(db), bench.floor(wire)))
        pairs = [(program, node) for program, (node, _) in runs]
        floors = [(floor, node) for _, (node, floor) in runs]
        over_floor = [(program, floor) for program, (_, floor) in runs]
        natives = {table: (native("step", db, table, 15)[0], *native("json", db, table, 15))
                   for table in ("bench100k", "letters100k")}
    finally:
        if bench:
            bench.stop()
        shutil.rmtree(home, ignore_errors=True)
    print("per call, median of each launch's median; ratio = velmora / better-sqlite3")
    summarize(pairs, CASES, label_a="velmora", label_b="node",
              goals={"select 1k": 1.5, "select 10k": 1.2, "select 100k": 1.2, "select 1M": 1.2,
                     "insert 10k one execute": 3, "insert 10k letters one execute": 3})
    print("the bare engine carrying the same answers (engine floor); ratio = floor / better-sqlite3:")
    summarize(floors, SELECT_CASES, label_a="floor", label_b="node")
    print("the program over the engine floor, pairs from the same round; ratio = velmora / floor:")
    summarize(over_floor, SELECT_CASES, label_a="velmora", label_b="floor", goals={c: 1.1 for c in LETTER_SELECTS})
    for table, (step_ms, json_ms, json_bytes) in natives.items():
        print(f"native, {table}: sqlite3_step reading every cell {step_ms:.1f} ms; "
              f"the plugin's select to JSON text {json_ms:.1f} ms ({json_bytes / 1e6:.1f} MB)")


if __name__ == "__main__":
    main()
