"""kavro benchmarks: wall time and peak memory, each measurement in a fresh interpreter.

    .venv/bin/python bench/run.py [--sizes 1k,10k,100k,1M] [--repeat 3] [--section NAME ...]

(`make bench`.) Inputs are generated into bench/out/ on first use (bench/gen_layout.py).

Every measurement runs in its own child process: the child imports the measured modules, then times
one call. Its peak memory is the child's peak resident size during the call over its resident size
after the imports, so interpreter and library start-up are not counted. With --repeat R each
measurement runs R times (fresh process each): the table shows the fastest time and the largest
peak memory.

The benchmark is a list of sections; each names its inputs, its measurements and its targets.
"""

from __future__ import annotations

import argparse
import os
import platform
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import gen_layout  # noqa: E402
from harness import Measure, Result, Section, fmt, measure  # noqa: E402

# -- sections -----------------------------------------------------------------------------------

def loading_targets(max_time_ratio: float, max_memory_ratio: float):
    """Targets of a loading benchmark: the subject's time against the fastest reference reader,
    and its peak memory against the input's file size."""

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        subject = next(m.label for m in measures if m.role == "subject")
        mine = results[subject]
        if mine.seconds is None:
            return [f"targets: {subject} did not run"]
        lines = []
        timed = [(results[m.label].seconds, m.label) for m in measures
                 if m.role == "reference" and results[m.label].seconds is not None]
        if timed:
            best, best_label = min(timed)
            ratio = mine.seconds / best
            lines.append(f"time   {ratio:.2f}x {best_label}, the faster reference; "
                         f"target <= {max_time_ratio}x: {'met' if ratio <= max_time_ratio else 'MISSED'}")
        for m in measures:
            other = results[m.label]
            if not m.role and other.seconds:
                lines.append(f"       {mine.seconds / other.seconds:.2f}x {m.label} (for information)")
        size_mb = path.stat().st_size / 2**20
        mem_ratio = mine.peak_mb / size_mb
        verdict = "met" if mem_ratio <= max_memory_ratio else "MISSED"
        if verdict == "MISSED" and size_mb < 1:
            verdict += " (fixed start-up costs dominate inputs below 1 MB)"
        lines.append(f"memory {mem_ratio:.2f}x the file size; target <= {max_memory_ratio}x: {verdict}")
        return lines

    return check


SECTIONS = [
    Section(
        name="extract_ports",
        title="Layout loading: kavro.extract_ports against GDS readers on the same file",
        input_for=gen_layout.layout_path,
        measures=[
            Measure("kavro.extract_ports", "import kavro", "kavro.extract_ports(path)", "subject"),
            # raw cells: structures as undecoded bytes, shown for information only
            Measure("gdstk.read_rawcells", "import gdstk", "gdstk.read_rawcells(path)"),
            Measure("gdstk.read_gds", "import gdstk", "gdstk.read_gds(path)", "reference"),
            Measure("klayout Layout.read", "import klayout.db", "klayout.db.Layout().read(path)", "reference"),
        ],
        targets=loading_targets(max_time_ratio=1.5, max_memory_ratio=3.0),
    ),
]


# -- driver -------------------------------------------------------------------------------------



def run_section(section: Section, sizes: list[int], repeat: int) -> None:
    print(f"\n## {section.title}\n")
    width = max(len(m.label) for m in section.measures)
    header = f"{'instances':>10}  {'file MB':>8}  {'measurement':<{width}}  {'time s':>8}  {'peak MB':>8}"
    print(header)
    print("-" * len(header))
    for n in sizes:
        path = section.input_for(n)
        size_mb = path.stat().st_size / 2**20
        results = {}
        for m in section.measures:
            r = measure(m, path, repeat)
            results[m.label] = r
            line = f"{gen_layout.count_label(n):>10}  {size_mb:>8.1f}  {m.label:<{width}}  {fmt(r.seconds, 8, 3)}  {fmt(r.peak_mb, 8, 1)}"
            if r.error:
                line += f"  error: {r.error}"
            print(line, flush=True)
        for target in section.targets(section.measures, results, path):
            print(f"{'':>10}  {'':>8}  {target}")
        print()


def all_sections() -> list[Section]:
    import html_bench
    import lvs_bench
    import netlist_bench
    import rdb_bench
    import shorts_bench

    return SECTIONS + netlist_bench.SECTIONS + lvs_bench.SECTIONS + shorts_bench.SECTIONS + rdb_bench.SECTIONS + html_bench.SECTIONS


def main(argv=None) -> int:
    sections = all_sections()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", help="instance counts, e.g. 1k,10k (default: each section's own)")
    parser.add_argument("--repeat", type=int, default=3, help="fresh-process runs per measurement (default 3)")
    parser.add_argument("--section", action="append", choices=[s.name for s in sections],
                        help="run only these sections (default: all)")
    args = parser.parse_args(argv)
    chosen = [s for s in sections if not args.section or s.name in args.section]
    print(f"kavro benchmarks: Python {platform.python_version()}, {os.cpu_count()} CPUs, "
          f"best of {args.repeat} fresh-process runs; peak MB is the peak resident size over the size after imports")
    for section in chosen:
        sizes = [gen_layout.parse_count(s) for s in (args.sizes or section.sizes).split(",") if s.strip()]
        run_section(section, sizes, max(1, args.repeat))
    return 0


if __name__ == "__main__":
    sys.exit(main())
