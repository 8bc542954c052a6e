"""Generated chips for the LVS benchmarks: a layout of about N routed instances, its schematic, and
the same layout with 1% of the routes cut.

    .venv/bin/python bench/chip_gen.py 100k        (writes bench/out/chip_100k{.gds,_cut.gds,.json})
    .venv/bin/python bench/chip_gen.py 100k --settings   (bench/out/chip_100k_settings{...})

The chip is rows of splitter units (tests/fixtures/components.py, splitter_unit): a 1x2 MMI whose
input and two outputs reach grating couplers through straights and euler bends, and two probe pads
joined by a metal wire; 14 layout instances per unit, all named u{k}_{name} by property, whole units
only (so a chip of "10k" has 10,010 instances). The schematic (recursive netlist JSON, one circuit
"chip") lists the six functional instances of each unit with placements: the gratings, the MMI and
the pads. Its optical links are route bundles and its pad link a net, so the LVS run traces every
schematic net through the layout-only straights, bends and wires, and the pads' unused sides are
explained by their pin group.

The cut layout leaves out one routing instance in every 25th unit (cycling through the input
straight, the two output straights and the wire), which cuts 1% of the schematic's four nets per
unit. Each cut gives three errors: the net missing in the layout and two open ends (for the wire:
the two pads' open sides, one error per pad).

With --settings (settings=True) the cells of the gratings, the MMI and the pads also record the
settings they were made with (META('vantile:settings') in the context cell, as the layout library
writes it), the same values the schematic gives those instances, so that a run with check_settings
compares 6 instances per unit and finds nothing; the wire's ends take the pads' cross-section. Every
port records its cross-section and port type, so check_connections has every junction to compare.
"""

from __future__ import annotations

import json
import math
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import gdstk  # noqa: E402

from fixtures import components, gdstk_layout  # noqa: E402
from gen_layout import count_label, parse_count  # noqa: E402

OUT = HERE / "out"
UNIT_PITCH = (300_000, 200_000)  # dbu; one unit spans about 270 x 160 um
DBU_UM = 0.001
UNIT_SIZE = 14
CUT_EVERY = 25                   # one route of every 25th unit: 1 of 100 schematic nets
CUT_CYCLE = ("s_up", "s_in", "s_dn", "m_wire")
ERRORS_PER_CUT = 3
SOURCES = [Path(__file__), HERE.parent / "tests/fixtures/components.py", HERE.parent / "tests/fixtures/vantile_meta.py",
           HERE.parent / "tests/fixtures/gdstk_layout.py", HERE.parent / "tests/fixtures/metadata_text.py"]

SCHEMATIC_INSTANCES = {
    "gc_in": ("grating_coupler_elliptical", {"wavelength": 1.55, "polarization": "te"}),
    "mmi": ("mmi1x2", {"length_taper": 10.0, "length_mmi": 5.5, "gap_mmi": 1.25}),
    "gc_up": ("grating_coupler_elliptical", {"wavelength": 1.55, "polarization": "te"}),
    "gc_dn": ("grating_coupler_elliptical", {"wavelength": 1.55, "polarization": "te"}),
    "pad_1": ("pad", {"size": [100.0, 100.0]}),
    "pad_2": ("pad", {"size": [100.0, 100.0]}),
}
OPTICAL_LINKS = [("gc_in,o1", "mmi,o1"), ("mmi,o2", "gc_up,o1"), ("mmi,o3", "gc_dn,o1")]
ELECTRICAL_NETS = [("pad_1,e3", "pad_2,e1")]


def units(n: int) -> int:
    return max(1, math.ceil(n / UNIT_SIZE))


def instance_count(n: int) -> int:
    """Layout instances of the chip generated for n (whole units)."""
    return units(n) * UNIT_SIZE


def cut_of(k: int) -> str | None:
    """The routing instance that unit k lacks in the cut layout, if any."""
    if k % CUT_EVERY != CUT_EVERY // 2:
        return None
    return CUT_CYCLE[(k // CUT_EVERY) % len(CUT_CYCLE)]


def cut_count(n: int) -> int:
    return sum(1 for k in range(units(n)) if cut_of(k))


def expected_cut_errors(n: int) -> int:
    return ERRORS_PER_CUT * cut_count(n)


def unit_origins(n: int):
    count = units(n)
    columns = max(1, math.ceil(math.sqrt(count * UNIT_PITCH[1] / UNIT_PITCH[0])))
    for k in range(count):
        yield k, (k % columns) * UNIT_PITCH[0], (k // columns) * UNIT_PITCH[1]


# One schematic instance of each component whose cell records settings (the unit's other gratings
# and pad place the same cells).
SETTINGS_FROM = ("gc_in", "mmi", "pad_1")


def record_settings(cells: dict, unit) -> None:
    """Gives each cell placed as a schematic instance the settings the schematic gives it, and the
    wire the pads' cross-section at its ends (a 10 um wire port on a 100 um pad side is a width
    mismatch), so that every check finds the chip clean."""
    by_instance = {name: cell for name, cell, *_ in unit}
    for instance in SETTINGS_FROM:
        cells[by_instance[instance]].settings = dict(SCHEMATIC_INSTANCES[instance][1])
    wire = cells[by_instance["m_wire"]]
    for port in wire.ports:
        port.cross_section = "xs_pad"
    wire.cross_sections = dict(components.XS_PAD)


def layout(n: int, cut: bool, settings: bool = False) -> gdstk.Library:
    cells, unit = components.splitter_unit()
    if settings:
        record_settings(cells, unit)
    gcells = {name: gdstk_layout.cell(c, DBU_UM) for name, c in cells.items()}
    refs = []
    for k, ux, uy in unit_origins(n):
        missing = cut_of(k) if cut else None
        for name, cell, x, y, rotation, mirror in unit:
            if name != missing:
                refs.append(gdstk_layout.reference(gcells[cell], (ux + x) * DBU_UM, (uy + y) * DBU_UM,
                                                   rotation, mirror, f"u{k}_{name}"))
    top = gdstk.Cell("chip")
    top.add(*refs)
    metadata = {name: c.entries() for name, c in cells.items()}
    return gdstk_layout.vantile_library([*gcells.values(), top], metadata, unit=1e-6, precision=1e-9)


def schematic(n: int) -> dict:
    _, unit = components.splitter_unit()
    position = {name: (x * DBU_UM, y * DBU_UM, rotation, mirror) for name, _, x, y, rotation, mirror in unit}
    instances, placements, routes, nets = {}, {}, {}, []
    for k, ux, uy in unit_origins(n):
        p = f"u{k}_"
        for name, (component, settings) in SCHEMATIC_INSTANCES.items():
            instances[p + name] = {"component": component, "settings": settings}
            x, y, rotation, mirror = position[name]
            placements[p + name] = {"x": ux * DBU_UM + x, "y": uy * DBU_UM + y, "rotation": rotation,
                                    "mirror": mirror}
        routes[f"optical_{k}"] = {"links": {p + a: p + b for a, b in OPTICAL_LINKS},
                                  "routing_strategy": "route_bundle", "settings": {"cross_section": "xs_sc"}}
        nets += [{"p1": p + a, "p2": p + b} for a, b in ELECTRICAL_NETS]
    chip = {"instances": instances, "routes": routes, "nets": nets, "ports": {}, "placements": placements}
    return {"chip": chip}


def paths(n: int, out_dir: Path = OUT, settings: bool = False) -> dict[str, Path]:
    label = count_label(n) + ("_settings" if settings else "")
    return {"layout": out_dir / f"chip_{label}.gds", "cut": out_dir / f"chip_{label}_cut.gds",
            "schematic": out_dir / f"chip_{label}.json"}


def generate(n: int, out_dir: Path = OUT, settings: bool = False) -> dict[str, Path]:
    """The three files of a chip of n instances, written when missing or older than the generator;
    with `settings`, the chip whose cells record their settings."""
    files = paths(n, out_dir, settings)
    newest = max(p.stat().st_mtime for p in SOURCES)
    if all(p.exists() and p.stat().st_mtime >= newest for p in files.values()):
        return files
    out_dir.mkdir(parents=True, exist_ok=True)
    start = time.perf_counter()
    for key, cut in (("layout", False), ("cut", True)):
        tmp = files[key].with_suffix(".tmp")
        gdstk_layout.write(layout(n, cut, settings), tmp)
        tmp.replace(files[key])
    tmp = files["schematic"].with_suffix(".tmp")
    tmp.write_text(json.dumps(schematic(n), separators=(",", ":")))
    tmp.replace(files["schematic"])
    print(f"generated {files['layout'].stem}: {instance_count(n)} instances, "
          f"{files['layout'].stat().st_size / 1e6:.1f} MB layout, "
          f"{files['schematic'].stat().st_size / 1e6:.1f} MB schematic, {cut_count(n)} cuts, "
          f"in {time.perf_counter() - start:.1f} s", file=sys.stderr)
    return files


def layout_path(n: int) -> Path:
    return generate(n)["layout"]


def settings_layout_path(n: int) -> Path:
    return generate(n, settings=True)["layout"]


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    for path in generate(parse_count(argv[1]), settings="--settings" in argv[2:]).values():
        print(path)


if __name__ == "__main__":
    main(sys.argv)
