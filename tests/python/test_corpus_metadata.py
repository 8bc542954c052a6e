"""Metadata of real layouts, as the layout library writes it: ports in the library's own order, pins
given as quoted numbers, all-angle ports and cross-sections kept at the layout level."""

import json
import re
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures.lyrdb import load_lyrdb

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"
COMPONENTS = CORPUS / "components"
STOCK = json.loads((COMPONENTS / "ports.json").read_text())
# The library wrote these two without any port entries (their ports live in its memory only), so
# there is nothing in the file to list.
WITHOUT_PORT_METADATA = {"bend_euler_all_angle", "straight_all_angle"}


def component_name(cell):
    """The table's name for a cell: cut at "_plexmold", then before "_" and a capital letter."""
    return re.split(r"_plexmold|_(?=[A-Z])", cell, maxsplit=1)[0]


@pytest.mark.parametrize("name", sorted(set(STOCK) - WITHOUT_PORT_METADATA))
def test_stock_component_ports_in_the_librarys_order(name):
    table = json.loads(kavro.extract_ports(COMPONENTS / f"{name}.gds", "json"))
    assert table[component_name(STOCK[name]["top_cell"])] == STOCK[name]["ports"]


@pytest.mark.parametrize("name", sorted(WITHOUT_PORT_METADATA))
def test_components_written_without_ports_list_none(name):
    path = COMPONENTS / f"{name}.gds"
    assert b"vantile:ports:" not in path.read_bytes()
    assert component_name(STOCK[name]["top_cell"]) not in json.loads(kavro.extract_ports(path, "json"))


def test_ports_numbered_past_ten_keep_their_order():
    # p_array's "array" cell has ports 0..14; the file holds them in string order of their names
    # (ports:10 among the ones), which is not the library's order.
    gds = CORPUS / "p_array.gds"
    expected = [f"{port}_1_{column}" for column in (1, 2, 3) for port in ("e1", "e2", "e3", "e4", "pad")]
    in_file = [m.decode() for m in re.findall(rb"vantile:ports:\d+'\)=\{[^\0]*?'name'=>'(\w+_1_\d)'", gds.read_bytes())]
    assert sorted(in_file) == sorted(expected) and in_file != expected
    assert json.loads(kavro.extract_ports(gds, "json"))["array"] == expected


def lvs(name, schematic, **kwargs):
    return kavro.lvs(CORPUS / f"{name}.gds", kavro.load_schematics([CORPUS / schematic]), **kwargs)


def test_all_angle_design_is_clean(work):
    report = yaml.safe_load(lvs("r_allangle_min", "r_allangle_min.pic.yml"))
    assert report["ok"] is True
    assert report["error_count"] == 0
    netlist = yaml.safe_load(kavro.extract_netlist(CORPUS / "r_allangle_min.gds"))
    assert netlist["nets"] == [{"p1": "s,o2", "p2": "b,o1"}]
    assert netlist["ports"] == {"o1": "s,o1", "o2": "b,o2"}


@pytest.mark.parametrize("name", ["s_pads", "p_pads_electrical"])
def test_pads_whose_pins_join_their_sides_are_clean(work, name):
    # Each pad's pin lists its four sides and its centre as quoted numbers: one conductor, so the
    # sides left unrouted are no open ports.
    report = yaml.safe_load(lvs(name, f"{name}.pic.yml"))
    assert (report["ok"], report["error_count"]) == (True, 0)


def test_open_port_is_drawn_as_wide_as_its_cross_section(work, tmp_path):
    # The strip cross-section (0.5 um) is defined on a boundary of the context cell, not on the
    # bend's own reference.
    db = load_lyrdb(lvs("m_mzi_open", "p_mzi.pic.yml", format="lyrdb"), tmp_path)
    boxes = []
    for item in db.each_item():
        texts = [v.string() for v in item.each_value() if v.is_string()]
        if texts and "b2,o1" in texts[0] and db.category_by_id(item.category_id()).path() == "LVS.open":
            boxes += [v.box() for v in item.each_value() if v.is_box()]
    assert len(boxes) == 1
    assert sorted([boxes[0].width(), boxes[0].height()])[0] == pytest.approx(0.5)
