"""Netlist benchmarks: kavro.load_schematics, kavro.convert and kavro.simplify against Python's own
readers (yaml.load with the libyaml CSafeLoader, json.loads) on the same schematic text.

    .venv/bin/python bench/run.py --section load_schematics --section convert --section simplify

The schematic (bench/out/schematic_{N}.pic.yml and its JSON twin schematic_{N}.json) is the netlist
of the benchmark layout's splitter units: N instances with settings and placements, and about as
many nets. Most units are written out in the top circuit "chip"; every tenth unit is an instance
of the sub-circuit "splitter" (its MMI, bends, straights and pads) wired to three grating couplers
through the sub-circuit's ports, so converting flattens a real hierarchy.

Targets: each kavro operation, reading its input text and writing its result text, takes less
time than the Python reader of the same format (yaml.load with CSafeLoader for .pic.yml files,
json.loads for JSON text) needs merely to parse that text. Peak memory is shown for
information next to the readers'. Measurements use bench/run.py's fresh-process harness.
"""

from __future__ import annotations

import json
import math
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import yaml  # noqa: E402

import gen_layout  # noqa: E402
from harness import Measure, Result, Section  # noqa: E402

OUT = HERE / "out"
NETLIST_SIZES = "10k,100k"  # the yaml.load reference alone takes tens of seconds at 100k
UNIT_PITCH = (300.0, 200.0)  # um, as the benchmark layout places its units

# The splitter unit in schematic terms: (instance, component, settings, x, y, rotation, mirror).
UNIT = [
    ("gc_in", "grating_coupler_elliptical", {"wavelength": 1.55, "polarization": "te"}, -30.0, 0.0, 0, False),
    ("s_in", "straight", {"length": 20.0, "cross_section": "xs_sc"}, -30.0, 0.0, 0, False),
    ("mmi", "mmi1x2", {"length_taper": 10.0, "length_mmi": 5.5, "gap_mmi": 1.25}, 0.0, 0.0, 0, False),
    ("b_up_1", "bend_euler", {"radius": 10.0, "cross_section": "xs_sc"}, 15.5, 0.625, 0, False),
    ("b_up_2", "bend_euler", {"radius": 10.0, "cross_section": "xs_sc"}, 25.5, 10.625, 90, True),
    ("s_up", "straight", {"length": 10.0, "cross_section": "xs_sc"}, 35.5, 20.625, 0, False),
    ("gc_up", "grating_coupler_elliptical", {"wavelength": 1.55, "polarization": "te"}, 45.5, 20.625, 180, False),
    ("b_dn_1", "bend_euler", {"radius": 10.0, "cross_section": "xs_sc"}, 15.5, -0.625, 0, True),
    ("b_dn_2", "bend_euler", {"radius": 10.0, "cross_section": "xs_sc"}, 25.5, -10.625, 270, False),
    ("s_dn", "straight", {"length": 10.0, "cross_section": "xs_sc"}, 35.5, -20.625, 0, False),
    ("gc_dn", "grating_coupler_elliptical", {"wavelength": 1.55, "polarization": "te"}, 45.5, -20.625, 180, False),
    ("pad_1", "pad", {"size": [100.0, 100.0]}, 0.0, 80.0, 0, False),
    ("m_wire", "wire", {"length": 60.0, "cross_section": "xs_m1"}, 50.0, 80.0, 0, False),
    ("pad_2", "pad", {"size": [100.0, 100.0]}, 160.0, 80.0, 0, False),
]
NETS = [
    ("gc_in,o1", "s_in,o1"), ("s_in,o2", "mmi,o1"),
    ("mmi,o2", "b_up_1,o1"), ("b_up_1,o2", "b_up_2,o1"), ("b_up_2,o2", "s_up,o1"), ("s_up,o2", "gc_up,o1"),
    ("mmi,o3", "b_dn_1,o1"), ("b_dn_1,o2", "b_dn_2,o1"), ("b_dn_2,o2", "s_dn,o1"), ("s_dn,o2", "gc_dn,o1"),
    ("pad_1,e3", "m_wire,e1"), ("m_wire,e2", "pad_2,e1"),
]
GRATINGS = {"gc_in": "in", "gc_up": "up", "gc_dn": "dn"}  # grating -> the splitter port it meets


def instance(component, settings):
    return {"component": component, "settings": settings}


def splitter_circuit():
    """The unit without its gratings; each grating's neighbour port becomes a circuit port."""
    inner = {name: instance(c, s) for name, c, s, *_ in UNIT if name not in GRATINGS}
    connections, ports = {}, {}
    for a, b in NETS:
        ga, gb = a.split(",")[0], b.split(",")[0]
        if ga in GRATINGS:
            ports[GRATINGS[ga]] = b
        elif gb in GRATINGS:
            ports[GRATINGS[gb]] = a
        else:
            connections[a] = b
    ports["e1"] = "pad_1,e1"
    ports["e2"] = "pad_2,e3"
    return {"instances": inner, "connections": connections, "ports": ports}


def schematic(n: int) -> dict:
    """The recursive netlist of n instances (counted flat): {"chip": ..., "splitter": ...}."""
    units = math.ceil(n / len(UNIT))
    columns = max(1, math.ceil(math.sqrt(units * UNIT_PITCH[1] / UNIT_PITCH[0])))
    instances, placements, connections, routes, nets = {}, {}, {}, {}, []
    ports = {}
    count = 0
    for k in range(units):
        ux, uy = (k % columns) * UNIT_PITCH[0], (k // columns) * UNIT_PITCH[1]
        prefix = f"u{k}_"
        if k % 10 == 0 and n - count >= len(UNIT):
            # a hierarchical unit: three gratings around one splitter instance
            for name, component, settings, x, y, rotation, mirror in UNIT:
                if name in GRATINGS:
                    instances[prefix + name] = instance(component, settings)
                    placements[prefix + name] = {"x": ux + x, "y": uy + y, "rotation": rotation, "mirror": mirror}
                    connections[f"{prefix}{name},o1"] = f"u{k},{GRATINGS[name]}"
            instances[f"u{k}"] = instance("splitter", {})
            placements[f"u{k}"] = {"x": ux, "y": uy, "rotation": 0, "mirror": False}
            count += len(UNIT)
            continue
        present = set()
        for name, component, settings, x, y, rotation, mirror in UNIT:
            if count == n:
                break
            instances[prefix + name] = instance(component, settings)
            placements[prefix + name] = {"x": ux + x, "y": uy + y, "rotation": rotation, "mirror": mirror}
            present.add(name)
            count += 1
        # optical links as a route bundle per unit, electrical ones as nets, the input as a connection
        links = {}
        for a, b in NETS:
            if a.split(",")[0] not in present or b.split(",")[0] not in present:
                continue
            if a.startswith("gc_in"):
                connections[prefix + a] = prefix + b
            elif a.startswith(("pad", "m_wire")):
                nets.append({"p1": prefix + a, "p2": prefix + b})
            else:
                links[prefix + a] = prefix + b
        if links:
            routes[f"optical_{k}"] = {"links": links, "routing_strategy": "route_bundle",
                                      "settings": {"cross_section": "xs_sc", "separation": 5.0}}
        if k == 0:
            ports["o1"] = f"{prefix}gc_in,o1"
    chip = {"instances": instances, "connections": connections, "routes": routes, "nets": nets,
            "ports": ports, "placements": placements}
    return {"chip": chip, "splitter": splitter_circuit()}


SOURCES = [Path(__file__)]


def schematic_paths(n: int, out_dir: Path = OUT) -> tuple[Path, Path]:
    """(.pic.yml, .json) of n instances, generated when missing or older than this generator."""
    label = gen_layout.count_label(n)
    yml, js = out_dir / f"schematic_{label}.pic.yml", out_dir / f"schematic_{label}.json"
    newest = max(p.stat().st_mtime for p in SOURCES)
    if not all(p.exists() and p.stat().st_mtime >= newest for p in (yml, js)):
        out_dir.mkdir(parents=True, exist_ok=True)
        start = time.perf_counter()
        data = schematic(n)
        js.write_text(json.dumps(data, indent=2))
        yml.write_text(yaml.dump(data, Dumper=yaml.CSafeDumper, sort_keys=False, default_flow_style=False, width=1000))
        print(f"generated {yml.name} ({yml.stat().st_size / 1e6:.1f} MB) and {js.name} "
              f"({js.stat().st_size / 1e6:.1f} MB) in {time.perf_counter() - start:.1f} s", file=sys.stderr)
    return yml, js


def yaml_input(n: int) -> Path:
    return schematic_paths(n)[0]


def json_input(n: int) -> Path:
    return schematic_paths(n)[1]


# The references parse the same schematic, read into memory before the clock starts; `path` is the
# section's input, the twin is found by its suffix.
YAML_TEXT = ("import yaml; text = open(path.removesuffix('.json') + '.pic.yml' if path.endswith('.json') "
             "else path).read()")
JSON_TEXT = "import json; text = open(path.removesuffix('.pic.yml') + '.json' if path.endswith('.pic.yml') else path).read()"
REFERENCES = [
    Measure("yaml.load CSafeLoader", YAML_TEXT, "yaml.load(text, Loader=yaml.CSafeLoader)", "reference"),
    Measure("json.loads", JSON_TEXT, "json.loads(text)", "reference"),
]
KAVRO_JSON = "import kavro; text = open(path).read()"
REMOVE = "['straight', 'bend_euler']"


def faster_than(reference: str):
    """Target of a section: each kavro operation, reading its input and writing its result, takes
    less time than the Python reader of the same input format needs merely to parse that text.
    The other reader is shown for information."""

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        lines = []
        references = [m.label for m in measures if m.role == "reference" and results[m.label].seconds]
        for m in measures:
            if m.role != "subject":
                continue
            mine = results[m.label]
            if mine.seconds is None or reference not in references:
                lines.append(f"targets: {m.label} or {reference} did not run")
                continue
            ratios = ", ".join(f"{mine.seconds / results[r].seconds:.2f}x {r}" for r in references)
            met = mine.seconds < results[reference].seconds
            lines.append(f"{m.label}: time {ratios}; target < 1x {reference}: {'met' if met else 'MISSED'}")
        return lines

    return check


def within(reference: str, max_time_ratio: float, max_memory_ratio: float):
    """Target of a loading section: the subject's time against `reference` (the other reader shown
    for information), and its peak memory against the size of the input file."""

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        lines = []
        for m in measures:
            if m.role != "subject":
                continue
            mine, theirs = results[m.label], results.get(reference)
            if mine.seconds is None or theirs is None or not theirs.seconds:
                lines.append(f"targets: {m.label} or {reference} did not run")
                continue
            ratio = mine.seconds / theirs.seconds
            lines.append(f"{m.label}: time {ratio:.2f}x {reference}; target <= {max_time_ratio}x: "
                         f"{'met' if ratio <= max_time_ratio else 'MISSED'}")
            mem_ratio = mine.peak_mb / (path.stat().st_size / 2**20)
            lines.append(f"{m.label}: memory {mem_ratio:.2f}x the file size; target <= {max_memory_ratio}x: "
                         f"{'met' if mem_ratio <= max_memory_ratio else 'MISSED'}")
        return lines

    return check


SECTIONS = [
    Section(
        name="load_schematics",
        title="Schematic loading: kavro.load_schematics (.pic.yml file to compact JSON) against the Python readers",
        input_for=yaml_input,
        measures=[
            Measure("kavro.load_schematics", "import kavro", "kavro.load_schematics([path])", "subject"),
            *REFERENCES,
        ],
        targets=within("json.loads", max_time_ratio=0.5, max_memory_ratio=3.0),
        sizes=NETLIST_SIZES,
    ),
    Section(
        name="convert",
        title="Netlist conversion: kavro.convert (JSON text, flattened, to kavro JSON) against the Python readers",
        input_for=json_input,
        measures=[
            Measure("kavro.convert", KAVRO_JSON, "kavro.convert(text)", "subject"),
            Measure("kavro.convert yaml", KAVRO_JSON, "kavro.convert(text, 'yaml')"),
            *REFERENCES,
        ],
        targets=faster_than("json.loads"),
        sizes=NETLIST_SIZES,
    ),
    Section(
        name="simplify",
        title="Simplification: kavro.simplify (JSON text, straights and bends removed) against the Python readers",
        input_for=json_input,
        measures=[
            Measure("kavro.simplify keep", KAVRO_JSON, f"kavro.simplify(text, {REMOVE})", "subject"),
            Measure("kavro.simplify kavro", KAVRO_JSON, f"kavro.simplify(text, {REMOVE}, output_format='kavro')",
                    "subject"),
            Measure("kavro.simplify pm flat", KAVRO_JSON,
                    f"kavro.simplify(text, {REMOVE}, output_format='pm', flatten=True)", "subject"),
            *REFERENCES,
        ],
        targets=faster_than("json.loads"),
        sizes=NETLIST_SIZES,
    ),
]
