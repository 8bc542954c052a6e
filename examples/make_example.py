"""Generate examples/splitter.gds: a 1x2 MMI splitter between three grating couplers (joined by
straights and euler bends), and a pair of probe pads joined by a metal wire, written the way the
vantile layout library writes layouts.

    .venv/bin/python examples/make_example.py [output.gds]

The geometry lives in tests/fixtures/components.py (splitter_unit); coordinates are in database
units (1 nm) and ports of neighbouring instances coincide, so the layout is also a clean input for
netlist extraction.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from fixtures import LayoutBuilder, components  # noqa: E402


def build() -> LayoutBuilder:
    b = LayoutBuilder(dbu=0.001)
    cells, placements = components.splitter_unit()
    for component in cells.values():
        b.add(component)
    top = b.cell("splitter_demo")
    for name, cell, x, y, rotation, mirror in placements:
        b.place(top, cell, x, y, rotation=rotation, mirror=mirror, name=name)
    return b


def main(argv):
    out = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().with_name("splitter.gds")
    build().write(out)
    print(f"wrote {out} ({out.stat().st_size} bytes)")


if __name__ == "__main__":
    main(sys.argv)
