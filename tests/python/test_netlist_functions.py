"""convert, simplify and load_schematics: schema choice, flattening, two-port removal, file loading,
error texts and argument binding."""

import inspect
import json
import os
from pathlib import Path

import pytest
import yaml

import kavro

DATA = Path(__file__).resolve().parents[1] / "data"
MZI = DATA / "mzi.pic.yml"  # flat, with settings, placements, routes, ports and an extra key
RING_CHIP = DATA / "ring_chip.pic.yml"  # recursive: chip_top uses ring_filter twice, a pad array
EXTRACTED = DATA / "layout_extracted.yml"  # the kavro format

FORMAT_ERROR = "format must be 'yaml' or 'json'"
SCHEMA_ERROR = "output_format must be 'keep', 'kavro', 'plexmold', or 'pm'"


def load(*paths):
    return json.loads(kavro.load_schematics([str(p) for p in paths]))


def dumps(value):
    return json.dumps(value)


def convert(value, **kwargs):
    return json.loads(kavro.convert(dumps(value), **kwargs))


def simplify(value, remove, **kwargs):
    return json.loads(kavro.simplify(dumps(value), remove, **kwargs))


def two_circuits():
    """top uses mzi; mzi exposes dc1,o1 as its port o1."""
    return {
        "top": {
            "instances": {"m1": "mzi", "gc": "grating"},
            "connections": {"gc,o1": "m1,o1"},
            "ports": {"in": "gc,o2"},
        },
        "mzi": {
            "instances": {"dc1": "coupler", "dc2": "coupler"},
            "connections": {"dc1,o3": "dc2,o2"},
            "ports": {"o1": "dc1,o1"},
        },
    }


def chain(*components):
    """A flat kavro netlist: A - components... - B in series."""
    names = ["A"] + [f"s{i}" for i in range(len(components))] + ["B"]
    comps = ["mmi"] + list(components) + ["mmi"]
    nets = [{"p1": f"{a},o2", "p2": f"{b},o1"} for a, b in zip(names, names[1:])]
    ports = {"in": "A,o1", "out": "B,o2", "a3": "A,o3", "b3": "B,o3"}  # A and B have three ports
    return {"instances": dict(zip(names, comps)), "nets": nets, "ports": ports}


# -- convert ----------------------------------------------------------------------------------

def test_convert_empty_object_is_the_empty_netlist():
    assert kavro.convert("{}") == "{}"
    assert kavro.convert("{}", "yaml") == "{}\n"


def test_convert_flattens_a_recursive_schematic_from_its_first_circuit():
    result = convert(load(RING_CHIP))
    assert list(result["instances"]) == [
        "gc_in", "gc_out",
        "ring_a~ring", "ring_a~taper_in", "ring_a~taper_out",
        "ring_b~ring", "ring_b~taper_in", "ring_b~taper_out",
        "pads<0.0>", "pads<1.0>", "pads<2.0>", "pads<3.0>",
    ]
    assert result["instances"]["ring_b~ring"] == "ring_single_heater"
    # Sub-circuit nets first, then the top's own nets (nets before route links), through the
    # sub-circuit's ports.
    assert result["nets"][0] == {"p1": "ring_a~taper_in,o2", "p2": "ring_a~ring,o1"}
    assert result["nets"][4] == {"p1": "pads<0.0>,e1", "p2": "ring_a~ring,l_e1"}
    assert result["nets"][-1] == {"p1": "ring_b~taper_out,o2", "p2": "gc_out,o1"}
    assert len(result["nets"]) == 11
    assert "ports" not in result  # chip_top lists none


def test_convert_takes_the_first_circuit_in_document_order_as_top():
    circuits = two_circuits()
    assert list(convert(circuits)["instances"]) == ["m1~dc1", "m1~dc2", "gc"]
    assert convert(circuits)["ports"] == {"in": "gc,o2"}
    swapped = {"mzi": circuits["mzi"], "top": circuits["top"]}
    assert convert(swapped) == {
        "instances": {"dc1": "coupler", "dc2": "coupler"},
        "nets": [{"p1": "dc1,o3", "p2": "dc2,o2"}],
        "ports": {"o1": "dc1,o1"},
    }


def test_convert_accepts_one_flat_netlist_object():
    flat = load(MZI)["mzi"]
    result = convert(flat)
    assert result == convert({"mzi": flat})
    assert list(result["instances"]) == ["mmi_in", "mmi_out", "delay", "heater"]
    assert {"p1": "mmi_in,o3", "p2": "delay,o1"} in result["nets"]
    assert result["ports"]["e2"] == "heater,r_e4"


def test_convert_yaml_and_json_agree():
    circuits = load(RING_CHIP)
    as_yaml = kavro.convert(dumps(circuits), format="yaml")
    assert as_yaml.endswith("\n")
    assert yaml.safe_load(as_yaml) == convert(circuits)
    pretty = kavro.convert(dumps(circuits))
    assert pretty.startswith('{\n  "instances": {\n    "gc_in": "grating_coupler_te",')
    assert not pretty.endswith("\n")


def test_convert_takes_the_last_of_a_repeated_instance_key():
    text = '{"top": {"instances": {"a": {"component": "x", "settings": {"k": 1}, "component": "y"}}}}'
    assert json.loads(kavro.convert(text)) == {"instances": {"a": "y"}}


@pytest.mark.parametrize(
    "text, fragment",
    [
        ("not json", "Failed to parse netlist JSON: "),
        ("[1, 2]", "Failed to parse netlist JSON: invalid type: sequence"),
        ('{"top": {"instances": {"a": 5}}}', "Failed to parse netlist JSON: Invalid data format for Instance"),
        ('{"top": {"connections": {"nocomma": "a,b"}}}', "Invalid InstancePort format: 'nocomma'"),
    ],
)
def test_convert_reports_unreadable_netlists(text, fragment):
    with pytest.raises(ValueError) as info:
        kavro.convert(text, "YAML")  # the read error wins over the bad format
    assert str(info.value).startswith("Failed to parse netlist JSON: ")
    assert fragment in str(info.value)


def test_convert_read_errors_carry_a_position():
    with pytest.raises(ValueError, match=r"at line 2 column \d+"):
        kavro.convert('{"top": {\n  "instances": {"a": 5}}}')


def test_convert_checks_the_format_after_the_work():
    with pytest.raises(ValueError, match=f"^{FORMAT_ERROR}$"):
        kavro.convert("{}", "YAML")


@pytest.mark.parametrize("function", ["convert", "simplify_kavro", "simplify_pm_flatten"])
def test_circuits_that_contain_themselves_raise_value_error(function):
    circuits = {"a": {"instances": {"x": "b"}}, "b": {"instances": {"y": "a"}}}
    calls = {
        "convert": lambda: kavro.convert(dumps(circuits)),
        "simplify_kavro": lambda: kavro.simplify(dumps(circuits), ["all"], output_format="kavro"),
        "simplify_pm_flatten": lambda: kavro.simplify(dumps(circuits), ["all"], output_format="pm", flatten=True),
    }
    with pytest.raises(ValueError, match=r"^Parse error: circuit 'a' contains itself \(a -> b -> a\)$"):
        calls[function]()


@pytest.mark.parametrize("schema", ["kavro", "pm", "keep"])
def test_arrays_too_large_to_expand_raise_value_error(schema):
    # A typo in an array size must not try to build a trillion instances.
    huge = {"instances": {"pads": {"component": "pad", "array": {"columns": 1000000, "rows": 1000000}}}}
    message = (r"^Parse error: circuit '(top|chip)' expands to 1000000000000 instances \(instance 'pads' alone to "
               r"1000000000000\), more than the limit of 10000000 instances \(max_instances\)$")
    with pytest.raises(ValueError, match=message):
        kavro.convert(dumps(huge))
    with pytest.raises(ValueError, match=message):
        kavro.simplify(dumps({"chip": huge, "other": {}}), ["all"], output_format=schema)


def test_a_cycle_plays_no_part_when_nothing_is_flattened():
    circuits = {"a": {"instances": {"x": "b"}}, "b": {"instances": {"y": "a"}}}
    assert list(simplify(circuits, ["all"], output_format="pm")) == ["a", "b"]


# -- simplify ---------------------------------------------------------------------------------

def test_simplify_removes_chains_of_two_ports():
    result = simplify(chain("straight", "bend_euler", "straight"), ["all"])
    assert result == {
        "instances": {"A": "mmi", "B": "mmi"},
        "nets": [{"p1": "A,o2", "p2": "B,o1"}],
        "ports": {"in": "A,o1", "out": "B,o2", "a3": "A,o3", "b3": "B,o3"},
    }


@pytest.mark.parametrize(
    "remove, kept",
    [
        (["ALL"], ["A", "B"]),
        (["All"], ["A", "B"]),
        (["straight"], ["A", "s1", "B"]),
        (["all", "straight"], ["A", "s1", "B"]),  # "all" among others is a component name
        (["bend_euler", "straight"], ["A", "B"]),
        ([], ["A", "s0", "s1", "s2", "B"]),
        (("straight",), ["A", "s1", "B"]),  # any sequence
    ],
)
def test_simplify_filter(remove, kept):
    assert list(simplify(chain("straight", "bend_euler", "straight"), remove)["instances"]) == kept


def test_simplify_output_format_is_checked_before_reading():
    for bad in ["Keep", "KAVRO", "plexmold ", "", "json"]:
        with pytest.raises(ValueError, match=f"^{SCHEMA_ERROR}$".replace("(", r"\(").replace(")", r"\)")):
            kavro.simplify("not json at all", ["all"], output_format=bad)
    with pytest.raises(ValueError, match="^Failed to parse netlist JSON: "):
        kavro.simplify("not json at all", ["all"], format="toml", output_format="pm")


def test_simplify_keep_chooses_kavro_for_an_extracted_netlist():
    extracted = yaml.safe_load(EXTRACTED.read_text())
    result = simplify(extracted, ["straight", "bend_euler"])
    assert result == {
        "instances": {"gc_in": "grating_coupler_te", "mmi": "mmi1x2", "gc_out": "grating_coupler_te"},
        "nets": [{"p1": "gc_in,o1", "p2": "mmi,o1"}, {"p1": "mmi,o2", "p2": "gc_out,o1"}],
        "ports": {"o3": "mmi,o3"},
    }


def test_simplify_keep_chooses_plexmold_for_a_schematic_and_keeps_its_metadata():
    flat = load(MZI)["mzi"]
    result = simplify(flat, ["straight"])
    # delay (a straight between two MMIs) goes; the heater has four ports and stays.
    assert list(result["instances"]) == ["mmi_in", "mmi_out", "heater"]
    assert result["instances"]["mmi_in"]["settings"]["width_mmi"] == 2.5
    assert list(result["placements"]) == ["mmi_in", "mmi_out", "heater"]
    assert result["placements"]["mmi_out"] == {"x": 400.0, "y": 0, "rotation": 180, "mirror": True}
    assert result["name"] == "mzi_heater"
    assert "routes" not in result and "connections" not in result
    assert {"p1": "mmi_in,o3", "p2": "mmi_out,o4"} in result["nets"]


def test_simplify_keep_on_a_recursive_netlist_named_otherwise_chooses_kavro_and_flattens():
    # {"top": ..., "mzi": ...} reads as an (empty) extracted netlist: unknown keys are ignored.
    result = simplify(two_circuits(), ["coupler"])
    # Flattened: m1~dc1 (ports o1, o3) is a two-port coupler and goes.
    assert result == {
        "instances": {"m1~dc2": "coupler", "gc": "grating"},
        "nets": [{"p1": "gc,o1", "p2": "m1~dc2,o2"}],  # the first net, its m1~dc1 end traced
        "ports": {"in": "gc,o2"},
    }


def test_simplify_kavro_flattens_even_without_flatten():
    flat = simplify(two_circuits(), [], output_format="kavro", flatten=False)
    assert flat == convert(two_circuits())


def test_simplify_pm_without_flatten_simplifies_every_circuit():
    circuits = {
        "top": {"instances": {"a": "sub", "w": "straight", "b": "sub"},
                "connections": {"a,o1": "w,o1", "w,o2": "b,o1"}},
        "sub": {"instances": {"x": {"component": "dc", "settings": {"gap": 0.1}}}},
    }
    for schema in ["pm", "plexmold"]:
        result = simplify(circuits, ["straight"], output_format=schema)
        assert list(result) == ["top", "sub"]
        assert list(result["top"]["instances"]) == ["a", "b"]
        assert result["top"]["nets"] == [{"p1": "a,o1", "p2": "b,o1"}]
        assert result["sub"]["instances"]["x"] == {"component": "dc", "settings": {"gap": 0.1}}


def test_simplify_pm_with_flatten_restores_settings_of_flattened_instances():
    result = simplify(load(RING_CHIP), ["taper"], output_format="pm", flatten=True)
    assert "chip_top" not in result  # one flat netlist
    assert list(result["instances"])[:4] == ["gc_in", "gc_out", "ring_a~ring", "ring_b~ring"]
    assert result["instances"]["ring_a~ring"] == {
        "component": "ring_single_heater", "settings": {"gap": 0.2, "radius": 10}}
    # An array element matches no schematic instance: its settings stay empty.
    assert result["instances"]["pads<0.0>"] == {"component": "pad", "settings": {}}
    # The tapers are gone; the grating couplers now meet the rings directly.
    assert {"p1": "gc_in,o1", "p2": "ring_a~ring,o1"} in result["nets"]


def test_simplify_flatten_has_no_effect_on_flat_netlists():
    flat = load(MZI)["mzi"]
    assert simplify(flat, ["straight"], output_format="pm", flatten=True) == simplify(flat, ["straight"], output_format="pm")
    assert simplify({}, ["all"], output_format="pm") == {"instances": {}, "ports": {}}


def test_simplify_yaml_output_and_late_format_check():
    as_yaml = kavro.simplify(dumps(chain("straight")), ["all"], format="yaml")
    assert yaml.safe_load(as_yaml) == simplify(chain("straight"), ["all"])
    with pytest.raises(ValueError, match=f"^{FORMAT_ERROR}$"):
        kavro.simplify(dumps(chain("straight")), ["all"], format="yml")


# -- load_schematics --------------------------------------------------------------------------

def test_load_schematics_of_nothing_is_the_empty_object():
    assert kavro.load_schematics([]) == "{}"
    assert kavro.load_schematics(()) == "{}"


def test_load_schematics_names_flat_files_and_merges_recursive_ones(monkeypatch):
    monkeypatch.chdir(DATA)
    text = kavro.load_schematics([str(RING_CHIP), str(MZI), "heater_mzi:mzi.pic.yml"])
    assert "\n" not in text and ": " not in text  # compact
    circuits = json.loads(text)
    assert list(circuits) == ["chip_top", "ring_filter", "mzi", "heater_mzi"]
    assert circuits["mzi"] == circuits["heater_mzi"]
    assert circuits["ring_filter"]["ports"]["e1"] == "ring,l_e1"
    # Instances are written whole, with their settings sorted by key.
    assert list(circuits["mzi"]["instances"]["mmi_in"]["settings"]) == ["cross_section", "length_mmi", "width_mmi"]
    assert "info" not in circuits["mzi"]["instances"]["mmi_in"]


def test_load_schematics_output_feeds_convert():
    assert convert(load(RING_CHIP)) == json.loads(kavro.convert(kavro.load_schematics([RING_CHIP])))


def test_path_objects_are_never_split_at_a_colon(tmp_path):
    path = tmp_path / "x:y.pic.yml"
    path.write_text("instances:\n  a: straight\n")
    assert list(json.loads(kavro.load_schematics([path]))) == ["x:y"]
    # The same text as a str names the circuit by what precedes the colon, and the rest is missing.
    with pytest.raises(ValueError, match=r"^Failed to load schematics: IO error: cannot read '.*y\.pic\.yml': "
                                         r"No such file or directory \(os error 2\)$"):
        kavro.load_schematics([str(path)])


def test_load_schematics_errors(tmp_path):
    with pytest.raises(ValueError) as info:
        kavro.load_schematics([MZI, tmp_path / "missing.pic.yml"])
    missing = tmp_path / "missing.pic.yml"
    assert str(info.value) == f"Failed to load schematics: IO error: cannot read '{missing}': No such file or directory (os error 2)"

    bad = tmp_path / "bad.pic.yml"
    bad.write_text("instances:\n  a: [1, 2]\n")
    with pytest.raises(ValueError) as info:
        kavro.load_schematics([bad])
    assert str(info.value).startswith("Failed to load schematics: Parse error: Invalid data format for Instance")
    assert "line 2" in str(info.value)

    binary = tmp_path / "binary.pic.yml"
    binary.write_bytes(b"instances:\n  a: \xff\n")
    with pytest.raises(ValueError, match="^Failed to load schematics: IO error: cannot read '.*binary.pic.yml': "
                                         "stream did not contain valid UTF-8$"):
        kavro.load_schematics([binary])


@pytest.mark.parametrize("text, message", [
    ("instances:\n  a:\n    component: x\n    settings: &s\n      b: 1\n      a: 2\n  c:\n    settings: *s\n",
     "missing field `component` at line 8 column 5"),
    ("instances:\n  a: x\nplacements:\n  a: [1, 2]\n", "invalid type: sequence, expected a map at line 4 column 6"),
    ("instances:\n  a: x\nconnections:\n  a,o1: b,o1\n  ab: c,d\n",
     "Invalid InstancePort format: 'ab' (expected 'instance,port') at line 5 column 3"),
    ("instances:\n  a:\n    component: &c x\n  b:\n    component: y\n    settings: *c\n",
     "Invalid data format for settings at line 6 column 15"),
    ("chip:\n  instances:\n    a:\n      component: x\n      array: [-1, 2]\n",
     "instance 'a': array columns must be a whole number of 0 or more, not integer `-1` at line 5 column 15"),
    ("instances:\n  a: x\n  b: *missing\n", "unknown anchor 'missing' at line 3 column 6"),
])
def test_load_schematics_words_errors_of_block_style_files_where_they_are(tmp_path, text, message):
    # Files in the block style tools write are read straight into records; an error among them is
    # still named at its line and column.
    path = tmp_path / "c.pic.yml"
    path.write_text(text)
    with pytest.raises(ValueError) as info:
        kavro.load_schematics([path])
    assert str(info.value) == "Failed to load schematics: Parse error: " + message


def test_load_schematics_reads_aliased_settings_as_copies(tmp_path):
    path = tmp_path / "chip.pic.yml"
    path.write_text("chip:\n  instances:\n    a:\n      component: gc\n      settings: &id001\n        w: 1.55\n"
                    "        p: te\n    b:\n      component: gc\n      settings: *id001\n"
                    "sub:\n  instances:\n    c:\n      component: gc\n      settings: *id001\n")
    circuits = json.loads(kavro.load_schematics([path]))
    for circuit, name in [("chip", "a"), ("chip", "b"), ("sub", "c")]:
        assert list(circuits[circuit]["instances"][name]["settings"].items()) == [("p", "te"), ("w", 1.55)]


def test_load_schematics_refuses_a_jinja_template(tmp_path):
    template = tmp_path / "mzi.pic.yml"
    template.write_text("{% set length = 10 %}\ninstances:\n  s:\n    component: straight\n"
                        "    settings: {length: {{ length }}}\n")
    with pytest.raises(ValueError) as info:
        kavro.load_schematics([template])
    assert str(info.value) == ("Failed to load schematics: Parse error: the text is a Jinja template "
                               "('{%' at line 1, column 1), not YAML: render the template first")


def test_load_schematics_rejects_paths_that_are_not_utf8(tmp_path):
    name = os.fsdecode(b"\xff.pic.yml")
    for item in [tmp_path / name, str(tmp_path / name)]:
        with pytest.raises(ValueError, match="^path contains invalid UTF-8$"):
            kavro.load_schematics([MZI, item])


# -- binding ----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: kavro.convert(), r"convert\(\) missing 1 required positional argument: 'netlist_json'"),
        (lambda: kavro.convert(b"{}"), r"^argument 'netlist_json': "),
        (lambda: kavro.convert("{}", format=None), r"^argument 'format': "),
        (lambda: kavro.convert("{}", fmt="json"), r"convert\(\) got an unexpected keyword argument 'fmt'"),
        (lambda: kavro.convert("{}", "json", format="json"), r"convert\(\) got multiple values for argument 'format'"),
        (lambda: kavro.simplify("{}"), r"simplify\(\) missing 1 required positional argument: 'remove_twoports'"),
        (lambda: kavro.simplify("{}", "all"), r"^argument 'remove_twoports': "),
        (lambda: kavro.simplify("{}", ["all", 1]), r"^argument 'remove_twoports': "),
        (lambda: kavro.simplify("{}", None), r"^argument 'remove_twoports': "),
        (lambda: kavro.simplify("{}", ["all"], output_format=None), r"^argument 'output_format': "),
        (lambda: kavro.simplify("{}", ["all"], flatten=1), r"^argument 'flatten': "),
        (lambda: kavro.simplify("{}", ["all"], "json", "keep", False, None, 1), r"takes from 2 to 6 positional arguments"),
        (lambda: kavro.load_schematics("a.pic.yml"), r"^argument 'paths': "),
        (lambda: kavro.load_schematics(3), r"^argument 'paths': "),
        (lambda: kavro.load_schematics([3]), r"^expected str or os\.PathLike object, not int$"),
        (lambda: kavro.load_schematics(paths=None), r"^argument 'paths': "),
    ],
)
def test_binding_errors_are_type_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_keywords_and_signatures():
    assert kavro.convert(netlist_json="{}", format="yaml") == "{}\n"
    assert json.loads(kavro.simplify(netlist_json=dumps(chain("straight")), remove_twoports=["all"],
                                     format="json", output_format="kavro", flatten=False))["nets"] == [
        {"p1": "A,o2", "p2": "B,o1"}]
    assert kavro.load_schematics(paths=[]) == "{}"
    assert str(inspect.signature(kavro.convert)) == "(netlist_json, format='json', max_instances=None)"
    assert str(inspect.signature(kavro.simplify)) == (
        "(netlist_json, remove_twoports, format='json', output_format='keep', flatten=False, max_instances=None)")
    assert str(inspect.signature(kavro.load_schematics)) == "(paths, max_instances=None)"
    assert "Convert a Plexmold netlist to the kavro-netlist format." in kavro.convert.__doc__
    assert "Simplify a netlist by removing 2-port routing instances." in kavro.simplify.__doc__
    assert '"name:path"' in kavro.load_schematics.__doc__
