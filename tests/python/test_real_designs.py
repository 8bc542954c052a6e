"""Real designs as the plexmold framework and the vantile layout library write them: clean ones
pass with default settings, and the ones with a fault made on the layout side report that fault
and nothing else."""

from pathlib import Path

import klayout.db as db
import pytest
import yaml

import kavro
from fixtures.corpus_variants import CLEAN_DESIGNS

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"


def lvs(layout, schematic, **settings):
    loaded = kavro.load_schematics([str(CORPUS / schematic)])
    return yaml.safe_load(kavro.lvs(str(CORPUS / f"{layout}.gds"), loaded, **settings))


@pytest.mark.parametrize("layout, schematic", CLEAN_DESIGNS)
def test_clean_designs_pass(work, layout, schematic):
    report = lvs(layout, schematic)
    errors = {key: value for key, value in report.items() if key.endswith("_errors")}
    assert (report["ok"], report["error_count"], errors) == (True, 0, {})
    loaded = kavro.load_schematics([str(CORPUS / schematic)])
    assert kavro.lvs_ok(str(CORPUS / f"{layout}.gds"), loaded) is True


def test_a_removed_route_is_one_missing_instance_two_nets_and_two_opens(work):
    # The cut route's ends are connected in the schematic: their opens stay errors.
    assert lvs("m_mzi_open", "p_mzi.pic.yml") == {
        "ok": False,
        "error_count": 5,
        "instance_errors": [{"error_type": "missing_in_layout", "name": "sxt", "component": "straight"}],
        "net_errors": [
            {"error_type": "missing_in_layout", "ports": ["b2,o1", "sxt,o1"]},
            {"error_type": "missing_in_layout", "ports": ["b3,o2", "sxt,o2"]},
        ],
        "open_errors": [{"instance_ports": ["b2,o1"]}, {"instance_ports": ["b3,o2"]}],
    }


def test_a_metal_box_bridging_two_routes_is_seen_only_by_short_detection(work):
    report = lvs("m_pads_short", "p_pads_electrical.pic.yml", short_layers=[(49, 0)])
    assert (report["ok"], len(report["short_errors"])) == (False, 2)
    assert "open_errors" not in report
    # The box has no ports: port matching alone finds the layout as clean as the schematic.
    assert lvs("m_pads_short", "p_pads_electrical.pic.yml")["ok"] is True


RING_DOUBLE = """\
chip:
  instances:
    rd:
      component: ring_double
  placements:
    rd: {{x: 100, y: 0, rotation: {rotation}, mirror: {mirror}}}
ring_double:
  instances:
    cb: {{component: coupler_ring}}
    ct: {{component: coupler_ring}}
    sl: {{component: straight}}
    sr: {{component: straight}}
  placements:
    cb: {{x: 0, y: 0}}
    ct: {{x: -0.01, y: 21.41, rotation: 180}}
    sl: {{x: -10.01, y: 10.7, rotation: 90}}
    sr: {{x: 10, y: 10.71, rotation: 270}}
  ports:
    o1: cb,o1
    o2: cb,o4
    o3: ct,o4
    o4: ct,o1
  nets:
  - p1: cb,o2
    p2: sl,o1
  - p1: sl,o2
    p2: ct,o3
  - p1: ct,o2
    p2: sr,o1
  - p1: sr,o2
    p2: cb,o3
"""


@pytest.mark.parametrize("rotation, mirror", [(0, False), (90, False), (30, False), (0, True), (45, True)])
def test_a_stock_ring_placed_unnamed_at_any_angle_inside_a_chip(work, rotation, mirror):
    """The library's ring_double, whose four children are unnamed, placed unnamed in a chip: both
    levels are paired by their own placements, through any rotation and mirror."""
    layout = db.Layout()
    layout.read(str(CORPUS / "components" / "ring_double.gds"))
    ring = next(cell for cell in layout.each_cell() if cell.name.startswith("ring_double"))
    chip = layout.create_cell("chip")
    chip.insert(db.DCellInstArray(ring.cell_index(), db.DCplxTrans(1, rotation, mirror, 100, 0)))
    layout.write(str(work / "chip.gds"))
    (work / "chip.rec.pic.yml").write_text(RING_DOUBLE.format(rotation=rotation, mirror=str(mirror).lower()))

    report = yaml.safe_load(kavro.lvs(str(work / "chip.gds"), kavro.load_schematics([str(work / "chip.rec.pic.yml")])))
    # The ring's outer ports lead nowhere on either side.
    assert report == {"ok": True, "error_count": 0, "unconnected_in_schematic": [
        {"instance_ports": [port]} for port in ["rd~cb,o1", "rd~cb,o4", "rd~ct,o1", "rd~ct,o4"]]}
    # The two straights placed the other way round in the schematic: pairing goes by position, so
    # the layout's left straight is compared as sr and the nets on both sides no longer agree.
    swapped = RING_DOUBLE.format(rotation=rotation, mirror=str(mirror).lower())
    swapped = swapped.replace("sl: {x: -10.01, y: 10.7, rotation: 90}", "sl: {x: 10, y: 10.71, rotation: 270}", 1)
    swapped = swapped.replace("sr: {x: 10, y: 10.71, rotation: 270}", "sr: {x: -10.01, y: 10.7, rotation: 90}", 1)
    (work / "chip.rec.pic.yml").write_text(swapped)
    report = yaml.safe_load(kavro.lvs(str(work / "chip.gds"), kavro.load_schematics([str(work / "chip.rec.pic.yml")])))
    assert {e["error_type"] for e in report["net_errors"]} == {"missing_in_layout", "missing_in_schematic"}
    assert "instance_errors" not in report
