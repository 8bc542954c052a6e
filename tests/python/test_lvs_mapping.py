"""Pairing unnamed layout instances with schematic instances: at every level of a hierarchical
schematic (each sub-circuit by its own placements) and for unnamed arrays, on the real designs of
tests/data/corpus and on variants made from them."""

import json
from pathlib import Path

import klayout.db as kdb
import pytest
import yaml

import kavro
from fixtures import LayoutBuilder, Port
from fixtures import components as C

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"
CLEAN = "ok: true\nerror_count: 0\n"

pytestmark = pytest.mark.usefixtures("work")


def lvs(layout, schematic_path_or_text):
    text = schematic_path_or_text
    if isinstance(text, Path):
        text = kavro.load_schematics([str(text)])
    return kavro.lvs(str(layout), text)


@pytest.mark.parametrize("design, schematic", [
    ("r_hier_min", "r_hier_min.rec.pic.yml"),  # the sub-circuit instance is unnamed
    ("r_hier_min", "r_hier_min.pic.yml"),
    ("p_two_mzis", "p_two_mzis.rec.pic.yml"),
    ("p_two_mzis", "p_two_mzis.pic.yml"),
])
def test_real_hierarchical_designs_are_clean(design, schematic):
    assert lvs(CORPUS / f"{design}.gds", CORPUS / schematic) == CLEAN


def test_real_unnamed_array_meets_the_schematic_array():
    """p_array places an unnamed 3 x 1 array of pads; the schematic's array "pad" has no
    placement per element."""
    report = yaml.safe_load(lvs(CORPUS / "p_array.gds", CORPUS / "p_array.pic.yml"))
    assert "instance_errors" not in report
    assert "port_errors" not in report


def unnamed_children(tmp_path):
    """r_hier_min with the names of sub_pair's two straights removed, as the layout library writes
    them when the designer does not name them."""
    layout = kdb.Layout()
    layout.read(str(CORPUS / "r_hier_min.gds"))
    for inst in layout.cell("sub_pair").each_inst():
        inst.delete_property(0)
    options = kdb.SaveLayoutOptions()
    options.format = "GDS2"
    options.write_context_info = True
    path = tmp_path / "r_hier_unnamed.gds"
    layout.write(str(path), options)
    return path


def hier_schematic(**sub_pair_x):
    circuits = yaml.safe_load((CORPUS / "r_hier_min.rec.pic.yml").read_text())
    for name, x in sub_pair_x.items():
        circuits["sub_pair"]["placements"][name]["x"] = x
    return json.dumps(circuits)


def test_unnamed_instances_inside_an_unnamed_sub_circuit(tmp_path):
    assert lvs(unnamed_children(tmp_path), hier_schematic()) == CLEAN


def test_sub_circuit_placements_decide_which_instance_is_which(tmp_path):
    """With a and b placed the other way round in the sub-circuit, the straight at 0 is b and the
    one at 5 is a: the layout then joins b,o2 to a,o1 and exposes b,o1 and a,o2."""
    report = yaml.safe_load(lvs(unnamed_children(tmp_path), hier_schematic(a=5, b=0)))
    assert "instance_errors" not in report
    assert report["net_errors"] == [
        {"error_type": "missing_in_layout", "ports": ["sub_pair~a,o2", "sub_pair~b,o1"]},
        {"error_type": "missing_in_schematic", "ports": ["sub_pair~a,o1", "sub_pair~b,o2"]},
    ]
    assert [(e["name"], e["layout_port"]) for e in report["port_errors"]] == [("o1", "sub_pair~b,o1"),
                                                                            ("o2", "sub_pair~a,o2")]


def offset_pair_chip(path):
    """chip: an unnamed "pair" (two unnamed 10 um straights end to end) at x = 5 um, then an
    unnamed straight from 25 um; the chip's ports are the two outer ends."""
    b = LayoutBuilder()
    s = C.straight(10_000)
    b.add(s)
    b.component("pair", ports=[Port("o1", 0, 0, 180), Port("o2", 20_000, 0, 0)])
    b.place("pair", s.name, 0, 0)
    b.place("pair", s.name, 10_000, 0)
    b.component("chip", ports=[Port("o1", 5_000, 0, 180), Port("o2", 35_000, 0, 0)])
    b.place("chip", "pair", 5_000, 0)
    b.place("chip", s.name, 25_000, 0)
    return str(b.write(path))


def offset_pair_schematic(**top_placements):
    placements = {"p": {"x": 5, "y": 0}, "w": {"x": 25, "y": 0}}
    placements.update(top_placements)
    return json.dumps({
        "chip": {
            "instances": {"p": "pair", "w": "straight"},
            "placements": placements,
            "nets": [{"p1": "p,o2", "p2": "w,o1"}],
            "ports": {"o1": "p,o1", "o2": "w,o2"},
        },
        "pair": {
            "instances": {"a": "straight", "b": "straight"},
            "placements": {"a": {"x": 0, "y": 0}, "b": {"x": 10, "y": 0}},
            "nets": [{"p1": "a,o2", "p2": "b,o1"}],
            "ports": {"o1": "a,o1", "o2": "b,o2"},
        },
    })


def test_a_sub_circuit_is_matched_in_its_own_coordinates(tmp_path):
    """pair's straights sit at 5 and 15 um in the chip but at 0 and 10 um in pair: only pair's own
    placements, in pair's own coordinates, find them. The top's placements play no part there,
    even when they name an instance "a" at pair's local position."""
    path = offset_pair_chip(tmp_path / "chip.gds")
    assert lvs(path, offset_pair_schematic()) == CLEAN
    decoy = json.loads(offset_pair_schematic())
    decoy["chip"]["placements"]["a"] = {"x": 5, "y": 0}
    assert lvs(path, json.dumps(decoy)) == CLEAN


def test_sub_circuit_placed_elsewhere_in_the_top_is_left_unmatched(tmp_path):
    """The top's placement of p decides whether the unnamed pair is p: 2 um away it is not. pair's
    own contents are still paired inside pair, so the chip's port o1 lands on pair_5000_0~a."""
    report = yaml.safe_load(lvs(offset_pair_chip(tmp_path / "chip.gds"), offset_pair_schematic(p={"x": 7, "y": 0})))
    missing = {e["name"] for e in report["instance_errors"] if e["error_type"] == "missing_in_layout"}
    assert missing == {"p~a", "p~b"}
    assert [(e["name"], e["layout_port"]) for e in report["port_errors"]] == [("o1", "pair_5000_0~a,o1")]
