"""Geometric shorts and geometry-derived equivalent ports on whole circuits, through kavro.lvs.

Pads are 100 um squares of metal M1 (41, 0) centred on their origin with a port on each edge
(tests/fixtures/components.pad); wires are M1 bars. Coordinates are nanometres.
"""

import json
from dataclasses import replace

import pytest

import kavro
from fixtures import LayoutBuilder, Port, box, components

M1 = components.M1
VIA = (42, 0)
PAD = components.pad(100_000)
PAD_NO_PINS = replace(PAD, pins=[])
WIRE = components.wire(100_000)


@pytest.fixture(autouse=True)
def no_config_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def narrow_wire(overlap: int):
    """A 0.5 um wide M1 wire whose metal reaches `overlap` nm behind its port e1."""
    return components.Component(f"wire_narrow_O{overlap}",
                                [Port("e1", 0, 0, 180, "electrical"), Port("e2", 20_000, 0, 0, "electrical")],
                                polygons=[box(*M1, -overlap, -250, 20_000, 250)])


def write(tmp_path, parts, placements, extra_cells=()):
    """parts: components; placements: (name, cell name, x, y); extra_cells: (name, polygons)."""
    b = LayoutBuilder()
    for part in parts:
        b.add(part)
    for name, polygons in extra_cells:
        b.cell(name, polygons)
    b.cell("top")
    for name, cell, x, y in placements:
        b.place("top", cell, x, y, name=name)
    return str(b.write(tmp_path / "chip.gds"))


def schematic(instances, nets=()):
    circuit = {"instances": {name: {"component": component, "settings": {}} for name, component in instances.items()}}
    if nets:
        circuit["nets"] = [{"p1": a, "p2": b} for a, b in nets]
    return json.dumps({"top": circuit})


def lvs(path, text, **kwargs):
    return json.loads(kavro.lvs(path, text, format="json", **kwargs))


def ring_area(ring):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:]))) / 2


def test_pads_shorted_by_overlapping_metal(tmp_path):
    # B's left 10 um overlap A's right 10 um.
    path = write(tmp_path, [PAD], [("A", PAD.name, 0, 0), ("B", PAD.name, 90_000, 0)])
    text = schematic({"A": "pad", "B": "pad"})
    report = lvs(path, text, short_layers=[M1])
    assert report["ok"] is False
    [short] = report["short_errors"]
    assert {short["chain1"], short["chain2"]} == {"A", "B"}
    assert "through_chains" not in short
    [ring] = short["overlap_polygons"]
    assert ring[0] == ring[-1]
    assert ring_area(ring) == pytest.approx(1000.0)
    assert {x for x, _ in ring} == {40.0, 50.0}
    # Without short layers nothing is looked at; a layer without polygons finds nothing.
    assert "short_errors" not in lvs(path, text)
    assert "short_errors" not in lvs(path, text, short_layers=[(7, 0)])


def test_short_through_a_via_stack(tmp_path):
    # Pads 300 um apart; a via bar (no ports, not in the schematic) touches both pads' metal.
    via = [(*VIA, [(40_000, -5_000), (260_000, -5_000), (260_000, 5_000), (40_000, 5_000)])]
    path = write(tmp_path, [PAD], [("A", PAD.name, 0, 0), ("B", PAD.name, 300_000, 0), ("v1", "via_bar", 0, 0)],
                 extra_cells=[("via_bar", via)])
    text = schematic({"A": "pad", "B": "pad"})
    report = lvs(path, text, connected_layers=[(M1, VIA)])
    [short] = report["short_errors"]
    assert {short["chain1"], short["chain2"]} == {"A", "B"}
    assert short["through_chains"] == ["v1"]
    assert len(short["overlap_polygons"]) == 2
    assert sorted(ring_area(r) for r in short["overlap_polygons"]) == pytest.approx([100.0, 100.0])
    # The same via on a layer that is not connected to the metal: no short.
    assert "short_errors" not in lvs(path, text, connected_layers=[(M1, (43, 0))])


def test_route_crossing_a_pad(tmp_path):
    # X,e3 at (50, 0) um meets the wire's e1; the 100 um wire runs across pad Y (150..250 um).
    long_wire = components.wire(300_000)
    path = write(tmp_path, [PAD, long_wire],
                 [("X", PAD.name, 0, 0), ("w", long_wire.name, 50_000, 0), ("Y", PAD.name, 200_000, 0)])
    report = lvs(path, schematic({"X": "pad", "Y": "pad"}), short_layers=[M1])
    [short] = report["short_errors"]
    assert {short["chain1"], short["chain2"]} == {"X,e3 -> ...", "Y"}
    [ring] = short["overlap_polygons"]
    assert ring_area(ring) == pytest.approx(100.0 * 10.0)


def test_overlap_on_a_port_is_no_short(tmp_path):
    # A narrow wire attached at X,e3 whose metal reaches 50 nm back into the pad: the overlap's
    # vertex mean lies within 0.1 um of the port, so it is the junction of route and pad.
    wire = narrow_wire(50)
    path = write(tmp_path, [PAD, wire], [("X", PAD.name, 0, 0), ("w", wire.name, 50_000, 0)])
    report = lvs(path, schematic({"X": "pad"}), short_layers=[M1])
    assert "short_errors" not in report
    assert report["open_errors"] == [{"instance_ports": ["w,e2"]}]


def test_equivalent_ports_from_geometry(tmp_path):
    # Layout: P,e3 - wire - Q,e1. Schematic: P,e1 - Q,e1. The pad has no pins, so only its
    # geometry can say that e1 and e3 are one conductor.
    path = write(tmp_path, [PAD_NO_PINS, WIRE],
                 [("P", PAD.name, 0, 0), ("w", WIRE.name, 50_000, 0), ("Q", PAD.name, 200_000, 0)])
    text = schematic({"P": "pad", "Q": "pad"}, nets=[("P,e1", "Q,e1")])
    plain = lvs(path, text, short_layers=[M1])
    assert plain["net_errors"][0]["ports"] == ["P,e1", "Q,e1"]
    # The derived group is the pad's four ports: the run reads exactly as with that group given.
    given = lvs(path, text, short_layers=[M1], equivalent_ports={"pad": ["e1", "e2", "e3", "e4"]})
    derived = lvs(path, text, short_layers=[M1], equivalent_ports="auto")
    assert derived == given
    assert derived != plain
    assert "short_errors" not in derived
    assert "open_errors" not in derived
    # "auto" without short or connected layers derives nothing.
    assert lvs(path, text, equivalent_ports="auto") == lvs(path, text)
