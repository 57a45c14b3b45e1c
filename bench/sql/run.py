"""Selecting 100,000 rows (null, integer, real, 16-character text) into
JavaScript objects: through the page's invoke in the real program, against
Node 20 with better-sqlite3's all() on the same file, with a plain C++
sqlite3_step loop and the plugin's own JSON writing as native baselines.
Prints medians and the ratio invoke / better-sqlite3."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/e2e"))
from harness import BUILD_DIR, App, Display, Origin, page  # noqa: E402

ROWS, RUNS = 100_000, 15
WORK = os.path.join(BUILD_DIR, "bench", "sql")
TOOL = os.path.join(WORK, "sql_rows")
NODE_DIR = os.path.join(WORK, "node")  # npm's scratch folder, never committed

PAGE = f"""
const args = {{db: 'sqlite:bench.db', query: 'SELECT * FROM bench'}};
await window.velmora.invoke('plugin:sql|load', {{db: args.db}});
let rows = await window.velmora.invoke('plugin:sql|select', args);  // warm up
const ms = [];
for (let r = 0; r < {RUNS}; r++) {{
  const t0 = performance.now();
  rows = await window.velmora.invoke('plugin:sql|select', args);
  ms.push(performance.now() - t0);
}}
ms.sort((a, b) => a - b);
await report('result', {{median: ms[ms.length >> 1], rows: rows.length, last: rows[rows.length - 1]}});
"""

NODE = f"""
const Database = require('better-sqlite3');
const db = new Database(process.argv[1], {{readonly: true}});
const stmt = db.prepare('SELECT * FROM bench');
let rows = stmt.all();
const ms = [];
for (let r = 0; r < {RUNS}; r++) {{
  const t0 = performance.now();
  rows = stmt.all();
  ms.push(performance.now() - t0);
}}
ms.sort((a, b) => a - b);
console.log(JSON.stringify({{median: ms[ms.length >> 1], rows: rows.length}}));
"""


def better_sqlite3():
    if not os.path.isdir(os.path.join(NODE_DIR, "node_modules", "better-sqlite3")):
        os.makedirs(NODE_DIR, exist_ok=True)
        subprocess.run(["npm", "install", "--silent", "--no-audit", "--no-fund", "--prefix", NODE_DIR,
                        "better-sqlite3@12"], check=True)
    return NODE_DIR


def in_program(home):
    display, origin = Display(), Origin().start()
    origin.serve("/", page(PAGE))
    app = App(display, home=home).start()
    try:
        return origin.report("result", timeout=600)
    finally:
        app.quit()
        origin.stop()
        display.stop()


def native(mode, db):
    out = subprocess.run([TOOL, mode, db, str(RUNS)], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def main():
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        config = os.path.join(home, ".config", "health.velmora.desktop")
        os.makedirs(config)
        db = os.path.join(config, "bench.db")
        subprocess.run([TOOL, "create", db, str(ROWS)], check=True)

        page_result = in_program(home)
        assert page_result["rows"] == ROWS, page_result
        node = subprocess.run(["node", "-e", NODE, db], cwd=better_sqlite3(), check=True, capture_output=True,
                              text=True)
        node_result = json.loads(node.stdout)
        assert node_result["rows"] == ROWS, node_result
        step_ms, _ = native("step", db)
        json_ms, json_bytes = native("json", db)
    finally:
        shutil.rmtree(home, ignore_errors=True)

    node_version = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
    print(f"{ROWS} rows, median of {RUNS} runs:")
    print(f"  invoke 'plugin:sql|select' into JS objects   {page_result['median']:8.1f} ms")
    print(f"  Node {node_version} better-sqlite3 all()          {node_result['median']:8.1f} ms")
    print(f"  C++ sqlite3_step, every cell read            {step_ms:8.1f} ms")
    print(f"  C++ plugin select to JSON text ({json_bytes / 1e6:.1f} MB)   {json_ms:8.1f} ms")
    print(f"  ratio invoke / better-sqlite3: {page_result['median'] / node_result['median']:.2f} (goal <= 1.5)")


if __name__ == "__main__":
    main()
