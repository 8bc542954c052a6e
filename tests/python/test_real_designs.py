"""Real designs as the plexmold framework and the vantile layout library write them: clean ones
pass with default settings, and the ones with a fault made on the layout side report that fault
and nothing else."""

from pathlib import Path

import pytest
import yaml

import kavro

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"


def lvs(layout, schematic, **settings):
    loaded = kavro.load_schematics([str(CORPUS / schematic)])
    return yaml.safe_load(kavro.lvs(str(CORPUS / f"{layout}.gds"), loaded, **settings))


@pytest.mark.parametrize("layout, schematic", [
    ("s_pads", "s_pads.pic.yml"),
    ("p_pads_electrical", "p_pads_electrical.pic.yml"),
    ("r_hier_min", "r_hier_min.rec.pic.yml"),
    ("r_hier_min", "r_hier_min.pic.yml"),
    ("r_allangle_min", "r_allangle_min.pic.yml"),
    ("p_array", "p_array.pic.yml"),
    ("s_netlist_yaml", "s_netlist_yaml.pic.yml"),
    ("p_mzi", "p_mzi.pic.yml"),
    ("p_ring_single", "p_ring_single.pic.yml"),
    ("p_two_mzis", "p_two_mzis.pic.yml"),
    ("p_two_mzis", "p_two_mzis.rec.pic.yml"),
])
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
