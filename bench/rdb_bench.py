"""Report-database benchmarks: filtering a generated lyrdb document with kavro.include_from_rdb,
kavro.exclude_from_rdb and kavro.filter_rdb against the time to copy the same text once.

    .venv/bin/python bench/run.py --section rdb_filter [--sizes 100k,1M]

The document (bench/out/rdb_{N}.lyrdb) is laid out exactly as kavro writes an LVS report: the LVS
category tree, one cell, and N items cycling through the ten LVS categories, each with its message,
a box or edge markers and, for net errors, a cross-pairs comment.

Targets: filtering within 2x of one copy of the text (text[1:], a plain memory copy of the str),
and cost linear in the number of items (time per item within 2x of the smallest size run).
The section rdb_write writes lyrdb for a real LVS result with many errors: the generated chip
(bench/chip_gen.py) against its schematic with every instance renamed and no placements, so that
each functional instance is missing on both sides and each net is missing in both directions
(about 20 errors per 14-instance unit, 150k errors at 100k instances). It times
kavro.lvs(..., format="lyrdb") against the same run writing the YAML report; the difference is the
cost of building and writing the report database. The C++ micro-benchmark
bench/rdb_write_bench.cpp (see its header) times the writer alone.

    .venv/bin/python bench/run.py --section rdb_write [--sizes 10k,100k]
"""

from __future__ import annotations

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import chip_gen  # noqa: E402
import gen_layout  # noqa: E402
from harness import Measure, Result, Section  # noqa: E402

OUT = HERE / "out"
SIZES = "100k,1M"
MAX_COPY_RATIO = 2.0
MAX_LINEAR_RATIO = 2.0

LEAVES = [
    ("instance", [("missing_in_layout", "Missing in layout"), ("missing_in_schematic", "Missing in schematic"),
                  ("component_mismatch", "Component mismatch")], "Instance mismatches"),
    ("net", [("missing_in_layout", "Missing in layout"), ("missing_in_schematic", "Missing in schematic")],
     "Net mismatches"),
    ("port", [("missing_in_layout", "Missing in layout"), ("missing_in_schematic", "Missing in schematic"),
              ("mismatch", "Port mismatch")], "Port mismatches"),
]
PATHS = [f"LVS.{group}.{leaf}" for group, leaves, _ in LEAVES for leaf, _ in leaves] + ["LVS.open", "LVS.short"]


def header() -> str:
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<report-database>", " <description>LVS Results</description>",
             " <original-file></original-file>", " <generator>kavro</generator>", " <top-cell>chip</top-cell>",
             " <tags>", " </tags>", " <categories>", "  <category>", "   <name>LVS</name>",
             "   <description>LVS Errors</description>", "   <categories>"]
    for group, leaves, title in LEAVES:
        lines += ["    <category>", f"     <name>{group}</name>", f"     <description>{title}</description>",
                  "     <categories>"]
        for leaf, leaf_title in leaves:
            lines += ["      <category>", f"       <name>{leaf}</name>",
                      f"       <description>{leaf_title}</description>", "      </category>"]
        lines += ["     </categories>", "    </category>"]
    for leaf, title in (("open", "Open (dangling) ports"), ("short", "Geometric shorts (unexpected overlaps)")):
        lines += ["    <category>", f"     <name>{leaf}</name>", f"     <description>{title}</description>",
                  "    </category>"]
    lines += ["   </categories>", "  </category>", " </categories>", " <cells>", "  <cell><name>chip</name></cell>",
              " </cells>", " <items>"]
    return "\n".join(lines) + "\n"


def item(i: int) -> str:
    path = PATHS[i % len(PATHS)]
    x, y = (i % 1000) * 300.0, (i // 1000) * 200.0
    comment = ""
    if path.startswith("LVS.net"):
        message = f"text: &apos;Net pad{i},{{e1,e2}} &lt;-&gt; mmi{i},o1 in layout but not in schematic&apos;"
        comment = (f"   <comment>Cross-pairs (2):\n  pad{i},e1 &lt;-&gt; mmi{i},o1\n"
                   f"  pad{i},e2 &lt;-&gt; mmi{i},o1</comment>\n")
        values = [message, f"edge: ({x},{y};{x + 0.5},{y + 50})", f"edge: ({x + 0.5},{y + 50};{x + 10},{y})"]
    else:
        values = [f"text: &apos;Open port: s{i},o2 is not connected&apos;",
                  f"box: ({x - 0.25},{y - 0.5};{x + 0.25},{y + 0.5})"]
    body = "".join(f"    <value>{v}</value>\n" for v in values)
    return (f"  <item>\n   <category>{path}</category>\n   <cell>chip</cell>\n{comment}"
            f"   <values>\n{body}   </values>\n  </item>\n")


def rdb_input(n: int) -> Path:
    path = OUT / f"rdb_{gen_layout.count_label(n)}.lyrdb"
    if not path.exists():
        OUT.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(header())
            for start in range(0, n, 10_000):
                f.write("".join(item(i) for i in range(start, min(n, start + 10_000))))
            f.write(" </items>\n</report-database>\n")
        tmp.rename(path)
    return path


def items_in(path: Path) -> int:
    label = path.stem.removeprefix("rdb_")
    return gen_layout.parse_count(label)


def copy_and_linear_targets():
    """Each subject within MAX_COPY_RATIO of one copy, and its time per item within
    MAX_LINEAR_RATIO of the smallest size run."""
    first_per_item: dict[str, float] = {}

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        copy = next(m.label for m in measures if m.role == "reference")
        base = results[copy].seconds
        n = items_in(path)
        lines = []
        for m in measures:
            mine = results[m.label].seconds
            if m.role == "reference" or mine is None:
                continue
            per_item = mine / n
            first = first_per_item.setdefault(m.label, per_item)
            linear = per_item / first
            text = f"{m.label}: {per_item * 1e9:.0f} ns/item, {linear:.2f}x the smallest size"
            if m.role == "subject" and base:
                ratio = mine / base
                verdict = "met" if ratio <= MAX_COPY_RATIO and linear <= MAX_LINEAR_RATIO else "MISSED"
                text += f"; {ratio:.2f}x one copy; target <= {MAX_COPY_RATIO}x and linear: {verdict}"
            lines.append(text)
        return lines

    return check


READ = "import kavro; text = open(path, encoding='utf-8').read()"

# The chip's schematic with every instance renamed ("x_" prefix) and no placements, so nothing maps.
RENAMED = ("import json, kavro; netlists = json.loads(open(path.removesuffix('.gds') + '.json').read()); "
           "chip = netlists['chip']; r = lambda ref: 'x_' + ref; "
           "chip['instances'] = {r(k): v for k, v in chip['instances'].items()}; "
           "chip['routes'] = {k: dict(v, links={r(a): r(b) for a, b in v['links'].items()}) "
           "for k, v in chip['routes'].items()}; "
           "chip['nets'] = [{'p1': r(n['p1']), 'p2': r(n['p2'])} for n in chip['nets']]; "
           "chip['placements'] = {}; schematic = json.dumps(netlists)")


def per_error_lines():
    """Time per error of each run, and the report database's own share (lyrdb minus yaml)."""
    first: dict[str, float] = {}

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        import json

        import kavro

        scope = {"path": str(path)}
        exec(RENAMED, scope)
        errors = json.loads(kavro.lvs(path, scope["schematic"], format="json"))["error_count"]
        lines = []
        times = {m.label: results[m.label].seconds for m in measures}
        for label, seconds in times.items():
            if seconds is None:
                continue
            per = seconds / errors * 1e6
            growth = per / first.setdefault(label, per)
            lines.append(f"{label}: {errors} errors, {per:.2f} us/error, {growth:.2f}x the smallest size's")
        lyrdb, yaml = times.get("kavro.lvs lyrdb"), times.get("kavro.lvs yaml")
        if lyrdb is not None and yaml is not None:
            own = (lyrdb - yaml) / errors * 1e6
            lines.append(f"report database share: {lyrdb - yaml:.3f} s, {own:.2f} us/error")
        return lines

    return check

SECTIONS = [
    Section(
        name="rdb_filter",
        title="lyrdb filtering: include/exclude/filter_rdb on an LVS report against one copy of the text",
        input_for=rdb_input,
        measures=[
            Measure("kavro.include_from_rdb", READ, "kavro.include_from_rdb(text, ['LVS.net'])", "subject"),
            Measure("kavro.exclude_from_rdb", READ, "kavro.exclude_from_rdb(text, ['LVS.open', 'LVS.short'])",
                    "subject"),
            Measure("kavro.filter_rdb (Python predicate)", READ,
                    "kavro.filter_rdb(text, lambda p: p.startswith('LVS.port'))"),
            Measure("copy once: text[1:]", READ, "text[1:]", "reference"),
        ],
        targets=copy_and_linear_targets(),
        sizes=SIZES,
    ),
    Section(
        name="rdb_write",
        title="lyrdb writing: kavro.lvs with a report database for a result with many errors",
        input_for=chip_gen.layout_path,
        measures=[
            Measure("kavro.lvs lyrdb", RENAMED, "kavro.lvs(path, schematic, format='lyrdb')", "subject"),
            Measure("kavro.lvs yaml", RENAMED, "kavro.lvs(path, schematic, format='yaml')", "reference"),
        ],
        targets=per_error_lines(),
        sizes="10k,100k",
    ),
]
