"""extract_ports: the port table of a GDS file, as YAML or JSON, and the module's calling conventions."""

import json
import os
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures import LayoutBuilder, Pin, Port, box, gds_records
from fixtures.metadata_text import context_properties

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "splitter.gds"
FORMAT_ERROR = "format must be 'yaml' or 'json'"


def write_layout(path, components, top=True):
    """components: cell name -> list of ports (or dict of component() keyword arguments)."""
    b = LayoutBuilder()
    for name, spec in components.items():
        kwargs = spec if isinstance(spec, dict) else {"ports": spec}
        b.component(name, polygons=[box(1, 0, 0, 0, 100, 100)], **kwargs)
    if top:
        b.cell("top")
        for i, name in enumerate(components):
            b.place("top", name, 1000 * i, 0, name=f"i{i}")
    return b.write(path)


def ports(*names):
    return [Port(n, 100 * i, 0, 0) for i, n in enumerate(names)]


@pytest.fixture
def mmi_gds(tmp_path):
    return write_layout(tmp_path / "mmi.gds", {"mmi1x2": ports("o1", "o2", "o3")})


@pytest.fixture
def empty_gds(tmp_path):
    b = LayoutBuilder()
    b.cell("top", polygons=[box(1, 0, 0, 0, 10, 10)])
    b.cell("leaf")
    b.place("top", "leaf", 5, 5, name="l")
    return b.write(tmp_path / "empty.gds")


def table(path, **kwargs):
    """Both formats, parsed; they must agree."""
    as_yaml = yaml.safe_load(kavro.extract_ports(path, **kwargs))
    as_json = json.loads(kavro.extract_ports(path, format="json"))
    assert as_yaml == as_json
    return as_json


# -- output shape -----------------------------------------------------------------------------

def test_yaml_text(mmi_gds):
    expected = "mmi1x2:\n- o1\n- o2\n- o3\n"
    assert kavro.extract_ports(mmi_gds) == expected
    assert kavro.extract_ports(mmi_gds, "yaml") == expected
    assert kavro.extract_ports(gds_path=mmi_gds, format="yaml") == expected


def test_json_text_is_two_space_pretty_without_final_newline(mmi_gds):
    expected = '{\n  "mmi1x2": [\n    "o1",\n    "o2",\n    "o3"\n  ]\n}'
    assert kavro.extract_ports(mmi_gds, "json") == expected
    assert kavro.extract_ports(mmi_gds, format="json") == expected


def test_result_is_str(mmi_gds):
    assert type(kavro.extract_ports(mmi_gds)) is str
    assert type(kavro.extract_ports(mmi_gds, "json")) is str


def test_layout_without_port_metadata_gives_the_empty_mapping(empty_gds):
    assert kavro.extract_ports(empty_gds) == "{}\n"
    assert kavro.extract_ports(empty_gds, "json") == "{}"


def test_table_of_several_components(tmp_path):
    path = write_layout(tmp_path / "many.gds", {
        "mmi1x2": ports("o1", "o2", "o3"),
        "straight_L10_N2": ports("o1", "o2"),
        "pad_S100_100": {"ports": [Port(f"e{i}", 0, 0, 90 * (i - 1), "electrical") for i in (1, 2, 3, 4)],
                         "pins": [Pin("e", [0, 1, 2, 3])]},
        "top_level": [],                      # no ports: not listed
        "only_pins": {"pins": [Pin("e", [0, 1])]},  # pins without ports: not listed
    })
    assert table(path) == {
        "mmi1x2": ["o1", "o2", "o3"],
        "straight": ["o1", "o2"],
        "pad": ["e1", "e2", "e3", "e4"],
    }


def test_components_are_named_by_the_simplified_cell_name(tmp_path):
    path = write_layout(tmp_path / "names.gds", {
        "bend_euler_RNone": ports("o1", "o2"),
        "MMI_2x2": ports("o1", "o2", "o3", "o4"),
        "ring_plexmold_A1": ports("r1"),      # cut at "_plexmold"
        "_Leading": ports("x"),               # cut at position 0: empty component name
    })
    assert table(path) == {
        "bend_euler": ["o1", "o2"],
        "MMI_2x2": ["o1", "o2", "o3", "o4"],
        "ring": ["r1"],
        "": ["x"],
    }


def test_cells_simplifying_to_one_name_give_one_entry(tmp_path):
    path = write_layout(tmp_path / "wg.gds", {"wg_A1": ports("a1", "a2"), "wg_B2": ports("b1")})
    result = table(path)
    assert list(result) == ["wg"]
    assert result["wg"] in (["a1", "a2"], ["b1"])


def test_port_order_is_the_metadata_order_not_sorted(tmp_path):
    scrambled = ["o2", "o1", "o10", "e3", "o9", "a", "o11", "o3", "e1", "o0", "z", "o4"]
    path = write_layout(tmp_path / "order.gds", {"wg": ports("o2", "o1"), "big": ports(*scrambled)})
    assert table(path) == {"wg": ["o2", "o1"], "big": scrambled}


def test_pins_and_cross_sections_do_not_change_the_table(tmp_path):
    plain = write_layout(tmp_path / "plain.gds", {"pad": ports("e1", "e2", "e3")})
    with_pins = write_layout(tmp_path / "pins.gds", {"pad": {
        "ports": [Port(n, 0, 0, 0, "electrical", "xs_m") for n in ("e1", "e2", "e3")],
        "pins": [Pin("e", [0, 2]), Pin("f", [1]), Pin("g", [0, 7])],
        "cross_sections": {"xs_m": 10_000},
    }})
    assert kavro.extract_ports(with_pins) == kavro.extract_ports(plain)
    assert kavro.extract_ports(with_pins, "json") == kavro.extract_ports(plain, "json")


def test_ports_without_name_are_left_out(tmp_path):
    path = write_layout(tmp_path / "noname.gds", {"c": [Port("o1"), Port(None), Port("o2")], "d": [Port(None)]})
    assert table(path) == {"c": ["o1", "o2"]}


def test_mirrored_or_odd_ports_are_still_listed(tmp_path):
    path = write_layout(tmp_path / "odd.gds", {"c": [Port("o1", 5, 6, 90, mirror=True), Port("o2", port_type=None)]})
    assert table(path) == {"c": ["o1", "o2"]}


def test_names_that_read_as_other_types_stay_strings(tmp_path):
    names = ["true", "no", "null", "~", "1", "1.5", "0x1f", "-", "a: b", "#c", "[x]", "o 1", "{y}"]
    path = write_layout(tmp_path / "quoting.gds", {"c": ports(*names), "yes": ports("o1"), "123": ports("o1")})
    result = table(path)
    assert result == {"c": names, "yes": ["o1"], "123": ["o1"]}


def test_non_ascii_port_names_are_written_as_utf8(tmp_path):
    # klayout escapes non-ASCII text in metadata; a file carrying the bytes as they are is read as
    # UTF-8, with invalid sequences replaced
    props = [(1, "META('vantile:ports:0')={'name'=>'µm_é','trans'=>[trans:r0 0,0]}".encode()),
             (0, b"META('vantile:ports:1')={'name'=>'bad\xff','trans'=>[trans:r0 0,0]}")]
    path = gds_records.minimal_library({"c": None}, context={"c": props}).write(tmp_path / "utf8.gds")
    text = kavro.extract_ports(path, "json")
    assert '"µm_é"' in text  # not \u escaped
    assert json.loads(text) == {"c": ["µm_é", "bad\ufffd"]}
    assert yaml.safe_load(kavro.extract_ports(path)) == {"c": ["µm_é", "bad\ufffd"]}


def test_context_text_from_the_raw_writer_reads_like_klayouts(tmp_path):
    entries = [("vantile:ports:1", {"name": "second", "trans": None}), ("vantile:ports:0", {"name": "first"})]
    path = gds_records.minimal_library({"wg": None}, context={"wg": context_properties(entries)}).write(tmp_path / "r.gds")
    # written last key first: ports:1 comes first in the file, but the key numbers give the order
    assert table(path) == {"wg": ["first", "second"]}


def test_bundled_example():
    assert table(EXAMPLE) == {
        "grating_coupler_elliptical": ["o1"],
        "mmi1x2": ["o1", "o2", "o3"],
        "bend_euler": ["o1", "o2"],
        "straight": ["o1", "o2"],
        "pad": ["e1", "e2", "e3", "e4"],
        "wire": ["e1", "e2"],
    }


# -- paths ------------------------------------------------------------------------------------

class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return str(self.path)


def test_path_like_objects_are_accepted_like_strings(mmi_gds, tmp_path, monkeypatch):
    expected = kavro.extract_ports(str(mmi_gds))
    assert kavro.extract_ports(Path(mmi_gds)) == expected
    assert kavro.extract_ports(FsPath(mmi_gds)) == expected
    monkeypatch.chdir(tmp_path)
    assert kavro.extract_ports("mmi.gds") == expected
    unicode_path = tmp_path / "lay out µ.gds"
    unicode_path.write_bytes(Path(mmi_gds).read_bytes())
    assert kavro.extract_ports(unicode_path) == expected


@pytest.mark.parametrize("make", [os.fsdecode, lambda b: Path(os.fsdecode(b)), lambda b: FsPath(os.fsdecode(b))])
def test_path_with_invalid_utf8_is_rejected(make):
    with pytest.raises(ValueError) as info:
        kavro.extract_ports(make(b"/tmp/\xff.gds"))
    assert str(info.value) == "path contains invalid UTF-8"
    # checked before the file is opened and before the format is looked at
    with pytest.raises(ValueError, match="^path contains invalid UTF-8$"):
        kavro.extract_ports(make(b"/tmp/\xff.gds"), "xml")


# -- bad files --------------------------------------------------------------------------------

def _good_bytes():
    return gds_records.minimal_library({"leaf": lambda s: s.boundary(1, 0, [(0, 0), (10, 0), (10, 10)]),
                                        "top": lambda s: s.sref("leaf", 0, 0, props=[(0, "a")])}).bytes()


BAD_FILES = {
    "empty": lambda: b"",
    "one byte": lambda: b"\x00",
    "truncated header": lambda: _good_bytes()[:3],
    "truncated in a record": lambda: _good_bytes()[:len(_good_bytes()) // 2 + 1],
    "missing ENDLIB": lambda: gds_records.without_endlib(_good_bytes()),
    "oversized record length": lambda: gds_records.with_length(_good_bytes(), gds_records.XY, 0xFFF0),
    "record length below 4": lambda: gds_records.with_length(_good_bytes(), gds_records.STRNAME, 2),
    "garbage": lambda: gds_records.garbage(4096, seed=7),
    "text file": lambda: b"mmi1x2:\n- o1\n",
}


@pytest.mark.parametrize("content", BAD_FILES.values(), ids=BAD_FILES.keys())
def test_unreadable_files_raise_gds_file_error(tmp_path, content):
    path = tmp_path / "bad.gds"
    path.write_bytes(content())
    for fmt in ("yaml", "json", "YAML"):
        with pytest.raises(ValueError) as info:
            kavro.extract_ports(path, fmt)
        assert str(info.value).startswith("GDS file error: ")
        assert len(str(info.value)) > len("GDS file error: ")
        assert info.value.__cause__ is None


@pytest.mark.parametrize("where", ["missing", "directory"])
def test_missing_file_or_directory_raises_gds_file_error(tmp_path, where):
    path = tmp_path / "nothing.gds"
    if where == "directory":
        path.mkdir()
    with pytest.raises(ValueError, match="^GDS file error: "):
        kavro.extract_ports(path)


# -- format -----------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt", ["YAML", "Json", "", "xml", "yaml ", "lyrdb", "yml"])
def test_unknown_format_is_rejected(mmi_gds, empty_gds, fmt):
    for path in (mmi_gds, empty_gds):
        with pytest.raises(ValueError) as info:
            kavro.extract_ports(path, fmt)
        assert str(info.value) == FORMAT_ERROR


def test_reading_errors_win_over_a_bad_format(tmp_path):
    with pytest.raises(ValueError, match="^GDS file error: "):
        kavro.extract_ports(tmp_path / "missing.gds", "YAML")


# -- argument binding and conversion ----------------------------------------------------------

@pytest.mark.parametrize("value", [123, None, 1.5, b"/tmp/x.gds", ["a.gds"]],
                         ids=["int", "None", "float", "bytes", "list"])
def test_gds_path_of_wrong_type(value):
    with pytest.raises(TypeError) as info:
        kavro.extract_ports(value)
    assert str(info.value).startswith("argument 'gds_path':")


@pytest.mark.parametrize("value", [1, None, b"yaml", ["yaml"]])
def test_format_of_wrong_type(mmi_gds, value):
    with pytest.raises(TypeError) as info:
        kavro.extract_ports(mmi_gds, value)
    assert str(info.value).startswith("argument 'format':")


def test_conversion_errors_come_before_path_and_file_checks(tmp_path):
    with pytest.raises(TypeError, match="^argument 'format':"):
        kavro.extract_ports(os.fsdecode(b"/tmp/\xff.gds"), 1)
    with pytest.raises(TypeError, match="^argument 'format':"):
        kavro.extract_ports(tmp_path / "missing.gds", format=1)


def test_binding_errors(mmi_gds):
    with pytest.raises(TypeError) as info:
        kavro.extract_ports()
    assert "gds_path" in str(info.value)
    with pytest.raises(TypeError) as info:
        kavro.extract_ports(mmi_gds, x=1)
    assert str(info.value) == "extract_ports() got an unexpected keyword argument 'x'"
    with pytest.raises(TypeError) as info:
        kavro.extract_ports(mmi_gds, gds_path=mmi_gds)
    assert str(info.value) == "extract_ports() got multiple values for argument 'gds_path'"
    with pytest.raises(TypeError) as info:
        kavro.extract_ports(mmi_gds, "yaml", format="json")
    assert str(info.value) == "extract_ports() got multiple values for argument 'format'"
    with pytest.raises(TypeError):
        kavro.extract_ports(mmi_gds, "yaml", "json")
    with pytest.raises(TypeError):
        kavro.extract_ports(format="yaml")


def test_docstring_describes_the_function():
    doc = kavro.extract_ports.__doc__ or ""
    assert "Extract component port table from a GDS file." in doc
    for word in ("gds_path", "format", "yaml", "json"):
        assert word in doc
