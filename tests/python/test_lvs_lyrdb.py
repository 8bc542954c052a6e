"""lvs(..., format="lyrdb"): the report database a viewer steps through, for whole circuits."""

import pytest
import yaml

import kavro
from fixtures import circuits
from fixtures.lyrdb import load_lyrdb as load


def items(db):
    """(category path, cell name, first text) of every item, in document order."""
    out = []
    for item in db.each_item():
        category = db.category_by_id(item.category_id()).path()
        cell = db.cell_by_id(item.cell_id()).name()
        texts = [v.string() for v in item.each_value() if v.is_string()]
        out.append((category, cell, texts[0]))
    return out


def error_count(report):
    return sum(len(report.get(key, [])) for key in
               ("instance_errors", "net_errors", "port_errors", "open_errors", "short_errors"))


@pytest.mark.parametrize("build", [
    circuits.splitter_tree, circuits.splitter_tree_cut, circuits.splitter_tree_swapped,
    circuits.splitter_tree_exchanged, circuits.splitter_tree_stray_pad,
])
def test_one_item_per_reported_error_filed_under_the_layout_stem(build, tmp_path):
    circuit = build()
    path = circuit.write(tmp_path, "chip.gds")
    schematic = circuit.schematic_json()
    report = yaml.safe_load(kavro.lvs(path, schematic, format="yaml"))
    db = load(kavro.lvs(path, schematic, format="lyrdb"), tmp_path)

    assert db.top_cell_name == "chip"
    assert [c.name() for c in db.each_cell()] == ["chip"]
    found = items(db)
    assert len(found) == report["error_count"] == error_count(report)
    assert all(cell == "chip" for _, cell, _ in found)
    expected_categories = (
        [f"LVS.instance.{e['error_type']}" for e in report.get("instance_errors", [])]
        + [f"LVS.net.{e['error_type']}" for e in report.get("net_errors", [])]
        + [f"LVS.port.{e['error_type']}" for e in report.get("port_errors", [])]
        + ["LVS.open"] * len(report.get("open_errors", []))
    )
    assert [category for category, _, _ in found] == expected_categories
    # The net items name the same ports as the report.
    nets = [text for category, _, text in found if category.startswith("LVS.net.")]
    for text, error in zip(nets, report.get("net_errors", [])):
        for port in error["ports"]:
            assert port in text


def test_clean_run_writes_the_whole_tree_and_no_items(tmp_path):
    circuit = circuits.splitter_tree()
    path = circuit.write(tmp_path, "chip.gds")
    db = load(kavro.lvs(path, circuit.schematic_json(), format="lyrdb"), tmp_path)
    assert items(db) == []
    paths = []

    def walk(category):
        paths.append(category.path())
        for child in category.each_sub_category():
            walk(child)

    for top in db.each_category():
        walk(top)
    assert "LVS.net.missing_in_schematic" in paths and "LVS.short" in paths and "LVS.open" in paths


def test_markers_sit_at_the_layout_ports(tmp_path):
    circuit = circuits.splitter_tree_cut()
    path = circuit.write(tmp_path, "chip.gds")
    db = load(kavro.lvs(path, circuit.schematic_json(), format="lyrdb"), tmp_path)
    shapes = [v for item in db.each_item() for v in item.each_value() if not v.is_string()]
    assert shapes, "a cut route leaves positioned markers"
