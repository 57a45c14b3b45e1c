"""Round trip of "plugin:app|version" through invoke, against a bare POST to
the bridge's scheme that its handler answers at once (a request without a
valid key is refused right after decoding). Both run on one page in one run,
in alternating batches. Prints medians per call and the ratio."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/e2e"))
from harness import App, Display, Origin, page  # noqa: E402

BATCHES, PER_BATCH = 15, 200
SCRIPT = f"""
const bare = () => fetch('velmora-ipc://localhost/' + encodeURIComponent('plugin:app|version'), {{method: 'POST',
  body: '{{}}', headers: {{'Content-Type': 'application/json', 'Velmora-Invoke-Key': 'x', 'Velmora-Callback': '1',
  'Velmora-Error': '2'}}}}).then(r => r.text());
const viaInvoke = () => window.velmora.invoke('plugin:app|version');
async function batch(fn) {{
  const t0 = performance.now();
  for (let i = 0; i < {PER_BATCH}; i++) await fn();
  return (performance.now() - t0) / {PER_BATCH};
}}
await batch(viaInvoke); await batch(bare);  // warm up
const inv = [], raw = [];
for (let b = 0; b < {BATCHES}; b++) {{ inv.push(await batch(viaInvoke)); raw.push(await batch(bare)); }}
const median = a => a.slice().sort((x, y) => x - y)[a.length >> 1];
await report('result', {{invoke: median(inv), bare: median(raw)}});
"""


def main():
    display, origin = Display(), Origin().start()
    origin.serve("/", page(SCRIPT))
    app = App(display).start()
    try:
        r = origin.report("result", timeout=300)
    finally:
        app.quit()
        app.cleanup()
        origin.stop()
        display.stop()
    print(f"round trip per call, median of {BATCHES} batches of {PER_BATCH}: invoke {r['invoke'] * 1000:.0f} us, "
          f"bare scheme POST {r['bare'] * 1000:.0f} us, ratio {r['invoke'] / r['bare']:.2f} (goal <= 1.15)")


if __name__ == "__main__":
    main()
