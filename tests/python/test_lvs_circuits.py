"""lvs and lvs_ok on whole circuits (tests/fixtures/circuits.py): the complete report of each, and
what bad input gives.

Every expected report below is worked out from the comparison rules, not copied from a run: the
comments give the reasoning for the ones with errors.
"""

import json
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures import LayoutBuilder, circuits, gds_records

CLEAN = "ok: true\nerror_count: 0\n"
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


pytestmark = pytest.mark.usefixtures("work")


def run(circuit, directory, **kwargs):
    path = circuit.write(directory)
    text = circuit.schematic_json()
    report = kavro.lvs(path, text, **kwargs)
    return path, text, report


# -- complete reports ---------------------------------------------------------------------------

# The cut removes the 20 um straight between b_0u_1 and b_0u_3: from split_0,o2 the trace runs
# through b_0u_1 and stops at its open end, and from split_1,o1 it enters b_0u_3, whose other port
# is on no net, so the net is missing. The two bends are layout-only two-ports and are not reported;
# their dangling ports are, in layout order.
CUT = """\
ok: false
error_count: 3
net_errors:
- error_type: missing_in_layout
  ports:
  - split_0,o2
  - split_1,o1
open_errors:
- instance_ports:
  - b_0u_1,o2
- instance_ports:
  - b_0u_3,o1
"""

# The layout's gc_1 sits behind split_1,o2 and gc_0 behind split_1,o3. Both schematic links are
# missing in the layout (in schematic order), and both layout connections are missing in the
# schematic, each written with the smaller port first and sorted.
SWAPPED = """\
ok: false
error_count: 4
net_errors:
- error_type: missing_in_layout
  ports:
  - split_1,o2
  - gc_0,o1
- error_type: missing_in_layout
  ports:
  - split_1,o3
  - gc_1,o1
- error_type: missing_in_schematic
  ports:
  - gc_0,o1
  - split_1,o3
- error_type: missing_in_schematic
  ports:
  - gc_1,o1
  - split_1,o2
"""

# The connectivity is unchanged: only the component differs.
EXCHANGED = """\
ok: false
error_count: 1
instance_errors:
- error_type: component_mismatch
  name: gc_3
  schematic_component: grating_coupler_elliptical
  layout_component: grating_coupler_rectangular
"""

# A pad has four ports, so it is no routing two-port: it is missing in the schematic. Its four open
# sides form one open error through the pad's pin group, in the group's order.
STRAY_PAD = """\
ok: false
error_count: 2
instance_errors:
- error_type: missing_in_schematic
  name: pad_x
  component: pad
open_errors:
- instance_ports:
  - pad_x,e1
  - pad_x,e2
  - pad_x,e3
  - pad_x,e4
"""

# split_2 is placed 1.5 um from the layout's MMI at (45.5, -40.625): too far to pair them. The
# schematic's split_2 is missing in the layout with its three nets; the layout's MMI keeps its name
# from cell and position and is missing in the schematic. The other six instances (and the
# top-level port's target) pair by position.
POSITIONAL_TOO_FAR = """\
ok: false
error_count: 5
instance_errors:
- error_type: missing_in_layout
  name: split_2
  component: mmi1x2
- error_type: missing_in_schematic
  name: mmi1x2_45500_-40625
  component: mmi1x2
net_errors:
- error_type: missing_in_layout
  ports:
  - split_0,o3
  - split_2,o1
- error_type: missing_in_layout
  ports:
  - split_2,o2
  - gc_2,o1
- error_type: missing_in_layout
  ports:
  - split_2,o3
  - gc_3,o1
"""

# The sub-circuit's up and dn name the wrong MMI outputs; the names are the flattened ones.
HIERARCHY_SWAPPED = """\
ok: false
error_count: 4
net_errors:
- error_type: missing_in_layout
  ports:
  - s1~mmi,o3
  - gc_up,o1
- error_type: missing_in_layout
  ports:
  - s1~mmi,o2
  - gc_dn,o1
- error_type: missing_in_schematic
  ports:
  - gc_dn,o1
  - s1~mmi,o3
- error_type: missing_in_schematic
  ports:
  - gc_up,o1
  - s1~mmi,o2
"""

CASES = [
    pytest.param(circuits.splitter_tree, CLEAN, id="tree"),
    pytest.param(circuits.splitter_tree_cut, CUT, id="tree-cut"),
    pytest.param(circuits.splitter_tree_swapped, SWAPPED, id="tree-swapped"),
    pytest.param(circuits.splitter_tree_exchanged, EXCHANGED, id="tree-exchanged"),
    pytest.param(circuits.splitter_tree_stray_pad, STRAY_PAD, id="tree-stray-pad"),
    pytest.param(circuits.splitter_tree_positional, CLEAN, id="positional"),
    pytest.param(lambda: circuits.splitter_tree_positional({"split_2": (0.6, -0.6), "gc_0": (-0.9, 0.0)}),
                 CLEAN, id="positional-within-1um"),
    pytest.param(lambda: circuits.splitter_tree_positional({"split_2": (1.5, 0.0)}), POSITIONAL_TOO_FAR,
                 id="positional-too-far"),
    pytest.param(lambda: circuits.pad_array(named=True), CLEAN, id="array-named"),
    pytest.param(lambda: circuits.pad_array(named=False), CLEAN, id="array-positional"),
    pytest.param(circuits.hierarchical_splitter, CLEAN, id="hierarchy"),
    pytest.param(lambda: circuits.hierarchical_splitter(swap_ports=True), HIERARCHY_SWAPPED,
                 id="hierarchy-swapped-ports"),
]


@pytest.mark.parametrize("build, expected", CASES)
def test_report(build, expected, tmp_path):
    path, text, report = run(build(), tmp_path)
    assert report == expected
    assert kavro.lvs_ok(path, text) is yaml.safe_load(expected)["ok"]


def test_json_report_is_the_same_document(tmp_path):
    circuit = circuits.splitter_tree_swapped()
    path = circuit.write(tmp_path)
    report = kavro.lvs(path, circuit.schematic_json(), format="json")
    assert report == json.dumps(yaml.safe_load(SWAPPED), indent=2)
    assert report.startswith('{\n  "ok": false,\n  "error_count": 4,\n  "net_errors": [\n    {\n')


def test_clean_json_report(tmp_path):
    circuit = circuits.splitter_tree()
    path = circuit.write(tmp_path)
    assert kavro.lvs(path, circuit.schematic_json(), format="json") == '{\n  "ok": true,\n  "error_count": 0\n}'


def test_bundled_example_matches_its_schematic():
    """The demo's first run (make demo)."""
    layout = EXAMPLES / "splitter.gds"
    schematic = kavro.load_schematics([EXAMPLES / "splitter.pic.yml"])
    assert kavro.lvs(layout, schematic) == CLEAN
    assert kavro.lvs_ok(layout, schematic) is True


# gc_3 sits 2 nm east of the end of its route: at a tolerance below 2 nm the route ends open at the
# straight r_2d_3 and the grating's port is open too.
GAP = """\
ok: false
error_count: 3
net_errors:
- error_type: missing_in_layout
  ports:
  - split_2,o3
  - gc_3,o1
open_errors:
- instance_ports:
  - r_2d_3,o2
- instance_ports:
  - gc_3,o1
"""


@pytest.mark.parametrize("build, tolerance, expected", [
    pytest.param(circuits.splitter_tree_gap, None, GAP, id="gap-default"),
    pytest.param(circuits.splitter_tree_gap, 1, GAP, id="gap-1nm"),
    pytest.param(circuits.splitter_tree_gap, 2, CLEAN, id="gap-2nm"),
    pytest.param(circuits.splitter_tree, 0, CLEAN, id="exact-0nm"),
])
def test_tolerance(build, tolerance, expected, tmp_path):
    path, text, report = run(build(), tmp_path, tolerance_nm=tolerance)
    assert report == expected
    assert kavro.lvs_ok(path, text, tolerance_nm=tolerance) is yaml.safe_load(expected)["ok"]


# -- schematics that name what the layout lacks, and empty netlists -----------------------------

def tree_schematic_with(**changes):
    circuit = circuits.splitter_tree()
    top = circuit.schematic["splitter_tree"]
    for key, extra in changes.items():
        top[key] = {**top[key], **extra}
    return circuit


# ghost is no schematic instance either: only its net is reported. split_2 has no port o7; from
# gc_3,o1 the trace ends at split_2,o3. The top-level port "out" points at an unknown instance.
UNKNOWN_NAMES = """\
ok: false
error_count: 3
net_errors:
- error_type: missing_in_layout
  ports:
  - ghost,o1
  - split_0,o1
- error_type: missing_in_layout
  ports:
  - split_2,o7
  - gc_3,o1
port_errors:
- error_type: missing_in_layout
  name: out
  instance_port: nobody,o1
"""


def test_schematic_naming_unknown_instances_and_ports(tmp_path):
    circuit = tree_schematic_with(connections={"ghost,o1": "split_0,o1", "split_2,o7": "gc_3,o1"},
                                  ports={"out": "nobody,o1"})
    path, text, report = run(circuit, tmp_path)
    assert report == UNKNOWN_NAMES
    assert kavro.lvs_ok(path, text) is False


# With no schematic at all every layout instance but the routing two-ports is missing in the
# schematic (layout order), and so is the top-level port; no net can be compared.
EMPTY_SCHEMATIC = """\
ok: false
error_count: 8
instance_errors:
- error_type: missing_in_schematic
  name: split_0
  component: mmi1x2
- error_type: missing_in_schematic
  name: split_1
  component: mmi1x2
- error_type: missing_in_schematic
  name: split_2
  component: mmi1x2
- error_type: missing_in_schematic
  name: gc_0
  component: grating_coupler_elliptical
- error_type: missing_in_schematic
  name: gc_1
  component: grating_coupler_elliptical
- error_type: missing_in_schematic
  name: gc_2
  component: grating_coupler_elliptical
- error_type: missing_in_schematic
  name: gc_3
  component: grating_coupler_elliptical
port_errors:
- error_type: missing_in_schematic
  name: in
  instance_port: split_0,o1
"""

SMALL = {"top": {"instances": {"a": "mmi1x2", "b": "mmi1x2"}, "connections": {"a,o2": "b,o1"},
                 "ports": {"in": "a,o1"}}}
EMPTY_LAYOUT = """\
ok: false
error_count: 4
instance_errors:
- error_type: missing_in_layout
  name: a
  component: mmi1x2
- error_type: missing_in_layout
  name: b
  component: mmi1x2
net_errors:
- error_type: missing_in_layout
  ports:
  - a,o2
  - b,o1
port_errors:
- error_type: missing_in_layout
  name: in
  instance_port: a,o1
"""


def empty_top_layout(directory):
    b = LayoutBuilder()
    b.cell("top")
    return b.write(directory / "empty_top.gds")


@pytest.mark.parametrize("layout, schematic, expected", [
    pytest.param("tree", "{}", EMPTY_SCHEMATIC, id="no-circuits"),
    pytest.param("tree", '{"splitter_tree": {}}', EMPTY_SCHEMATIC, id="empty-circuit"),
    pytest.param("empty", "{}", CLEAN, id="both-empty"),
    pytest.param("empty", '{"top": {"instances": {}}}', CLEAN, id="both-empty-circuit"),
    pytest.param("empty", json.dumps(SMALL), EMPTY_LAYOUT, id="empty-layout"),
])
def test_empty_netlists(layout, schematic, expected, tmp_path):
    path = circuits.splitter_tree().write(tmp_path) if layout == "tree" else empty_top_layout(tmp_path)
    assert kavro.lvs(path, schematic) == expected
    assert kavro.lvs_ok(path, schematic) is yaml.safe_load(expected)["ok"]


# -- errors -------------------------------------------------------------------------------------

def no_top_cell_layouts(directory):
    """A library without structures, and one whose only structure is the context cell."""
    yield gds_records.minimal_library().write(directory / "no_structures.gds")
    ctx = {"ghost": [(0, "META('vantile:ports:0')={'name'=>'o1','trans'=>[trans:r0 0,0]}")]}
    yield gds_records.minimal_library(context=ctx).write(directory / "context_only.gds")


def test_layout_without_top_cell(tmp_path):
    text = circuits.splitter_tree().schematic_json()
    for path in no_top_cell_layouts(tmp_path):
        with pytest.raises(ValueError) as err:
            kavro.lvs(path, text)
        assert str(err.value) == "Cell not found: No cells found in GDS"
        with pytest.raises(ValueError) as err:
            kavro.lvs_ok(path, text)
        assert str(err.value) == "Cell not found: No cells found in GDS"


@pytest.mark.parametrize("schematic", ["", "[]", "[{}]", '{"top": [1]}', '{"top": {"instances": 3}}', "{", '"top"'])
def test_schematic_that_is_no_recursive_netlist(schematic, tmp_path):
    path = circuits.splitter_tree().write(tmp_path)
    for call in (kavro.lvs, kavro.lvs_ok):
        with pytest.raises(ValueError) as err:
            call(path, schematic)
        assert str(err.value).startswith("Failed to parse schematic JSON: ")
        assert len(str(err.value)) > len("Failed to parse schematic JSON: ")


@pytest.mark.parametrize(
    "schematic, message",
    [
        ('{"top": {"instances": {"a": {"component": "x", "settings": [1]}}}}',
         "Invalid data format for settings at line 1 column 60"),
        ('{\n  "top": {"instances": {"a": 5}}}', "Invalid data format for Instance at line 2 column 30"),
        ('{"top": {"instances": {"a": "x\u0001"}}}',
         "control character U+0001 must be escaped in a string at line 1 column 31"),
        ('{"top": {"nets": [{"p1": "a,o1", "p1": "b,o1"}]}}', "duplicate field `p1` at line 1 column 34"),
        ('{"top": {"instances": {"a": "x"}}} x', "trailing characters at line 1 column 36"),
    ],
)
def test_schematic_json_errors_name_their_place(schematic, message, tmp_path):
    # The schematic is read before the layout, so a missing layout file does not hide its error.
    for call in (kavro.lvs, kavro.lvs_ok):
        with pytest.raises(ValueError) as err:
            call(tmp_path / "missing.gds", schematic)
        assert str(err.value) == "Failed to parse schematic JSON: " + message


def test_missing_or_broken_layout_file(tmp_path):
    text = circuits.splitter_tree().schematic_json()
    broken = tmp_path / "broken.gds"
    whole = circuits.splitter_tree().write(tmp_path).read_bytes()
    broken.write_bytes(gds_records.truncated(whole, len(whole) // 2))
    for path in (tmp_path / "missing.gds", broken, tmp_path):
        for call in (kavro.lvs, kavro.lvs_ok):
            with pytest.raises(ValueError) as err:
                call(path, text)
            assert str(err.value).startswith("GDS file error: ")


def test_bad_schematic_is_reported_before_a_bad_layout(tmp_path):
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        kavro.lvs(tmp_path / "missing.gds", "[]")


def test_unknown_format_is_reported_after_the_run(tmp_path):
    circuit = circuits.splitter_tree()
    path = circuit.write(tmp_path)
    with pytest.raises(ValueError) as err:
        kavro.lvs(path, circuit.schematic_json(), format="xml")
    assert str(err.value) == "format must be 'yaml', 'json', 'lyrdb', or 'html'"
    # ...only after a successful run: a missing layout is reported first
    with pytest.raises(ValueError, match="^GDS file error: "):
        kavro.lvs(tmp_path / "missing.gds", circuit.schematic_json(), format="xml")


def test_schematic_circuit_that_contains_itself(tmp_path):
    path = circuits.splitter_tree().write(tmp_path)
    for schematic in ({"splitter_tree": {"instances": {"a": "splitter_tree"}}, "other": {}},
                      {"splitter_tree": {"instances": {"a": "sub"}}, "sub": {"instances": {"b": "splitter_tree"}}}):
        for call in (kavro.lvs, kavro.lvs_ok):
            with pytest.raises(ValueError) as err:
                call(path, json.dumps(schematic))
            assert str(err.value).startswith("Parse error: ")
            assert "splitter_tree" in str(err.value)


def test_layout_cell_that_contains_itself_when_flattened(tmp_path):
    """The schematic makes "sub" a circuit, so the run flattens the layout cell sub, which places
    itself."""
    path = gds_records.minimal_library(cells={
        "sub": lambda s: s.sref("sub", 10, 0, props=[(0, "again")]),
        "top": lambda s: s.sref("sub", 0, 0, props=[(0, "u")]),
    }).write(tmp_path / "cycle.gds")
    schematic = json.dumps({"top": {"instances": {"u": "sub"}}, "sub": {"instances": {}}})
    for call in (kavro.lvs, kavro.lvs_ok):
        with pytest.raises(ValueError) as err:
            call(path, schematic)
        assert "'sub'" in str(err.value)
