"""Short-detection benchmark: kavro.lvs with short layers and a connected layer pair on the
generated chips (bench/chip_gen.py: splitter units with probe pads, metal wires between them and
pad openings as the layer above the metal) against klayout.db.Region doing the geometric core of
the same job.

    .venv/bin/python bench/run.py --section shorts [--sizes 10k,100k,1M]

Subject: kavro.lvs(path, schematic, short_layers=[waveguide, metal], connected_layers=[(metal,
pad opening)]): the whole run, of which short detection is the part above plain kavro.lvs (shown
for information). Reference: klayout reads the layout, and for each of the same layers builds the
flat region of the top cell, merges it and computes where polygons overlap each other (areas
covered twice or more), and intersects the metal with the pad-opening layer.

Targets: the run with short layers within 0.3x of the klayout reference's time and below its peak
memory, and time per instance within 1.3x of the smallest size run (close to linear growth).
"""

from __future__ import annotations

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import chip_gen  # noqa: E402
from harness import Measure, Result, Section  # noqa: E402

SIZES = "10k,100k,1M"
MAX_RATIO = 0.3
MAX_MEMORY_RATIO = 1.0
MAX_LINEAR_RATIO = 1.3
WG, M1, PAD = (1, 0), (41, 0), (49, 0)
SHORT_LAYERS = [WG, M1]
CONNECTED = [(M1, PAD)]

SETUP = "import kavro; schematic = open(path.removesuffix('.gds') + '.json').read()"
KLAYOUT = f"""
layout = klayout.db.Layout()
layout.read(path)
top = layout.top_cell()
regions = {{}}
for layer, datatype in {sorted(set(SHORT_LAYERS) | {PAD})!r}:
    r = klayout.db.Region(top.begin_shapes_rec(layout.layer(layer, datatype)))
    regions[(layer, datatype)] = r.merged()
    if (layer, datatype) in {SHORT_LAYERS!r}:
        r.merged(False, 1)  # covered by two or more polygons
regions[{M1!r}] & regions[{PAD!r}]
"""


def count_of(path: Path) -> int:
    return chip_gen.instance_count(chip_gen.parse_count(path.stem.removeprefix("chip_")))


def targets():
    baseline: dict[str, float] = {}

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        n = count_of(path)
        subject = results["kavro.lvs shorts"].seconds
        plain = results["kavro.lvs"].seconds
        reference = results["klayout Region"].seconds
        if subject is None or reference is None:
            return ["targets: a measurement did not run"]
        per = subject / n * 1e6
        growth = per / baseline.setdefault("shorts", per)
        ratio = subject / reference
        lines = [f"kavro.lvs shorts: {ratio:.2f}x klayout Region; target <= {MAX_RATIO}x: "
                 f"{'met' if ratio <= MAX_RATIO else 'MISSED'}",
                 f"{per:.2f} us/instance ({n} instances); {growth:.2f}x the smallest size's; "
                 f"target <= {MAX_LINEAR_RATIO}x: {'met' if growth <= MAX_LINEAR_RATIO else 'MISSED'}"]
        subject_mb = results["kavro.lvs shorts"].peak_mb
        reference_mb = results["klayout Region"].peak_mb
        if subject_mb is not None and reference_mb:
            memory = subject_mb / reference_mb
            lines.append(f"peak memory {subject_mb:.0f} MB, {memory:.2f}x klayout Region's {reference_mb:.0f} MB; "
                         f"target < {MAX_MEMORY_RATIO}x: {'met' if memory < MAX_MEMORY_RATIO else 'MISSED'}")
        if plain is not None:
            extra = subject - plain
            extra_per = extra / n * 1e6
            extra_growth = extra_per / baseline.setdefault("detection", extra_per) if extra_per > 0 else float("nan")
            lines.append(f"short detection alone (shorts - plain): {extra:.3f} s, "
                         f"{extra / reference:.2f}x klayout Region, {extra_per:.2f} us/instance, "
                         f"{extra_growth:.2f}x the smallest size's (for information)")
        return lines

    return check


SECTIONS = [
    Section(
        name="shorts",
        title="Short detection: kavro.lvs with short and connected layers against klayout.db.Region",
        input_for=chip_gen.layout_path,
        measures=[
            Measure("kavro.lvs shorts", SETUP,
                    f"kavro.lvs(path, schematic, short_layers={SHORT_LAYERS!r}, connected_layers={CONNECTED!r})",
                    "subject"),
            Measure("kavro.lvs", SETUP, "kavro.lvs(path, schematic)"),
            Measure("klayout Region", "import klayout.db", KLAYOUT, "reference"),
        ],
        targets=targets(),
        sizes=SIZES,
    ),
]
