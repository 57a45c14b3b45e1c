"""The bridge against the bare engine: the real program's invoke against a
minimal GTK + WebKitGTK program (bare_bridge) that registers the same
scheme the same way and answers in its handler. The same page runs in both:

  noop        invoke('plugin:app|version')      | POST '{}', answer "1.0.0"
  json N      sql select ? as v, N bytes of JSON | POST the same body, echoed
              text as the value, back as rows   |   back, read with json()
  raw in 10M  app version with 10 MB of bytes   | POST 10 MB, answer "1.0.0"
              as the body (the bridge's part alone)
  raw out 10M image rgba of a 1024x2560 image    | POST, a file of the same bytes

Launches alternate (A B A B ...); each launch reports the median per case.
"noop CPU" is the CPU time all the program's processes (UI, web, network)
spend per no-op call over 2,000 calls in a row: wall time per call varies
more between launches of one program than between the two programs.
A last pair of launches runs with the stall probe preloaded and reports the
longest main-loop gap during a 10 MB JSON call."""
import os
import statistics
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from common import (STALL_PROBE, Stage, header, interleave, process_tree_cpu_ms, report_or_exception, stalls,
                    summarize)  # noqa: E402
from harness import APP, BUILD_DIR, page  # noqa: E402

BARE = os.path.join(BUILD_DIR, "bench", "bridge", "bare_bridge")
RAW = 10 * 1024 * 1024
SIZES = [("1K", 1024, 15), ("100K", 100 * 1024, 15), ("1M", 1024 * 1024, 9), ("10M", RAW, 5)]
CPU_CALLS = 2000
CASES = ["noop", "noop CPU"] + [f"json {s}" for s, _, _ in SIZES] + ["raw in 10M", "raw out 10M"]

SCRIPT = """
const velmora = window.velmora;
const HEADERS = {'Velmora-Invoke-Key': 'x', 'Velmora-Callback': '1', 'Velmora-Error': '2'};
async function bare(path, body, type) {
  const r = await fetch('velmora-ipc://localhost/' + path, {method: 'POST', body,
    headers: Object.assign({'Content-Type': type}, HEADERS)});
  if (!r.ok) throw await r.text();
  return type === 'application/json' ? r.json() : new Uint8Array(await r.arrayBuffer());
}
// JSON text of about n bytes (letters as an app would store them), sent as
// one bound string value, so quotes and backslashes are escaped on the wire.
function payload(n) {
  const one = JSON.stringify({patient: 'Zoë Ärztin', pages: 3, body: 'Dear colleague,\\nthank you \\u2713 '});
  return one.repeat(Math.ceil(n / one.length)).slice(0, n);
}
const bytes = new Uint8Array(%(raw)d).map((_, i) => i * 31);
const ops = {
  noop: () => velmora ? velmora.invoke('plugin:app|version') : bare('noop', '{}', 'application/json'),
  json: async (text) => {
    const args = {db: 'sqlite::memory:', query: 'SELECT ? AS v', values: [text]};
    const got = velmora ? (await velmora.invoke('plugin:sql|select', args))[0].v
                        : (await bare('echo', JSON.stringify(args), 'application/json')).values[0];
    if (got.length !== text.length) throw 'echo lost bytes';
  },
  rawIn: () => velmora ? velmora.invoke('plugin:app|version', bytes) : bare('noop', bytes, 'application/octet-stream'),
  rawOut: async () => {
    const got = velmora ? await velmora.invoke('plugin:image|rgba', {rid: image})
                        : await bare('source/rgba.bin', '{}', 'application/octet-stream');
    if (got.length !== %(raw)d) throw 'read ' + got.length + ' bytes';
  },
};
// The engine rounds performance.now() to whole milliseconds, so quick calls
// are timed in batches of at least 20 ms; each sample is a batch's mean.
async function median(n, fn) {
  await fn();  // warm up
  let per = 0;
  for (const t0 = performance.now(); performance.now() - t0 < 20; per++) await fn();
  const ms = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    for (let k = 0; k < per; k++) await fn();
    ms.push((performance.now() - t0) / per);
  }
  ms.sort((a, b) => a - b);
  return ms[ms.length >> 1];
}
let image = 0;
if (velmora) {
  await velmora.invoke('plugin:sql|load', {db: 'sqlite::memory:'});
  const png = new Uint8Array(await (await fetch('/image.png')).arrayBuffer());
  image = await velmora.invoke('plugin:image|from_bytes', png);
}
const out = {};
if (%(stall)s) {
  const text = payload(%(raw)d);
  await ops.json(text);
  const start = Date.now();
  await ops.json(text);
  out.start = start; out.end = Date.now();
} else {
  out['noop'] = await median(15, ops.noop);
  for (const [name, n, runs] of %(sizes)s) {
    const text = payload(n);
    out['json ' + name] = await median(runs, () => ops.json(text));
  }
  out['raw in 10M'] = await median(5, ops.rawIn);
  out['raw out 10M'] = await median(5, ops.rawOut);
  await report('cpu begin', 1);
  for (let i = 0; i < %(cpu_calls)d; i++) await ops.noop();
  await report('cpu end', 1);
}
await report('result', out);
"""


WIDTH, HEIGHT = 1024, RAW // 4096
IMAGE_RGBA = bytes((i * 31) & 255 for i in range(4096)) * HEIGHT


def png(width, height, rgba):
    """An RGBA PNG, stored without compression."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


class Bench(Stage):
    def __init__(self):
        super().__init__()
        self.origin.serve("/image.png", png(WIDTH, HEIGHT, IMAGE_RGBA), "image/png")
        self.cpu_runs = 0

    def launch_arm(self, bare, stall=False):
        home = tempfile.mkdtemp(prefix="velmora-bench-")
        with open(os.path.join(home, "rgba.bin"), "wb") as f:
            f.write(IMAGE_RGBA)
        self.origin.serve("/", page(SCRIPT % {
            "raw": RAW, "stall": "true" if stall else "false", "cpu_calls": CPU_CALLS,
            "sizes": [[s, n, r] for s, n, r in SIZES]}))
        env = {}
        log = os.path.join(home, "stall.log")
        if stall:
            env = {"LD_PRELOAD": STALL_PROBE, "VELMORA_STALL_LOG": log}
        def measure(app):
            if stall:
                result = report_or_exception(self.origin, self.launches)
                return {"stall 10M": stalls(log, result["start"], result["end"]),
                        "call 10M": result["end"] - result["start"]}
            self.cpu_runs += 1
            self.origin.report("cpu begin", count=self.cpu_runs, timeout=900)
            before = process_tree_cpu_ms(app.proc.pid)
            self.origin.report("cpu end", count=self.cpu_runs, timeout=900)
            cpu = (process_tree_cpu_ms(app.proc.pid) - before) / CPU_CALLS
            return dict(report_or_exception(self.origin, self.launches), **{"noop CPU": cpu})
        return self.launch(BARE if bare else APP, [self.origin.origin + "/", home] if bare else [], home=home,
                           env=env, measure=measure)


def main():
    header("bridge")
    bench = Bench()
    try:
        pairs = interleave(lambda: bench.launch_arm(False), lambda: bench.launch_arm(True))
        stall = interleave(lambda: bench.launch_arm(False, stall=True), lambda: bench.launch_arm(True, stall=True),
                           pairs=3)
    finally:
        bench.stop()
    print("per call, median of each launch's median; ratio = velmora / bare engine")
    summarize(pairs, CASES, label_a="velmora", label_b="bare",
              goals={"noop": 1.1, "json 1M": 1.3, "json 10M": 1.3})
    print("longest main-loop gap during one 10 MB JSON call (ms), with the stall probe preloaded:")
    for case in ["stall 10M", "call 10M"]:
        print(f"  {case:<12} velmora {statistics.median(a[case] for a, _ in stall):8.1f} ms   "
              f"bare {statistics.median(b[case] for _, b in stall):8.1f} ms   (goal: velmora stall <= 5)")


if __name__ == "__main__":
    main()
