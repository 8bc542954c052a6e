"""lvs and lvs_ok from Python: argument binding and conversion, error messages and the order in
which they are raised, the configuration file of the working directory, equivalent ports from
pins or from the caller, and lvs_ok agreeing with the report."""

import inspect
import json
import os
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures import LayoutBuilder, Port
from fixtures import components as C

FORMAT_ERROR = "format must be 'yaml', 'json', 'lyrdb', or 'html'"


pytestmark = pytest.mark.usefixtures("work")


# -- layouts ----------------------------------------------------------------------------------

def two_straights(path, gap=0, names=("s1", "s2")):
    """chip: two 10 um straights end to end (`gap` nm apart), both outer ends exposed."""
    b = LayoutBuilder()
    s = C.straight(10_000)
    b.add(s)
    b.component("chip", ports=[Port("o1", 0, 0, 180), Port("o2", 20_000 + gap, 0, 0)])
    b.place("chip", s.name, 0, 0, name=names[0])
    b.place("chip", s.name, 10_000 + gap, 0, name=names[1])
    return str(b.write(path))


def straights_schematic(connected=True, placements=None):
    chip = {
        "instances": {"s1": {"component": "straight"}, "s2": {"component": "straight"}},
        "nets": [{"p1": "s1,o2", "p2": "s2,o1"}] if connected else [],
        "ports": {"o1": "s1,o1", "o2": "s2,o2"},
    }
    if placements:
        chip["placements"] = placements
    return json.dumps({"chip": chip})


def pad_and_wire(path):
    """chip: a four-sided pad (its pin makes e1..e4 one terminal) wired at e3; the wire's far end
    is the chip port "out". The pad's other three sides are open."""
    b = LayoutBuilder()
    p, w = C.pad(100_000), C.wire(60_000)
    b.add(p)
    b.add(w)
    b.component("chip", ports=[Port("out", 110_000, 0, 0, "electrical")])
    b.place("chip", p.name, 0, 0, name="p1")
    b.place("chip", w.name, 50_000, 0, name="w")
    return str(b.write(path))


PAD_SCHEMATIC = json.dumps({"chip": {
    "instances": {"p1": {"component": "pad"}, "w": {"component": "wire"}},
    "nets": [{"p1": "p1,e3", "p2": "w,e1"}],
    "ports": {"out": "w,e2"},
}})


@pytest.fixture
def straights(tmp_path):
    return two_straights(tmp_path / "chip.gds")


@pytest.fixture
def gapped(tmp_path):
    return two_straights(tmp_path / "gap.gds", gap=5)


@pytest.fixture
def pads(tmp_path):
    return pad_and_wire(tmp_path / "pads.gds")


def report(*args, **kwargs):
    """The YAML and JSON reports, parsed; they must agree."""
    as_yaml = yaml.safe_load(kavro.lvs(*args, **kwargs))
    as_json = json.loads(kavro.lvs(*args, format="json", **kwargs))
    assert as_yaml == as_json
    return as_json


# -- results ----------------------------------------------------------------------------------

def test_matching_layout_passes(straights):
    assert kavro.lvs(straights, straights_schematic()) == "ok: true\nerror_count: 0\n"
    assert kavro.lvs(straights, straights_schematic(), format="json") == '{\n  "ok": true,\n  "error_count": 0\n}'
    assert kavro.lvs_ok(straights, straights_schematic()) is True


def test_connection_missing_in_schematic(straights):
    result = report(straights, straights_schematic(connected=False))
    assert result == {"ok": False, "error_count": 1,
                      "net_errors": [{"error_type": "missing_in_schematic", "ports": ["s1,o2", "s2,o1"]}]}
    assert kavro.lvs_ok(straights, straights_schematic(connected=False)) is False


@pytest.mark.parametrize("layout, schematic, kwargs", [
    ("straights", straights_schematic(), {}),
    ("straights", straights_schematic(connected=False), {}),
    ("gapped", straights_schematic(), {}),
    ("gapped", straights_schematic(), {"tolerance_nm": 10}),
    ("pads", PAD_SCHEMATIC, {}),
])
def test_lvs_ok_agrees_with_the_report(request, layout, schematic, kwargs):
    path = request.getfixturevalue(layout)
    assert kavro.lvs_ok(path, schematic, **kwargs) is report(path, schematic, **kwargs)["ok"]


def test_tolerance_bridges_a_gap(gapped):
    assert kavro.lvs_ok(gapped, straights_schematic()) is False
    assert kavro.lvs_ok(gapped, straights_schematic(), tolerance_nm=10) is True
    assert kavro.lvs_ok(gapped, straights_schematic(), None) is False  # None: not given


def test_positional_names_map_onto_the_schematic_with_their_ports(tmp_path):
    # The layout names its instances by position; the schematic places its own names there.
    path = two_straights(tmp_path / "positional.gds", names=("straight_0_0", "straight_10_0"))
    placements = {"s1": {"x": 0.0, "y": 0.0}, "s2": {"x": 10.3, "y": -0.2}}
    # Instances, nets and the top-level ports o1 and o2 all compare under s1 and s2.
    assert report(path, straights_schematic(placements=placements)) == {"ok": True, "error_count": 0}

    far = {"s1": {"x": 0.0, "y": 0.0}, "s2": {"x": 12.0, "y": 0.0}}
    result = report(path, straights_schematic(placements=far))
    assert result["ok"] is False
    assert {"error_type": "missing_in_layout", "name": "s2", "component": "straight"} in result["instance_errors"]


def test_top_cell_chooses_the_schematic_circuit(straights):
    circuits = json.loads(straights_schematic())
    circuits = {"other": {"instances": {"x": {"component": "mmi"}}}, "chip": circuits["chip"]}
    assert kavro.lvs_ok(straights, json.dumps(circuits)) is True  # the layout's top cell is chip
    result = report(straights, json.dumps(circuits), top_cell="other")
    assert result["ok"] is False
    assert {"error_type": "missing_in_layout", "name": "x", "component": "mmi"} in result["instance_errors"]


# -- a flat netlist as the schematic ------------------------------------------------------------

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"


def test_flat_netlist_of_a_real_design():
    # The framework's netlist as JSON, not wrapped in a circuit name: the text convert reads.
    flat = json.dumps(yaml.safe_load((CORPUS / "p_mzi.pic.yml").read_text()))
    assert json.loads(kavro.convert(flat))["instances"]
    assert kavro.lvs(CORPUS / "p_mzi.gds", flat) == "ok: true\nerror_count: 0\n"
    assert kavro.lvs_ok(CORPUS / "p_mzi.gds", flat) is True
    # The same findings as the file loaded as a circuit.
    named = kavro.load_schematics([str(CORPUS / "p_mzi.pic.yml")])
    for fmt in ("yaml", "lyrdb"):
        assert kavro.lvs(CORPUS / "m_mzi_open.gds", flat, format=fmt) == \
            kavro.lvs(CORPUS / "m_mzi_open.gds", named, format=fmt)


@pytest.mark.parametrize("first, empty", [
    ("instances", None), ("connections", {}), ("routes", {}), ("nets", None), ("ports", None), ("placements", {}),
])
def test_any_netlist_section_first_makes_a_flat_netlist(straights, first, empty):
    chip = json.loads(straights_schematic())["chip"]
    flat = {first: chip.pop(first, empty), **chip}
    assert report(straights, json.dumps(flat)) == {"ok": True, "error_count": 0}
    # Wrongly shaped sections are a schematic error, not another reading.
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        kavro.lvs(straights, json.dumps({first: 5, **chip}))


# -- equivalent ports -------------------------------------------------------------------------

def test_pins_make_open_pad_sides_harmless(pads):
    assert report(pads, PAD_SCHEMATIC) == {"ok": True, "error_count": 0}
    assert report(pads, PAD_SCHEMATIC, use_pins=None) == {"ok": True, "error_count": 0}
    # Without the pin each open side is a port of its own, which the schematic leaves free too.
    sides = [{"instance_ports": ["p1,e1"]}, {"instance_ports": ["p1,e2"]}, {"instance_ports": ["p1,e4"]}]
    assert report(pads, PAD_SCHEMATIC, use_pins=False) == {"ok": True, "error_count": 0,
                                                           "unconnected_in_schematic": sides}
    assert report(pads, PAD_SCHEMATIC, use_pins=False, strict_opens=True) == {"ok": False, "error_count": 3,
                                                                              "open_errors": sides}


def test_explicit_groups_from_a_dict(pads):
    # Strictly read, so that open pad sides the groups leave are errors.
    groups = {"pad": ["e1", "e2", "e3", "e4"]}
    assert report(pads, PAD_SCHEMATIC, use_pins=False, equivalent_ports=groups, strict_opens=True)["ok"] is True
    # Any sequence of port names will do.
    assert report(pads, PAD_SCHEMATIC, use_pins=False, equivalent_ports={"pad": ("e1", "e2", "e3", "e4")},
                  strict_opens=True)["ok"]
    # A group of another component leaves the pad's sides open.
    assert report(pads, PAD_SCHEMATIC, use_pins=False, equivalent_ports={"wire": ["e1", "e2"]},
                  strict_opens=True)["ok"] is False


def test_auto_without_layers_derives_nothing_and_pins_still_apply(pads):
    assert report(pads, PAD_SCHEMATIC, equivalent_ports="auto", strict_opens=True)["ok"] is True
    assert report(pads, PAD_SCHEMATIC, equivalent_ports="auto", use_pins=False, strict_opens=True)["ok"] is False


# -- configuration file -----------------------------------------------------------------------

def test_configuration_of_the_working_directory(work, pads):
    (work / "kavro.toml").write_text("use-pins = false\nstrict-opens = true\n")
    assert kavro.lvs_ok(pads, PAD_SCHEMATIC) is False  # lvs_ok reads the file too
    assert report(pads, PAD_SCHEMATIC)["ok"] is False
    assert report(pads, PAD_SCHEMATIC, use_pins=True)["ok"] is True  # the caller wins
    assert report(pads, PAD_SCHEMATIC, strict_opens=False)["ok"] is True
    assert kavro.lvs_ok(pads, PAD_SCHEMATIC, strict_opens=False) is True
    assert kavro.lvs_ok(pads, PAD_SCHEMATIC, None, None) is False  # None: not given


def test_configuration_found_in_a_parent_folder(work, monkeypatch, gapped):
    (work / "pyproject.toml").write_text("[project]\nname = \"chip\"\n\n[tool.kavro]\ntolerance = 10\n")
    (work / "sub" / "deeper").mkdir(parents=True)
    monkeypatch.chdir(work / "sub" / "deeper")
    assert kavro.lvs_ok(gapped, straights_schematic()) is True
    assert kavro.lvs_ok(gapped, straights_schematic(), tolerance_nm=1) is False


@pytest.mark.parametrize("text", [
    "tolerance = 10\nuse-pins = \"no\"\n",      # one bad value hides the whole file
    "tolerance = 10\nequivalent-ports = \"Auto\"\n",
    "tolerance = [\n",
])
def test_broken_configuration_is_ignored(work, gapped, text):
    (work / "kavro.toml").write_text(text)
    assert kavro.lvs_ok(gapped, straights_schematic()) is False
    assert report(gapped, straights_schematic())["ok"] is False


def test_configured_groups_and_short_layers(work, pads):
    (work / "kavro.toml").write_text(
        "use-pins = false\nshort-layers = [[99, 0]]\n[equivalent-ports]\npad = [\"e1\", \"e2\", \"e3\", \"e4\"]\n")
    assert kavro.lvs_ok(pads, PAD_SCHEMATIC) is True
    # An explicit empty layer list is a given value, like any other.
    assert report(pads, PAD_SCHEMATIC, short_layers=[])["ok"] is True


# -- argument conversion ----------------------------------------------------------------------

def test_signatures():
    lvs = inspect.signature(kavro.lvs)
    assert [(p.name, p.default) for p in lvs.parameters.values()] == [
        ("layout_path", inspect.Parameter.empty), ("schematic_json", inspect.Parameter.empty),
        ("format", "yaml"), ("tolerance_nm", None), ("short_layers", None), ("connected_layers", None),
        ("equivalent_ports", None), ("use_pins", None), ("top_cell", None), ("strict_opens", None),
        ("config", None), ("max_instances", None), ("check_settings", None), ("check_connections", None),
        ("settings_tolerance", None)]
    lvs_ok = inspect.signature(kavro.lvs_ok)
    assert [(p.name, p.default) for p in lvs_ok.parameters.values()] == [
        ("layout_path", inspect.Parameter.empty), ("schematic_json", inspect.Parameter.empty),
        ("tolerance_nm", None), ("strict_opens", None), ("config", None), ("max_instances", None),
        ("check_settings", None), ("check_connections", None), ("settings_tolerance", None)]
    assert kavro.lvs.__doc__.startswith("Run LVS comparison between a schematic and layout.")
    assert kavro.lvs_ok.__doc__.startswith("Check if LVS passes between a schematic and layout.")


def test_layer_arguments_accepted(straights):
    schematic = straights_schematic()
    assert report(straights, schematic, short_layers=[(99, 0)])["ok"] is True
    assert report(straights, schematic, short_layers=((2**31 - 1, -2**31),))["ok"] is True
    assert report(straights, schematic, connected_layers=[((98, 0), (99, 0))])["ok"] is True
    assert report(straights, schematic, short_layers=[], connected_layers=[])["ok"] is True


@pytest.mark.parametrize("kwargs, name", [
    ({"layout_path": 123}, "layout_path"),
    ({"schematic_json": b"{}"}, "schematic_json"),
    ({"format": None}, "format"),
    ({"tolerance_nm": "1"}, "tolerance_nm"),
    ({"tolerance_nm": 1.0}, "tolerance_nm"),
    ({"short_layers": [[1, 0]]}, "short_layers"),  # pairs must be tuples
    ({"short_layers": "1,0"}, "short_layers"),
    ({"short_layers": (1, 0)}, "short_layers"),  # one pair instead of a list of pairs
    ({"short_layers": [(1,)]}, "short_layers"),
    ({"short_layers": [(1, 0, 0)]}, "short_layers"),
    ({"short_layers": [(1, "0")]}, "short_layers"),
    ({"short_layers": 5}, "short_layers"),
    ({"connected_layers": [((1, 0), [2, 0])]}, "connected_layers"),
    ({"connected_layers": [(1, 0)]}, "connected_layers"),
    ({"use_pins": 1}, "use_pins"),
    ({"top_cell": 5}, "top_cell"),
    ({"strict_opens": 1}, "strict_opens"),
    ({"strict_opens": "yes"}, "strict_opens"),
])
def test_conversion_errors_name_the_parameter(straights, kwargs, name):
    args = {"layout_path": straights, "schematic_json": straights_schematic(), **kwargs}
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        kavro.lvs(**args)
    if name in ("tolerance_nm", "strict_opens"):
        with pytest.raises(TypeError, match=rf"^argument '{name}': "):
            kavro.lvs_ok(straights, straights_schematic(), **kwargs)


@pytest.mark.parametrize("value", [5, ["e1"], {"pad": "e1"}, {"pad": [1]}, {1: ["e1"]}])
def test_equivalent_ports_of_neither_form(straights, value):
    with pytest.raises(TypeError) as info:
        kavro.lvs(straights, straights_schematic(), equivalent_ports=value)
    message = str(info.value)
    assert message.startswith("argument 'equivalent_ports': ")
    assert "EquivalentPortsArg" in message and "Dict" in message and "Auto" in message


@pytest.mark.parametrize("kwargs", [
    {"short_layers": [(2**31, 0)]},
    {"short_layers": [(0, -2**31 - 1)]},
    {"connected_layers": [((1, 0), (2**40, 0))]},
    {"short_layers": [(2**70, 0)]},
])
def test_layers_beyond_32_bits_overflow(straights, kwargs):
    with pytest.raises(OverflowError):
        kavro.lvs(straights, straights_schematic(), **kwargs)


def test_binding_errors(straights):
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'schematic_json'"):
        kavro.lvs(straights)
    with pytest.raises(TypeError, match="lvs\\(\\) got an unexpected keyword argument 'colour'"):
        kavro.lvs(straights, "{}", colour=1)
    with pytest.raises(TypeError, match="lvs_ok\\(\\) got an unexpected keyword argument 'format'"):
        kavro.lvs_ok(straights, "{}", format="json")
    with pytest.raises(TypeError, match="lvs\\(\\) got multiple values for argument 'format'"):
        kavro.lvs(straights, "{}", "yaml", format="json")
    with pytest.raises(TypeError, match="^argument 'tolerance_nm': "):
        kavro.lvs_ok(straights, "{}", "1")


def test_path_like_layout(straights):
    from pathlib import Path
    assert kavro.lvs_ok(Path(straights), straights_schematic()) is True


# -- errors and their order -------------------------------------------------------------------

def test_equivalent_ports_string_must_be_auto(straights):
    with pytest.raises(ValueError) as info:
        kavro.lvs(straights, straights_schematic(), equivalent_ports="Auto")
    assert str(info.value) == 'equivalent_ports must be a dict or the string "auto", got "Auto"'
    with pytest.raises(ValueError) as info:
        kavro.lvs(straights, straights_schematic(), equivalent_ports='a"b\\c\n')
    assert str(info.value).endswith(r'got "a\"b\\c\n"')


@pytest.mark.parametrize("text", ["[]", "not json", '{"chip": 5}', '"chip"'])
def test_bad_schematic_json(straights, text):
    for call in (lambda: kavro.lvs(straights, text), lambda: kavro.lvs_ok(straights, text)):
        with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
            call()


def test_errors_come_in_step_order(tmp_path, straights):
    missing = str(tmp_path / "missing.gds")
    bad_utf8 = os.fsdecode(b"/tmp/\xff.gds")
    # The schematic first, then the equivalent_ports string, then the path, then the layout.
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        kavro.lvs(missing, "[]", equivalent_ports="Auto", format="xml")
    # (The schematic is read while the arguments after it are checked: it still wins over them.)
    for call in (lambda: kavro.lvs(bad_utf8, "[]", max_instances=-1), lambda: kavro.lvs(straights, "[]", config=5),
                 lambda: kavro.lvs_ok(bad_utf8, "{"), lambda: kavro.lvs_ok(missing, "{")):
        with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
            call()
    with pytest.raises(ValueError, match="^equivalent_ports must be"):
        kavro.lvs(bad_utf8, "{}", equivalent_ports="Auto", format="xml")
    with pytest.raises(ValueError, match="^path contains invalid UTF-8$"):
        kavro.lvs(bad_utf8, "{}", format="xml")
    with pytest.raises(ValueError, match="^path contains invalid UTF-8$"):
        kavro.lvs_ok(bad_utf8, "{}")
    with pytest.raises(ValueError, match="^GDS file error: "):
        kavro.lvs(missing, "{}", format="xml")
    with pytest.raises(ValueError, match="^GDS file error: "):
        kavro.lvs_ok(missing, "{}")
    # The format only once the whole check has run.
    with pytest.raises(ValueError, match=f"^{FORMAT_ERROR}$"):
        kavro.lvs(straights, straights_schematic(), format="xml")
    with pytest.raises(ValueError, match=f"^{FORMAT_ERROR}$"):
        kavro.lvs(straights, straights_schematic(), format="YAML")


def test_broken_file_is_a_gds_error(tmp_path):
    path = tmp_path / "broken.gds"
    path.write_bytes(b"\x00\x06\x00\x02\x02\x58garbage")
    with pytest.raises(ValueError, match="^GDS file error: "):
        kavro.lvs(str(path), "{}")
