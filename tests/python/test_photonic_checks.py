"""The checks beyond connectivity on real designs: each matched instance's settings against those
its layout cell records (check_settings), and every two joined ports' type, cross-section and width
(check_connections). The faulty layouts are the corpus files with one recorded fact changed."""

import json
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures.corpus_variants import CLEAN_DESIGNS, add_cell_metadata, cell_of, edit_cell_metadata, give_own_cell
from fixtures.lyrdb import category_descriptions, load_lyrdb

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"
PACKAGE_PARENT = str(Path(kavro.__file__).resolve().parents[1])
CHECKS = {"check_settings": True, "check_connections": True}

CLEAN = CLEAN_DESIGNS


def schematic(name):
    return kavro.load_schematics([str(CORPUS / name)])


def corpus_bytes(layout):
    return (CORPUS / f"{layout}.gds").read_bytes()


def run(layout_path, schematic_json, fmt="yaml", **settings):
    text = kavro.lvs(str(layout_path), schematic_json, format=fmt, **settings)
    return text if fmt == "lyrdb" else yaml.safe_load(text)


def write(tmp_path, data, name="variant.gds"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def only_errors(report):
    return {key: value for key, value in report.items() if key.endswith("_errors")}


# -- clean designs ------------------------------------------------------------------------------

@pytest.mark.parametrize("layout, schematic_file", CLEAN)
def test_clean_designs_pass_both_checks(work, layout, schematic_file):
    report = run(CORPUS / f"{layout}.gds", schematic(schematic_file), **CHECKS)
    assert (report["ok"], report["error_count"], only_errors(report)) == (True, 0, {})
    assert kavro.lvs_ok(str(CORPUS / f"{layout}.gds"), schematic(schematic_file), **CHECKS) is True


@pytest.mark.parametrize("layout, schematic_file", CLEAN + [("m_mzi_open", "p_mzi.pic.yml")])
@pytest.mark.parametrize("fmt", ["yaml", "json", "lyrdb"])
def test_switches_off_leave_every_report_as_it_was(work, layout, schematic_file, fmt):
    path, loaded = CORPUS / f"{layout}.gds", schematic(schematic_file)
    default = kavro.lvs(str(path), loaded, format=fmt)
    assert kavro.lvs(str(path), loaded, format=fmt, check_settings=False, check_connections=False) == default
    assert "LVS.setting" not in default and "setting_errors" not in default
    assert "LVS.connection" not in default and "connection_errors" not in default


# -- settings -----------------------------------------------------------------------------------

def mmi_longer(data):
    return edit_cell_metadata(data, cell_of(data, "cp1"), "'length_mmi'=>##5.5", "'length_mmi'=>##6")


def own_mmi_longer(data):
    data, cell = give_own_cell(data, "cp1")
    return edit_cell_metadata(data, cell, "'length_mmi'=>##5.5", "'length_mmi'=>##6")


def own_route_longer(data):
    data, cell = give_own_cell(data, "sytl")
    return edit_cell_metadata(data, cell, "'length'=>##2,'npoints'", "'length'=>##3,'npoints'")


def mmi_barely_longer(data):
    return edit_cell_metadata(data, cell_of(data, "cp1"), "'length_mmi'=>##5.5", "'length_mmi'=>##5.500001")


def mmi_gap_nil(data):
    return edit_cell_metadata(data, cell_of(data, "cp1"), "'gap_mmi'=>##0.25", "'gap_mmi'=>nil")


@pytest.mark.parametrize("variant, settings, expected", [
    # One cell, placed by both couplers: each instance compares against it.
    (mmi_longer, {}, [("cp1", "length_mmi", 5.5, 6.0), ("cp2", "length_mmi", 5.5, 6.0)]),
    (own_mmi_longer, {}, [("cp1", "length_mmi", 5.5, 6.0)]),
    (own_route_longer, {}, [("sytl", "length", 2, 3.0)]),
    (mmi_gap_nil, {}, [("cp1", "gap_mmi", 0.25, None), ("cp2", "gap_mmi", 0.25, None)]),
    # 5.500001 is 1.8e-7 away from 5.5, relatively: within the default, not within zero.
    (mmi_barely_longer, {}, []),
    (mmi_barely_longer, {"settings_tolerance": 0.0},
     [("cp1", "length_mmi", 5.5, 5.500001), ("cp2", "length_mmi", 5.5, 5.500001)]),
    (own_mmi_longer, {"settings_tolerance": 0.1}, []),
])
def test_a_cell_recording_other_settings_is_a_setting_error_per_instance(work, tmp_path, variant, settings,
                                                                         expected):
    path = write(tmp_path, variant(corpus_bytes("p_mzi")))
    report = run(path, schematic("p_mzi.pic.yml"), check_settings=True, **settings)
    found = [(e["instance"], e["setting"], e["schematic_value"], e["layout_value"])
             for e in report.get("setting_errors", [])]
    assert found == expected
    assert (report["ok"], report["error_count"]) == (not expected, len(expected))
    assert set(only_errors(report)) <= {"setting_errors"}
    # Off by default: the same layout passes the connectivity check.
    assert run(path, schematic("p_mzi.pic.yml"))["ok"] is True


def edited_schematic(edit):
    netlists = json.loads(schematic("p_mzi.pic.yml"))
    edit(next(iter(netlists.values()))["instances"])
    return json.dumps(netlists)


@pytest.mark.parametrize("edit, expected", [
    (lambda i: i["sytl"]["settings"].update(length=3), [("sytl", "length", 3, 2.0)]),
    (lambda i: i["sytl"]["settings"].update(length=2.0), []),  # a float for an integer-valued setting
    (lambda i: i["b3"]["settings"].update(cross_section="rib"), [("b3", "cross_section", "rib", "strip")]),
    (lambda i: i["b3"]["settings"].update(radius=10), [("b3", "radius", 10, None)]),
    (lambda i: i["b3"]["settings"].update(angle=True), [("b3", "angle", True, 90.0)]),
    (lambda i: i["cp1"]["settings"].update(only_in_schematic=1), []),  # one side only: not compared
    (lambda i: i["cp1"]["settings"].clear(), []),
    # Another component: an instance error, its settings are not compared.
    (lambda i: i["sytl"].update(component="taper"), []),
])
def test_the_schematic_side_of_the_setting_comparison(work, edit, expected):
    report = run(CORPUS / "p_mzi.gds", edited_schematic(edit), check_settings=True)
    found = [(e["instance"], e["setting"], e["schematic_value"], e["layout_value"])
             for e in report.get("setting_errors", [])]
    assert found == expected


@pytest.mark.parametrize("config_file, argument, compared", [
    ("kavro.toml", {}, True),
    ("kavro.toml", {"check_settings": False}, False),
    ("kavro.toml", {"config": False}, False),
    (None, {}, False),
    (None, {"check_settings": True}, True),
])
def test_settings_are_compared_whichever_way_the_run_asks(work, config_file, argument, compared):
    # The schematic is read before the run's settings are known: however they are asked for, the
    # settings are there when compared.
    if config_file:
        (work / config_file).write_text("check-settings = true\n")
    edited = edited_schematic(lambda i: i["sytl"]["settings"].update(length=3))
    report = run(CORPUS / "p_mzi.gds", edited, **argument)
    expected = [("sytl", "length", 3, 2.0)] if compared else []
    assert [(e["instance"], e["setting"], e["schematic_value"], e["layout_value"])
            for e in report.get("setting_errors", [])] == expected
    assert kavro.lvs_ok(str(CORPUS / "p_mzi.gds"), edited, **argument) is (not compared)


def test_hierarchical_instances_compare_against_their_own_cells(work, tmp_path):
    data = corpus_bytes("r_hier_min")
    loaded = json.loads(schematic("r_hier_min.rec.pic.yml"))
    sub = next(name for name, netlist in loaded.items() if "sub" in name)
    inner = next(iter(loaded[sub]["instances"]))
    cell = cell_of(data, inner)
    length = next(v for k, v in loaded[sub]["instances"][inner]["settings"].items() if k == "length")
    variant = edit_cell_metadata(data, cell, f"'length'=>#{length},'npoints'", f"'length'=>##{length + 1},'npoints'")
    report = run(write(tmp_path, variant), json.dumps(loaded), check_settings=True)
    errors = report["setting_errors"]
    # Every flattened instance of the changed cell, under its hierarchical name.
    assert errors and all(e["setting"] == "length" and "~" in e["instance"] for e in errors)
    assert all((e["schematic_value"], e["layout_value"]) == (length, float(length + 1)) for e in errors)
    assert report["error_count"] == len(errors)


def test_an_unreadable_settings_entry_is_a_warning_only_when_settings_are_checked(work, tmp_path):
    data = corpus_bytes("p_mzi")
    cell = cell_of(data, "cp1")
    path = write(tmp_path, edit_cell_metadata(data, cell, "'length_mmi'=>##5.5,", "'length_mmi'=>##5.5,,"))
    with pytest.warns(UserWarning, match=f"the settings of cell '{cell}' cannot be read"):
        report = run(path, schematic("p_mzi.pic.yml"), check_settings=True)
    assert report["ok"] is True  # that cell has no settings to compare
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert run(path, schematic("p_mzi.pic.yml"))["ok"] is True


# -- connections --------------------------------------------------------------------------------

NARROW = "META('vantile:cross_section:xs_450')={'layer_enclosure'=>'78687732','width'=>#450}"
RIB = "META('vantile:cross_section:rib_500')={'layer_enclosure'=>'78687732','width'=>#500}"


def port_cross_section(data, cell, port="o2"):
    from fixtures.corpus_variants import cell_metadata
    text = next(text for text in cell_metadata(data, cell) if f"'name'=>'{port}'" in text)
    return text.split("'cross_section'=>'")[1].split("'")[0]


def with_cross_section(data, cell, name, entry, ports=("o2",)):
    """The cell's ports `ports` on cross-section `name`, defined by `entry`."""
    for port in ports:
        xs = port_cross_section(data, cell, port)
        data = edit_cell_metadata(data, cell, f"'cross_section'=>'{xs}','info'=>{{'cross_section'=>'strip'}},'name'=>'{port}'",
                                  f"'cross_section'=>'{name}','info'=>{{'cross_section'=>'strip'}},'name'=>'{port}'")
    return add_cell_metadata(data, cell, entry)


def straight_narrow(data):
    return with_cross_section(data, cell_of(data, "s"), "xs_450", NARROW)


def straight_electrical(data):
    return edit_cell_metadata(data, cell_of(data, "s"), "'name'=>'o2','port_type'=>'optical'",
                              "'name'=>'o2','port_type'=>'electrical'")


def straight_other_cross_section(data):
    return with_cross_section(data, cell_of(data, "s"), "rib_500", RIB)


@pytest.mark.parametrize("variant, error_type, extra", [
    (straight_narrow, "width_mismatch", {"widths": [0.5, 0.45], "cross_sections": ["78687732_500", "xs_450"]}),
    (straight_electrical, "port_type_mismatch", {"port_types": ["optical", "electrical"]}),
    (straight_other_cross_section, "cross_section_mismatch",
     {"cross_sections": ["78687732_500", "rib_500"], "widths": [0.5, 0.5]}),
])
def test_a_misfit_junction_is_one_connection_error(work, tmp_path, variant, error_type, extra):
    path = write(tmp_path, variant(corpus_bytes("r_allangle_min")))
    report = run(path, schematic("r_allangle_min.pic.yml"), **CHECKS)
    assert (report["ok"], report["error_count"], list(only_errors(report))) == (False, 1, ["connection_errors"])
    [error] = report["connection_errors"]
    assert (error["error_type"], sorted(error["ports"])) == (error_type, ["b,o1", "s,o2"])
    order = 1 if error["ports"][0] == "s,o2" else 0  # values follow the ports' order
    for key, values in extra.items():
        assert error[key] == (values[::-1] if order else values), key


def test_ports_of_different_types_stay_apart_without_the_connection_check(work, tmp_path):
    path = write(tmp_path, straight_electrical(corpus_bytes("r_allangle_min")))
    report = run(path, schematic("r_allangle_min.pic.yml"))
    assert report["ok"] is False
    assert "connection_errors" not in report and report["open_errors"]


def test_every_junction_of_a_narrow_route_is_reported(work, tmp_path):
    data, cell = give_own_cell(corpus_bytes("p_mzi"), "sytl")
    data = with_cross_section(data, cell, "xs_450", NARROW, ports=("o1", "o2"))
    report = run(write(tmp_path, data), schematic("p_mzi.pic.yml"), **CHECKS)
    junctions = sorted(sorted(error["ports"]) for error in report["connection_errors"])
    assert junctions == [["b1,o2", "sytl,o1"], ["b2,o2", "sytl,o2"]]
    assert {error["error_type"] for error in report["connection_errors"]} == {"width_mismatch"}
    assert report["error_count"] == 2
    # The run's port tolerance is the width tolerance too: within it, the names still differ.
    loose = run(write(tmp_path, data), schematic("p_mzi.pic.yml"), tolerance_nm=50, **CHECKS)
    assert [error["error_type"] for error in loose["connection_errors"]] == ["cross_section_mismatch"] * 2


# -- reports ------------------------------------------------------------------------------------

def test_report_keys_come_after_the_other_error_lists(work, tmp_path):
    data = own_mmi_longer(corpus_bytes("p_mzi"))
    data = edit_cell_metadata(data, cell_of(data, "sytl"), "'name'=>'o2','port_type'=>'optical'",
                              "'name'=>'o2','port_type'=>'electrical'")
    path = write(tmp_path, data)
    for fmt in ("yaml", "json"):
        text = kavro.lvs(str(path), schematic("p_mzi.pic.yml"), format=fmt, **CHECKS)
        report = yaml.safe_load(text)
        assert list(report) == ["ok", "error_count", "setting_errors", "connection_errors"]
        assert report["error_count"] == 1 + 2  # the route's o2 on both sytl and sytr
        assert report["setting_errors"] == [
            {"instance": "cp1", "setting": "length_mmi", "schematic_value": 5.5, "layout_value": 6.0}]
        assert list(report["connection_errors"][0]) == ["error_type", "ports", "port_types", "cross_sections",
                                                        "widths"]


def items_of(text, folder):
    """(category path, texts, marker boxes) of every item, read back as a layout viewer reads them."""
    db = load_lyrdb(text, folder)
    paths = {category.rdb_id(): category.path() for category in all_categories(db)}
    out = []
    for item in db.each_item():
        values = list(item.each_value())
        boxes = [value.box() if value.is_box() else value.polygon().bbox() for value in values if not value.is_string()]
        out.append((paths[item.category_id()], [v.string() for v in values if v.is_string()], boxes))
    return out


def all_categories(db):
    stack = list(db.each_category())
    while stack:
        category = stack.pop()
        yield category
        stack.extend(category.each_sub_category())


def test_lyrdb_categories_markers_and_filters(work, tmp_path):
    path = write(tmp_path, own_mmi_longer(corpus_bytes("p_mzi")))
    text = run(path, schematic("p_mzi.pic.yml"), "lyrdb", **CHECKS)
    declared = category_descriptions(load_lyrdb(text, tmp_path))
    assert {"LVS.setting", "LVS.connection", "LVS.connection.width_mismatch",
            "LVS.connection.cross_section_mismatch", "LVS.connection.port_type_mismatch"} <= set(declared)
    [(category, texts, boxes)] = items_of(text, tmp_path)
    assert category == "LVS.setting"
    assert texts == ["Instance 'cp1': setting 'length_mmi' is 5.5 in the schematic, 6.0 in the layout"]
    # A 1 um box at the instance's placement (cp1 sits at the origin).
    assert [(b.left, b.bottom, b.right, b.top) for b in boxes] == [(-0.5, -0.5, 0.5, 0.5)]
    assert kavro.include_from_rdb(text, ["LVS.setting"]) == text
    assert kavro.exclude_from_rdb(text, ["LVS.setting"]).count("<item>") == 0
    assert kavro.filter_rdb(text, lambda category: category != "LVS.setting").count("<item>") == 0
    # Declared only for the checks that ran.
    settings_only = category_descriptions(load_lyrdb(run(path, schematic("p_mzi.pic.yml"), "lyrdb",
                                                         check_settings=True), tmp_path))
    assert "LVS.setting" in settings_only and "LVS.connection" not in settings_only


def test_lyrdb_connection_item_marks_the_junction(work, tmp_path):
    path = write(tmp_path, straight_narrow(corpus_bytes("r_allangle_min")))
    text = run(path, schematic("r_allangle_min.pic.yml"), "lyrdb", check_connections=True)
    [(category, texts, boxes)] = items_of(text, tmp_path)
    assert category == "LVS.connection.width_mismatch"
    assert "are joined but their widths differ" in texts[0]
    # Where the straight meets the bend (the bend is placed at x = 5).
    [box] = boxes
    assert (round(box.center().x, 3), round(box.center().y, 3)) == (5.0, 0.0)
    assert kavro.include_from_rdb(text, ["LVS.connection"]) == text
    assert kavro.include_from_rdb(text, ["LVS.connection.port_type_mismatch"]).count("<item>") == 0


# -- front ends ---------------------------------------------------------------------------------

def cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "kavro", *map(str, args)], capture_output=True, text=True,
                          env={"PYTHONPATH": PACKAGE_PARENT, "PATH": "/usr/bin:/bin"}, cwd=cwd, timeout=120)


def test_command_line_switches_and_verdict(work, tmp_path):
    path = write(tmp_path, own_mmi_longer(corpus_bytes("p_mzi")))
    pic = CORPUS / "p_mzi.pic.yml"
    plain = cli("lvs", path, pic, "-f", "yaml", cwd=work)
    assert (plain.returncode, plain.stderr) == (0, "LVS PASSED\n")
    checked = cli("lvs", path, pic, "-f", "yaml", "--check-settings", cwd=work)
    assert checked.returncode == 1
    assert checked.stderr == "LVS FAILED: 1 error(s) (0 instance, 0 net, 0 port, 0 open, 0 short, 1 setting)\n"
    assert yaml.safe_load(checked.stdout)["setting_errors"][0]["instance"] == "cp1"
    both = cli("lvs", path, pic, "-f", "yaml", "--check-settings", "--check-connections", cwd=work)
    assert both.stderr.endswith("0 short, 1 setting, 0 connection)\n")
    loose = cli("lvs", path, pic, "-f", "yaml", "--check-settings", "--settings-tolerance", "0.1", cwd=work)
    assert (loose.returncode, loose.stderr) == (0, "LVS PASSED\n")
    for bad in ("-1", "x", "nan"):
        refused = cli("lvs", path, pic, "--settings-tolerance", bad, cwd=work)
        assert refused.returncode == 2 and "expected a non-negative number" in refused.stderr


@pytest.mark.parametrize("toml, given, ok", [
    ("check-settings = true\n", {}, False),
    ("check-settings = true\nsettings-tolerance = 0.1\n", {}, True),
    ("check-settings = true\nsettings-tolerance = 0.1\n", {"settings_tolerance": 0.0}, False),
    ("check-settings = true\n", {"check_settings": False}, True),
    ("check-settings = false\n", {"check_settings": True}, False),
    ("check-settings = 'yes'\n", {}, True),  # a value of the wrong type: the file is skipped
    ("settings-tolerance = -1\ncheck-settings = true\n", {}, True),
])
def test_configuration_file_keys(work, tmp_path, toml, given, ok):
    (work / "kavro.toml").write_text(toml)
    path = write(tmp_path, own_mmi_longer(corpus_bytes("p_mzi")))
    assert run(path, schematic("p_mzi.pic.yml"), **given)["ok"] is ok
    assert kavro.lvs_ok(str(path), schematic("p_mzi.pic.yml"), **given) is ok


def test_configuration_file_turns_on_the_connection_check_for_the_command_line(work, tmp_path):
    (work / "kavro.toml").write_text("check-connections = true\n")
    path = write(tmp_path, straight_narrow(corpus_bytes("r_allangle_min")))
    result = cli("lvs", path, CORPUS / "r_allangle_min.pic.yml", "-f", "json", cwd=work)
    assert result.returncode == 1
    assert result.stderr.endswith("0 short, 1 connection)\n")
    assert json.loads(result.stdout)["connection_errors"][0]["error_type"] == "width_mismatch"


@pytest.mark.parametrize("settings, error, match", [
    ({"check_settings": "yes"}, TypeError, "argument 'check_settings': expected bool, not str"),
    ({"check_connections": 1}, TypeError, "argument 'check_connections': expected bool, not int"),
    ({"settings_tolerance": "0.1"}, TypeError, "argument 'settings_tolerance': expected float, not str"),
    ({"settings_tolerance": True}, TypeError, "argument 'settings_tolerance': expected float, not bool"),
    ({"settings_tolerance": -0.5}, kavro.ArgumentError, "settings_tolerance must be a finite number"),
    ({"settings_tolerance": float("inf")}, kavro.ArgumentError, "settings_tolerance must be a finite number"),
])
def test_argument_errors(work, settings, error, match):
    for function in (kavro.lvs, kavro.lvs_ok):
        with pytest.raises(error, match=match):
            function(str(CORPUS / "p_mzi.gds"), schematic("p_mzi.pic.yml"), **settings)


def test_existing_positional_calls_keep_their_meaning(work):
    loaded = schematic("p_mzi.pic.yml")
    # Every earlier parameter by position; the new ones come last.
    report = yaml.safe_load(kavro.lvs(str(CORPUS / "p_mzi.gds"), loaded, "yaml", 1, None, None, None, True, None,
                                      False, False, None, True, True, 1e-6))
    assert report["ok"] is True
    assert kavro.lvs_ok(str(CORPUS / "p_mzi.gds"), loaded, 1, False, False, None, True, True, 0.0) is True
