"""The fresh-process measuring harness that every benchmark section uses."""

from __future__ import annotations

from dataclasses import dataclass
import json
import subprocess
import sys
from pathlib import Path
from typing import Callable

# The child: do the imports, then time one statement and report the time and memory as JSON.
# Memory comes from /proc/self/status, not ru_maxrss: on Linux a child's ru_maxrss keeps the
# resident size of the parent it was forked from (here the generator, tens of MB), so it would
# hide the figures of small inputs. The peak (VmHWM) is reset after the imports where the kernel
# allows it (/proc/self/clear_refs), and otherwise the baseline child's peak is subtracted.
CHILD = r"""
import gc, json, sys, time
def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))
setup, stmt, path = sys.argv[1], sys.argv[2], sys.argv[3]
scope = {"path": path}
exec(setup, scope)
gc.collect()
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    reset = True
except OSError:
    reset = False
start_kb = status("VmRSS")
seconds = None
if stmt:
    start = time.perf_counter()
    exec(stmt, scope)
    seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "reset": reset, "start_kb": start_kb, "peak_kb": status("VmHWM")}))
"""


@dataclass
class Measure:
    label: str   # shown in the table
    setup: str   # imports: run in the baseline child too
    stmt: str    # the timed statement; `path` is the input file
    role: str = ""  # "subject" (what the targets judge), "reference" (what it is judged against), "" (info)


@dataclass
class Result:
    seconds: float | None = None
    peak_mb: float | None = None
    error: str | None = None


@dataclass
class Section:
    name: str
    title: str
    input_for: Callable[[int], Path]
    measures: list[Measure]
    # (measures, results by label, input file) -> lines comparing the figures with the targets
    targets: Callable[[list[Measure], dict[str, Result], Path], list[str]] = lambda measures, results, path: []
    sizes: str = "1k,10k,100k,1M"  # instance counts run when --sizes is not given


def run_child(setup: str, stmt: str, path: Path) -> dict:
    proc = subprocess.run([sys.executable, "-c", CHILD, setup, stmt, str(path)], capture_output=True, text=True)
    if proc.returncode != 0:
        lines = proc.stderr.strip().splitlines() or [f"exit status {proc.returncode}"]
        raise RuntimeError(lines[-1])
    return json.loads(proc.stdout.strip().splitlines()[-1])


def measure(m: Measure, path: Path, repeat: int) -> Result:
    try:
        runs = [run_child(m.setup, m.stmt, path) for _ in range(repeat)]
        if all(r["reset"] for r in runs):
            peak_kb = max(r["peak_kb"] - r["start_kb"] for r in runs)
        else:
            baseline = max(run_child(m.setup, "", path)["peak_kb"] for _ in range(repeat))
            peak_kb = max(r["peak_kb"] for r in runs) - baseline
    except RuntimeError as err:
        return Result(error=str(err))
    return Result(min(r["seconds"] for r in runs), max(peak_kb, 0) / 1024)


def fmt(value, width: int, digits: int) -> str:
    return f"{'-':>{width}}" if value is None else f"{value:{width}.{digits}f}"
