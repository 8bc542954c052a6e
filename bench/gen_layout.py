"""Benchmark layouts: N placed instances of the splitter unit (tests/fixtures/components.py), in
rows on a grid, every instance named by property, written with gdstk (with the same vantile
context-cell metadata klayout writes).

    .venv/bin/python bench/gen_layout.py 100k [out.gds]

One unit is 14 instances: three grating couplers, straights and euler bends around a 1x2 MMI, and
two probe pads joined by a metal wire. The last unit is cut short to hit N exactly.
"""

from __future__ import annotations

import math
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import gdstk  # noqa: E402

from fixtures import components, gdstk_layout  # noqa: E402

OUT = HERE / "out"
UNIT_PITCH = (300_000, 200_000)  # dbu; one unit spans about 270 x 160 um
DBU_UM = 0.001
SOURCES = [Path(__file__), HERE.parent / "tests/fixtures/components.py",
           HERE.parent / "tests/fixtures/gdstk_layout.py", HERE.parent / "tests/fixtures/metadata_text.py"]


def parse_count(text: str) -> int:
    """1000, 10k, 1M."""
    text = text.strip()
    scale = {"k": 1_000, "K": 1_000, "m": 1_000_000, "M": 1_000_000}.get(text[-1:], 1)
    return int(float(text[:-1] if scale > 1 else text) * scale)


def count_label(n: int) -> str:
    if n >= 1_000_000 and n % 1_000_000 == 0:
        return f"{n // 1_000_000}M"
    if n >= 1_000 and n % 1_000 == 0:
        return f"{n // 1_000}k"
    return str(n)


def placements(n: int):
    """(instance name, cell name, x, y, rotation, mirror) of n instances, units in rows."""
    _, unit = components.splitter_unit()
    units = math.ceil(n / len(unit))
    columns = max(1, math.ceil(math.sqrt(units * UNIT_PITCH[1] / UNIT_PITCH[0])))
    count = 0
    for k in range(units):
        ux, uy = (k % columns) * UNIT_PITCH[0], (k // columns) * UNIT_PITCH[1]
        for name, cell, x, y, rotation, mirror in unit:
            if count == n:
                return
            yield f"u{k}_{name}", cell, ux + x, uy + y, rotation, mirror
            count += 1


def build(n: int) -> gdstk.Library:
    cells, _ = components.splitter_unit()
    gcells = {name: gdstk_layout.cell(c, DBU_UM) for name, c in cells.items()}
    top = gdstk.Cell("chip")
    refs = []
    for name, cell, x, y, rotation, mirror in placements(n):
        refs.append(gdstk_layout.reference(gcells[cell], x * DBU_UM, y * DBU_UM, rotation, mirror, name))
    top.add(*refs)
    metadata = {name: c.entries() for name, c in cells.items()}
    return gdstk_layout.vantile_library([*gcells.values(), top], metadata, unit=1e-6, precision=1e-9)


def layout_path(n: int, out_dir: Path = OUT) -> Path:
    """The layout of n instances, generated when missing or older than its generator."""
    path = out_dir / f"layout_{count_label(n)}.gds"
    newest_source = max(p.stat().st_mtime for p in SOURCES)
    if not path.exists() or path.stat().st_mtime < newest_source:
        out_dir.mkdir(parents=True, exist_ok=True)
        start = time.perf_counter()
        tmp = path.with_suffix(".tmp")
        gdstk_layout.write(build(n), tmp)
        tmp.replace(path)
        print(f"generated {path.name}: {n} instances, {path.stat().st_size / 1e6:.1f} MB "
              f"in {time.perf_counter() - start:.1f} s", file=sys.stderr)
    return path


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    n = parse_count(argv[1])
    if len(argv) > 2:
        path = gdstk_layout.write(build(n), argv[2])
    else:
        path = layout_path(n)
    print(path)


if __name__ == "__main__":
    main(sys.argv)
