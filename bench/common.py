"""Shared by the benchmarks: interleaved pairs of runs and their summary.

Each benchmark runs its two arms in turn (A B A B ...), so a drift in the
machine's speed touches both alike, and quotes the median of the per-pair
ratios A/B with their spread, never a single absolute time."""

import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))

import harness  # noqa: E402

PAIRS = int(os.environ.get("PAIRS", "5"))
STALL_PROBE = os.path.join(harness.BUILD_DIR, "bench", "probe", "libstall_probe.so")


def header(what):
    print(f"{what}: {os.cpu_count()} cores, {PAIRS} interleaved pairs")


def interleave(run_a, run_b, pairs=PAIRS, alternate_first=False):
    """Runs the arms in turn; each run returns {case: value}. Returns the
    list of (a, b) result pairs."""
    out = []
    for i in range(pairs):
        if alternate_first and i % 2:
            b = run_b()
            a = run_a()
        else:
            a = run_a()
            b = run_b()
        out.append((a, b))
    return out


def summarize(pairs, cases, unit="ms", label_a="A", label_b="B", goals=None, units=None):
    goals, units = goals or {}, units or {}
    print(f"  {'case':<30} {label_a + ' median':>14} {label_b + ' median':>14} {'ratio median':>13} {'min-max':>13}  n")
    for case in cases:
        got = [(a[case], b[case]) for a, b in pairs if case in a and case in b]
        if not got:
            continue
        ratios = [a / b for a, b in got]
        goal = f"  (goal <= {goals[case]})" if case in goals else ""
        unit = units.get(case, unit)
        print(f"  {case:<30} {statistics.median(a for a, _ in got):11.2f} {unit:<2} "
              f"{statistics.median(b for _, b in got):11.2f} {unit:<2} {statistics.median(ratios):13.2f} "
              f"{min(ratios):6.2f}-{max(ratios):<6.2f} {len(got)}{goal}")


class Stage:
    """A private X display and the loopback origin the pages come from, and
    launches of one program at a time against them."""

    def __init__(self):
        self.display, self.origin = harness.Display(), harness.Origin().start()
        self.launches = 0

    def launch(self, executable=harness.APP, args=(), home=None, env=None, measure=None, keep_home=False):
        """Runs a program until `measure(app)` returns (by default: until the
        page reports its next result) and returns that; then quits it, and
        removes its home unless told to keep it."""
        self.launches += 1
        app = harness.App(self.display, home=home, env=env).start(executable, args)
        try:
            return measure(app) if measure else report_or_exception(self.origin, self.launches)
        finally:
            app.quit()
            if not keep_home:
                app.cleanup()

    def stop(self):
        self.origin.stop()
        self.display.stop()


def report_or_exception(origin, count, timeout=900):
    """The page's `count`-th result, or the exception it reported instead."""
    with origin._cond:
        origin._cond.wait_for(lambda: len(origin.reports.get("result", [])) >= count or "exception" in origin.reports,
                              timeout)
        if "exception" in origin.reports:
            raise RuntimeError(f"the page failed: {origin.reports['exception']}")
    return origin.report("result", count=count, timeout=1)


def process_tree(pid):
    """A process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    todo = [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        yield p


def process_tree_pss_kib(pid):
    """Proportional set size of a process and all its descendants."""
    total = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def process_tree_cpu_ms(pid):
    """CPU time (user and system) that a process and all its descendants
    have used so far."""
    ticks = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def stalls(log_path, start_ms, end_ms):
    """The longest main-loop gap (ms) that overlaps [start_ms, end_ms] of
    wall-clock time, from the stall probe's log."""
    longest = 0.0
    try:
        with open(log_path) as f:
            for line in f:
                began, gap = (float(x) for x in line.split())
                if began < end_ms and began + gap > start_ms:
                    longest = max(longest, gap)
    except FileNotFoundError:
        pass
    return longest


def node_version():
    return subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
