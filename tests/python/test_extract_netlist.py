"""extract_netlist: the netlist of a GDS layout, as YAML or JSON, with its tolerance and errors."""

import inspect
import json
import os
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures import LayoutBuilder, Port, box, gds_records

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "splitter.gds"
FORMAT_ERROR = "format must be 'yaml' or 'json'"
STRAIGHT = "straight_L10_N2"


def straight_ports(length=10_000):
    return [Port("o1", 0, 0, 180), Port("o2", length, 0, 0)]


def write_chain(path, gap=0, top_ports=True):
    """Two straights in a row, `gap` nm apart; the top cell exposes the free end of the first."""
    b = LayoutBuilder()
    b.component(STRAIGHT, straight_ports(), polygons=[box(1, 0, 0, -250, 10_000, 250)])
    if top_ports:
        b.component("top", [Port("in", 0, 0, 180)])
    else:
        b.cell("top")
    b.place("top", STRAIGHT, 0, 0, name="s1")
    b.place("top", STRAIGHT, 10_000 + gap, 0, name="s2")
    return b.write(path)


@pytest.fixture
def chain_gds(tmp_path):
    return write_chain(tmp_path / "chain.gds")


def nets_of(path, **kwargs):
    return json.loads(kavro.extract_netlist(path, format="json", **kwargs)).get("nets", [])


# -- output -----------------------------------------------------------------------------------

def test_yaml_text(chain_gds):
    expected = (
        "instances:\n"
        "  s1: straight\n"
        "  s2: straight\n"
        "nets:\n"
        "- p1: s1,o2\n"
        "  p2: s2,o1\n"
        "ports:\n"
        "  in: s1,o1\n"
    )
    assert kavro.extract_netlist(chain_gds) == expected
    assert kavro.extract_netlist(chain_gds, "yaml", 1) == expected
    assert kavro.extract_netlist(gds_path=chain_gds, format="yaml", tolerance_nm=1) == expected
    assert type(kavro.extract_netlist(chain_gds)) is str


def test_json_text_is_two_space_pretty_without_final_newline(chain_gds):
    expected = (
        '{\n'
        '  "instances": {\n'
        '    "s1": "straight",\n'
        '    "s2": "straight"\n'
        '  },\n'
        '  "nets": [\n'
        '    {\n'
        '      "p1": "s1,o2",\n'
        '      "p2": "s2,o1"\n'
        '    }\n'
        '  ],\n'
        '  "ports": {\n'
        '    "in": "s1,o1"\n'
        '  }\n'
        '}'
    )
    assert kavro.extract_netlist(chain_gds, "json") == expected


def test_sections_without_content_are_left_out(tmp_path):
    path = write_chain(tmp_path / "gap.gds", gap=5_000, top_ports=False)
    assert kavro.extract_netlist(path) == "instances:\n  s1: straight\n  s2: straight\n"
    b = LayoutBuilder()
    b.cell("top", polygons=[box(1, 0, 0, 0, 10, 10)])
    empty = b.write(tmp_path / "empty.gds")
    assert kavro.extract_netlist(empty) == "{}\n"
    assert kavro.extract_netlist(empty, "json") == "{}"


def test_rotated_and_mirrored_placements_connect(tmp_path):
    # s2 turned round faces s1 with its o2; a mirrored bend turns south, where a straight rotated by
    # 270 starts; a third straight at the bend's input point faces the same way and stays open.
    b = LayoutBuilder()
    b.component(STRAIGHT, straight_ports())
    b.component("bend_euler_R10", [Port("o1", 0, 0, 180), Port("o2", 10_000, 10_000, 90)])
    b.cell("top")
    b.place("top", STRAIGHT, 0, 0, name="s1")
    b.place("top", STRAIGHT, 20_000, 0, rotation=180, name="s2")
    b.place("top", "bend_euler_R10", 20_000, 0, mirror=True, name="b1")
    b.place("top", STRAIGHT, 30_000, -10_000, rotation=270, name="s3")
    path = b.write(tmp_path / "turns.gds")
    assert nets_of(path) == [
        {"p1": "s1,o2", "p2": "s2,o2"},
        {"p1": "s2,o1", "p2": "b1,o1"},
        {"p1": "b1,o2", "p2": "s3,o1"},
    ]


def test_port_types_must_agree(tmp_path):
    b = LayoutBuilder()
    b.component("wg", [Port("o1", 0, 0, 0, "optical")])
    b.component("pad", [Port("e1", 0, 0, 180, "electrical")])
    b.component("any", [Port("x", 0, 0, 180, None)])
    b.cell("top")
    b.place("top", "wg", 0, 0, name="w")
    b.place("top", "pad", 0, 0, name="p")
    b.place("top", "any", 0, 0, name="a")
    assert nets_of(b.write(tmp_path / "types.gds")) == [{"p1": "w,o1", "p2": "a,x"}]


def test_bundled_example_reads_the_same_in_both_formats():
    as_yaml = yaml.safe_load(kavro.extract_netlist(EXAMPLE))
    as_json = json.loads(kavro.extract_netlist(EXAMPLE, "json"))
    assert as_yaml == as_json
    assert as_json["nets"]
    for net in as_json["nets"]:
        for end in (net["p1"], net["p2"]):
            assert end.split(",")[0] in as_json["instances"]


# -- tolerance --------------------------------------------------------------------------------

@pytest.mark.parametrize("gap, tolerance, connected", [
    (0, 0, True),
    (1, 0, False),
    (1, 1, True),
    (2, 1, False),
    (2, 2, True),
    (2_000, 2_000, True),
    (2_001, 2_000, False),
    (0, 2**63 - 1, True),
])
def test_tolerance(tmp_path, gap, tolerance, connected):
    path = write_chain(tmp_path / "chain.gds", gap=gap, top_ports=False)
    assert bool(nets_of(path, tolerance_nm=tolerance)) == connected


def test_default_tolerance_is_one_nanometre(tmp_path):
    assert kavro.DEFAULT_TOLERANCE_NM == 1
    one = write_chain(tmp_path / "one.gds", gap=1)
    two = write_chain(tmp_path / "two.gds", gap=2)
    assert nets_of(one) == nets_of(one, tolerance_nm=kavro.DEFAULT_TOLERANCE_NM) != []
    assert nets_of(two) == []


@pytest.mark.parametrize("value", [-1, -2**63])
def test_a_negative_tolerance_is_refused(chain_gds, value):
    # It would mean that nothing connects.
    with pytest.raises(ValueError, match=f"^tolerance_nm must not be negative, got {value}$"):
        kavro.extract_netlist(chain_gds, "yaml", value)


@pytest.mark.parametrize("value", [None, 1.0, "1", 2**63, -2**63 - 1, [1]])
def test_tolerance_must_be_a_64_bit_int(chain_gds, value):
    with pytest.raises(TypeError) as info:
        kavro.extract_netlist(chain_gds, "yaml", value)
    assert str(info.value).startswith("argument 'tolerance_nm': ")


# -- errors -----------------------------------------------------------------------------------

def test_layout_with_only_the_context_cell_has_no_top_cell(tmp_path):
    path = gds_records.minimal_library({}, context={"wg": []}).write(tmp_path / "context.gds")
    with pytest.raises(ValueError) as info:
        kavro.extract_netlist(path)
    assert str(info.value) == "Cell not found: No cells found in GDS"
    assert info.value.__cause__ is None


@pytest.mark.parametrize("content", [b"", b"\x00\x06\x00\x02\x02\x58", b"instances: {}\n"], ids=["empty", "truncated", "text"])
def test_unreadable_files_raise_gds_file_error(tmp_path, content):
    path = tmp_path / "bad.gds"
    path.write_bytes(content)
    with pytest.raises(ValueError, match="^GDS file error: .+"):
        kavro.extract_netlist(path)


def test_missing_file_raises_gds_file_error_before_the_format_is_checked(tmp_path):
    with pytest.raises(ValueError, match="^GDS file error: "):
        kavro.extract_netlist(tmp_path / "missing.gds", "xml")


@pytest.mark.parametrize("fmt", ["YAML", "Json", "", "lyrdb", "yml"])
def test_unknown_format_is_rejected_after_extraction(chain_gds, fmt):
    with pytest.raises(ValueError) as info:
        kavro.extract_netlist(chain_gds, fmt)
    assert str(info.value) == FORMAT_ERROR


def test_binding_errors(chain_gds):
    with pytest.raises(TypeError):
        kavro.extract_netlist()
    with pytest.raises(TypeError, match=r"^extract_netlist\(\) got an unexpected keyword argument 'tolerance'"):
        kavro.extract_netlist(chain_gds, tolerance=1)
    with pytest.raises(TypeError, match=r"^extract_netlist\(\) got multiple values for argument 'format'"):
        kavro.extract_netlist(chain_gds, "yaml", format="json")
    with pytest.raises(TypeError):
        kavro.extract_netlist(chain_gds, "yaml", 1, "extra")
    with pytest.raises(TypeError, match="^argument 'gds_path': "):
        kavro.extract_netlist(123)
    with pytest.raises(TypeError, match="^argument 'format': "):
        kavro.extract_netlist(chain_gds, None)


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return str(self.path)


def test_path_like_objects_are_accepted_like_strings(chain_gds):
    expected = kavro.extract_netlist(str(chain_gds))
    assert kavro.extract_netlist(Path(chain_gds)) == expected
    assert kavro.extract_netlist(FsPath(chain_gds)) == expected


def test_path_with_invalid_utf8_is_rejected_before_anything_else():
    with pytest.raises(ValueError, match="^path contains invalid UTF-8$"):
        kavro.extract_netlist(os.fsdecode(b"/tmp/\xff.gds"), "xml")


# -- module surface ---------------------------------------------------------------------------

def test_signature_and_docstring():
    params = inspect.signature(kavro.extract_netlist).parameters
    assert [(p.name, p.default) for p in params.values()] == [
        ("gds_path", inspect.Parameter.empty), ("format", "yaml"), ("tolerance_nm", 1), ("max_instances", None)]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params.values())
    doc = kavro.extract_netlist.__doc__
    assert doc.startswith("Extract a netlist from a GDS file.")
    for word in ("gds_path", "format", "tolerance_nm"):
        assert word in doc


def test_registered_first():
    from kavro import _kavro
    names = [n for n in vars(_kavro) if not n.startswith("_")]
    assert names[0] == "extract_netlist"
    assert names.index("extract_netlist") < names.index("extract_ports")
    assert kavro.__all__[1] == "extract_netlist"
