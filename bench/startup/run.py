"""Process start to first paint of the origin page, and the memory of the
whole process tree (UI, web and network processes) once painted: the real
program against a bare GtkWindow + WebKitWebView loading the same page.
Launches alternate, and which program goes first alternates pair by pair."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from common import PAIRS, Stage, header, interleave, process_tree_pss_kib, summarize  # noqa: E402
from harness import APP, BUILD_DIR, page  # noqa: E402

PAINT = page("requestAnimationFrame(() => requestAnimationFrame(() => report('painted', performance.now())));")
PAIRS_HERE = int(os.environ.get("PAIRS", str(max(PAIRS, 10))))


class Bench(Stage):
    def __init__(self):
        super().__init__()
        self.origin.serve("/", PAINT)

    def measure(self, executable, args):
        def painted(app):
            self.origin.report("painted", count=self.launches)
            return {"first paint": (time.monotonic() - app.started) * 1000,
                    "PSS": process_tree_pss_kib(app.proc.pid) / 1024}
        return self.launch(executable, args, measure=painted)


def main():
    header("startup")
    bench = Bench()
    bare = os.path.join(BUILD_DIR, "bench", "startup", "bare_webview")
    try:
        pairs = interleave(lambda: bench.measure(APP, []), lambda: bench.measure(bare, [bench.origin.origin + "/"]),
                           pairs=PAIRS_HERE, alternate_first=True)
    finally:
        bench.stop()
    print("ratio = velmora / bare web view")
    summarize(pairs, ["first paint", "PSS"], label_a="velmora", label_b="bare", goals={"first paint": 1.05},
              units={"PSS": "MiB"})
    extra = sorted(a["PSS"] - b["PSS"] for a, b in pairs)
    print(f"  PSS difference per pair: median {extra[len(extra) // 2]:.1f} MiB, "
          f"min-max {extra[0]:.1f}-{extra[-1]:.1f} MiB (goal <= 10)")


if __name__ == "__main__":
    main()
