"""Process start to first paint of the origin page: Velmora against a bare
GtkWindow + WebKitWebView loading the same page. Prints medians and the ratio."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/e2e"))
from harness import APP, BUILD_DIR, App, Display, Origin, page  # noqa: E402

PAINT = page("requestAnimationFrame(() => requestAnimationFrame(() => report('painted', performance.now())));")
RUNS = int(os.environ.get("RUNS", "10"))


def measure(display, origin, executable, args, n):
    app = App(display)
    start = time.monotonic()
    app.start(executable, args)
    origin.report("painted", count=n)
    elapsed = time.monotonic() - start
    app.quit()
    app.cleanup()
    return elapsed


def main():
    display = Display()
    origin = Origin().start()
    origin.serve("/", PAINT)
    bare = os.path.join(BUILD_DIR, "bench", "startup", "bare_webview")
    velmora, baseline = [], []
    try:
        for i in range(RUNS):
            velmora.append(measure(display, origin, APP, [], 2 * i + 1))
            baseline.append(measure(display, origin, bare, [origin.origin + "/"], 2 * i + 2))
    finally:
        origin.stop()
        display.stop()
    v, b = statistics.median(velmora), statistics.median(baseline)
    print(f"start to first paint, median of {RUNS}: velmora {v * 1000:.0f} ms, bare web view {b * 1000:.0f} ms, "
          f"ratio {v / b:.2f} (goal <= 1.10)")


if __name__ == "__main__":
    main()
