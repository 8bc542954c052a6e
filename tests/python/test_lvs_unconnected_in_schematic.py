"""Open layout ports whose schematic counterparts are unconnected too: no errors by default, listed
under unconnected_in_schematic (report) and LVS.unconnected_in_schematic (lyrdb); strict_opens,
--strict-opens and `strict-opens = true` make them errors again. Real designs from the corpus."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures.lyrdb import category_descriptions, load_lyrdb

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"
PACKAGE_PARENT = str(Path(kavro.__file__).resolve().parents[1])
ERROR_KEYS = ("instance_errors", "net_errors", "port_errors", "open_errors", "short_errors")

pytestmark = pytest.mark.usefixtures("work")


def schematic(name):
    return kavro.load_schematics([str(CORPUS / name)])


def layout(name):
    return str(CORPUS / f"{name}.gds")


def report(gds, pic, **kwargs):
    """The YAML and JSON reports, parsed; they must agree."""
    as_yaml = yaml.safe_load(kavro.lvs(layout(gds), schematic(pic), **kwargs))
    assert as_yaml == json.loads(kavro.lvs(layout(gds), schematic(pic), format="json", **kwargs))
    return as_yaml


def strict_reading(default):
    """What the strict reading of a default report must be: the free ports back among the errors,
    every key in its usual place."""
    free = default.get("unconnected_in_schematic", [])
    lists = {key: default.get(key, []) for key in ERROR_KEYS}
    lists["open_errors"] = lists["open_errors"] + free
    out = {"ok": not any(lists.values()), "error_count": default["error_count"] + len(free)}
    out.update({key: value for key, value in lists.items() if value})
    return out


def ports(entries):
    return [entry["instance_ports"] for entry in entries]


# Real designs with open ports, and what the default reading finds in each.
REAL = [
    # Two MMI outputs the schematic leaves free: a clean design.
    ("s_netlist_yaml", "s_netlist_yaml.pic.yml", {}),
    # Its one real fault: the layout joins r1,e3 and r2,e4. Each rectangle's ports are one pin, so
    # with pins the sides the layout leaves open are not even open; without pins they are free.
    ("s_rectangles", "s_rectangles.pic.yml", {}),
    ("s_rectangles", "s_rectangles.pic.yml", {"use_pins": False}),
    # Two shorts; the pads' free sides are no errors.
    ("m_pads_short", "p_pads_electrical.pic.yml", {"short_layers": [(49, 0)]}),
    ("m_pads_short", "p_pads_electrical.pic.yml", {"short_layers": [(49, 0)], "use_pins": False}),
]


@pytest.mark.parametrize("gds, pic, kwargs", REAL)
def test_free_ports_of_real_designs_are_no_errors_unless_strict(gds, pic, kwargs):
    default = report(gds, pic, **kwargs)
    assert "open_errors" not in default
    assert default["error_count"] == sum(len(default.get(key, [])) for key in ERROR_KEYS)
    if "unconnected_in_schematic" in default:
        assert list(default)[-1] == "unconnected_in_schematic"
    strict = report(gds, pic, strict_opens=True, **kwargs)
    assert strict == strict_reading(default)
    assert list(strict) == list(strict_reading(default))
    if not kwargs:  # lvs_ok takes its other settings from the configuration file
        assert kavro.lvs_ok(layout(gds), schematic(pic)) is default["ok"]
        assert kavro.lvs_ok(layout(gds), schematic(pic), strict_opens=True) is False


def test_real_design_findings():
    netlist_yaml = report("s_netlist_yaml", "s_netlist_yaml.pic.yml")
    assert netlist_yaml == {"ok": True, "error_count": 0,
                            "unconnected_in_schematic": [{"instance_ports": ["mmi_long,o2"]},
                                                         {"instance_ports": ["mmi_short,o3"]}]}

    rectangles = report("s_rectangles", "s_rectangles.pic.yml")
    assert (rectangles["ok"], rectangles["error_count"]) == (False, 1)
    assert rectangles["net_errors"] == [
        {"error_type": "missing_in_schematic", "ports": ["r1,{e1,e2,e3,e4}", "r2,{e1,e2,e3,e4}"]}]
    rectangles = report("s_rectangles", "s_rectangles.pic.yml", use_pins=False)
    assert (rectangles["ok"], rectangles["error_count"]) == (False, 1)
    assert rectangles["net_errors"] == [{"error_type": "missing_in_schematic", "ports": ["r1,e3", "r2,e4"]}]
    assert sorted(port for entry in ports(rectangles["unconnected_in_schematic"]) for port in entry) == [
        "r1,e1", "r1,e2", "r1,e4", "r2,e1", "r2,e2", "r2,e3"]

    shorted = report("m_pads_short", "p_pads_electrical.pic.yml", short_layers=[(49, 0)])
    assert shorted["ok"] is False
    assert [(s["chain1"], s["chain2"]) for s in shorted["short_errors"]] == [
        ("pl0,e3 -> pr0,e1", "top-cell polygons"), ("pl1,e3 -> pr1,e1", "top-cell polygons")]
    # The shorted route ends are connected, so they are neither open nor free.
    shorted = report("m_pads_short", "p_pads_electrical.pic.yml", short_layers=[(49, 0)], use_pins=False)
    free = {port for entry in ports(shorted["unconnected_in_schematic"]) for port in entry}
    assert not free & {"pl0,e3", "pr0,e1", "pl1,e3", "pr1,e1"}


@pytest.mark.parametrize("gds, pic", [("p_mzi", "p_mzi.pic.yml"), ("m_mzi_open", "p_mzi.pic.yml")])
def test_reports_without_free_ports_are_unchanged_byte_for_byte(gds, pic):
    # m_mzi_open's open ports are wired in the schematic: they stay errors either way.
    for fmt in ("yaml", "json", "lyrdb"):
        default = kavro.lvs(layout(gds), schematic(pic), format=fmt)
        assert default == kavro.lvs(layout(gds), schematic(pic), format=fmt, strict_opens=True)
        assert "unconnected_in_schematic" not in default
    if gds == "m_mzi_open":
        assert report(gds, pic)["open_errors"]


# -- lyrdb ----------------------------------------------------------------------------------------

def db_items(db):
    out = []
    for item in db.each_item():
        texts = [v.string() for v in item.each_value() if v.is_string()]
        boxes = [v.box() for v in item.each_value() if v.is_box()]
        out.append((db.category_by_id(item.category_id()).path(), texts[0], len(boxes)))
    return out


def test_lyrdb_files_free_ports_apart_from_the_open_errors(work):
    text = kavro.lvs(layout("s_netlist_yaml"), schematic("s_netlist_yaml.pic.yml"), format="lyrdb")
    db = load_lyrdb(text, work)
    assert "not errors" in category_descriptions(db)["LVS.unconnected_in_schematic"]
    assert db_items(db) == [
        ("LVS.unconnected_in_schematic",
         "Open port: mmi_long,o2 is not connected, as in the schematic (not an error)", 1),
        ("LVS.unconnected_in_schematic",
         "Open port: mmi_short,o3 is not connected, as in the schematic (not an error)", 1),
    ]
    # Filtering on LVS.open keeps meaning errors.
    assert db_items(load_lyrdb(kavro.include_from_rdb(text, ["LVS.open"]), work)) == []

    strict = load_lyrdb(kavro.lvs(layout("s_netlist_yaml"), schematic("s_netlist_yaml.pic.yml"), format="lyrdb",
                               strict_opens=True), work)
    assert "LVS.unconnected_in_schematic" not in category_descriptions(strict)
    assert db_items(strict) == [("LVS.open", "Open port: mmi_long,o2 is not connected", 1),
                                ("LVS.open", "Open port: mmi_short,o3 is not connected", 1)]


# -- settings: keyword, configuration file, command line ------------------------------------------

@pytest.mark.parametrize("file, text", [
    ("kavro.toml", "strict-opens = true\n"),
    ("pyproject.toml", "[project]\nname = \"chip\"\n\n[tool.kavro]\nstrict-opens = true\n"),
])
def test_configured_strict_opens(work, file, text):
    gds, sch = layout("s_netlist_yaml"), schematic("s_netlist_yaml.pic.yml")
    (work / file).write_text(text)
    assert kavro.lvs_ok(gds, sch) is False
    assert yaml.safe_load(kavro.lvs(gds, sch))["error_count"] == 2
    # The caller wins; None leaves it to the file.
    assert kavro.lvs_ok(gds, sch, strict_opens=False) is True
    assert kavro.lvs_ok(gds, sch, strict_opens=None) is False
    assert yaml.safe_load(kavro.lvs(gds, sch, strict_opens=False))["ok"] is True


def test_mistyped_strict_opens_discards_the_file(work):
    gds, sch = layout("m_pads_short"), schematic("p_pads_electrical.pic.yml")
    (work / "kavro.toml").write_text("short-layers = [[49, 0]]\n")
    assert kavro.lvs_ok(gds, sch) is False  # the file's short layer finds the shorts
    (work / "kavro.toml").write_text("short-layers = [[49, 0]]\nstrict-opens = \"yes\"\n")
    assert kavro.lvs_ok(gds, sch) is True


def run_module(*args):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([PACKAGE_PARENT, env.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-m", "kavro", *args], capture_output=True, env=env, timeout=120)


def test_command_line_flag_and_exit_status(work):
    args = ["lvs", layout("s_netlist_yaml"), str(CORPUS / "s_netlist_yaml.pic.yml"), "-f", "yaml"]
    passed = run_module(*args)
    assert (passed.returncode, passed.stderr.decode()) == (0, "LVS PASSED\n")
    assert yaml.safe_load(passed.stdout)["unconnected_in_schematic"]

    failed = run_module(*args, "--strict-opens")
    assert (failed.returncode, failed.stderr.decode()) == (
        1, "LVS FAILED: 2 error(s) (0 instance, 0 net, 0 port, 2 open, 0 short)\n")
    assert "unconnected_in_schematic" not in yaml.safe_load(failed.stdout)

    (work / "kavro.toml").write_text("strict-opens = true\n")
    assert run_module(*args).returncode == 1
