"""The fixture builders write what the layout library writes; every other test relies on that."""

import math
import re
import struct

import gdstk
import klayout.db as kdb
import pytest

from fixtures import LayoutBuilder, Pin, Port, box, component_entries, context_properties, gds_records
from fixtures import gdstk_layout
from fixtures.gds_records import GdsStream

# The metadata patterns a reader locates entries and fields with.
PORT_HEADER = re.compile(r"vantile:ports:(\d+)'\)=\{")
PIN_HEADER = re.compile(r"vantile:pins:(\d+)'\)=\{")
XS_HEADER = re.compile(r"vantile:cross_section:([^']+)'\)=\{")
NAME = re.compile(r"'name'=>'([^']+)'")
TRANS = re.compile(r"'trans'=>\[trans:r(\d+) (-?\d+),(-?\d+)\]")
WIDTH = re.compile(r"'width'=>#l?(\d+)")
PORT_TYPE = re.compile(r"'port_type'=>'([^']+)'")
CROSS_SECTION = re.compile(r"'cross_section'=>'([^']+)'")
PIN_TYPE = re.compile(r"'pin_type'=>'([^']+)'")
PIN_PORTS = re.compile(r"'ports'=>\(([^)]+)\)")
PIN_PORT_INDEX = re.compile(r"#l(\d+)|'(\d+)'")


def context_of(path):
    return dict(gds_records.context_references(path.read_bytes()))


def values(props):
    return [value.decode() for _, value in props]


def mmi_builder():
    b = LayoutBuilder()
    b.component(
        "mmi1x2",
        ports=[
            Port("o1", -5000, 250, 180, cross_section="xs_sc"),
            Port("o2", 5000, 625, 0, cross_section="xs_sc"),
            Port("e1", 0, 1000, 90, port_type="electrical"),
        ],
        pins=[Pin("e", [0, 2], pin_type="dc")],
        cross_sections={"xs_sc": 500},
        polygons=[box(1, 0, -5000, -1000, 5000, 1000)],
    )
    return b


def test_port_pin_and_cross_section_text_matches_the_reader_patterns(tmp_path):
    path = mmi_builder().write(tmp_path / "mmi.gds")
    props = values(context_of(path)["mmi1x2"])
    print("\n".join(props))

    ports = sorted((p for p in props if PORT_HEADER.search(p)), key=lambda p: int(PORT_HEADER.search(p).group(1)))
    assert len(ports) == 3
    o1 = ports[0]
    assert NAME.search(o1).group(1) == "o1"
    assert TRANS.search(o1).groups() == ("180", "-5000", "250")
    assert PORT_TYPE.search(o1).group(1) == "optical"
    assert CROSS_SECTION.search(o1).group(1) == "xs_sc"
    assert PORT_TYPE.search(ports[2]).group(1) == "electrical"
    assert CROSS_SECTION.search(ports[2]) is None

    (xs,) = [p for p in props if XS_HEADER.search(p)]
    assert XS_HEADER.search(xs).group(1) == "xs_sc"
    assert WIDTH.search(xs).group(1) == "500"
    assert "'width'=>#l500" in xs

    (pin,) = [p for p in props if PIN_HEADER.search(p)]
    assert NAME.search(pin).group(1) == "e"
    assert PIN_TYPE.search(pin).group(1) == "dc"
    assert "'ports'=>(#l0,#l2)" in pin
    assert PIN_PORT_INDEX.findall(PIN_PORTS.search(pin).group(1)) == [("0", ""), ("2", "")]


@pytest.mark.parametrize("count", [1, 3, 12])
def test_file_holds_ports_and_pins_in_the_order_given(tmp_path, count):
    b = LayoutBuilder()
    names = [f"p{i}" for i in range(count)][::-1]
    b.component("c", ports=[Port(n) for n in names], pins=[Pin(f"pin{n}", [0, 1]) for n in names], keys="file_order")
    props = values(context_of(b.write(tmp_path / "c.gds"))["c"])
    assert [NAME.search(p).group(1) for p in props if PORT_HEADER.search(p)] == names
    assert [NAME.search(p).group(1) for p in props if PIN_HEADER.search(p)] == ["pin" + n for n in names]
    # keys are still 0..count-1, as the layout library numbers them
    keys = sorted(int(PORT_HEADER.search(p).group(1)) for p in props if PORT_HEADER.search(p))
    assert keys == list(range(count))


def test_list_index_keys_follow_klayouts_write_order(tmp_path):
    b = LayoutBuilder()
    b.component("c", ports=[Port("a"), Port("b"), Port("c")], keys="list_index")
    props = values(context_of(b.write(tmp_path / "c.gds"))["c"])
    assert [NAME.search(p).group(1) for p in props] == ["c", "b", "a"]


def test_metadata_reads_back_through_klayout(tmp_path):
    path = mmi_builder().write(tmp_path / "mmi.gds")
    layout = kdb.Layout()
    layout.read(str(path))
    meta = {m.name: m.value for m in layout.cell("mmi1x2").each_meta_info()}
    assert meta["vantile:cross_section:xs_sc"] == {"width": 500}
    assert meta["vantile:pins:0"]["ports"] == [0, 2]
    o1 = [v for k, v in meta.items() if k.startswith("vantile:ports:") and v["name"] == "o1"][0]
    assert o1["trans"] == kdb.Trans(2, False, -5000, 250)


def test_mirrored_port_is_written_with_the_mirror_code(tmp_path):
    b = LayoutBuilder()
    b.component("c", ports=[Port("o1", 1, 2, 180, mirror=True)])
    (prop,) = values(context_of(b.write(tmp_path / "c.gds"))["c"])
    assert "'trans'=>[trans:m90 1,2]" in prop
    assert TRANS.search(prop) is None


def test_placements_names_arrays_and_transformations(tmp_path):
    b = mmi_builder()
    b.cell("top")
    b.place("top", "mmi1x2", 100, -200, rotation=90, mirror=True, name="mmi_1")
    b.place("top", "mmi1x2", 0, 0, rotation=45.7)
    b.place("top", "mmi1x2", 7, 8, properties={1: "x"}, name="named")
    b.array("top", "mmi1x2", 10, 20, columns=3, rows=2, column_step=(1000, 0), row_step=(0, 3000), name="arr")
    path = b.write(tmp_path / "top.gds")

    lib = gdstk.read_gds(str(path), unit=1e-9)  # coordinates in database units
    top = {c.name: c for c in lib.cells}["top"]
    refs = sorted(top.references, key=lambda r: r.origin)
    by_origin = {tuple(round(v) for v in r.origin): r for r in refs}

    named = by_origin[(100, -200)]
    assert named.properties == [["S_GDS_PROPERTY", 0, b"mmi_1\0"]]
    assert math.degrees(named.rotation) == pytest.approx(90)
    assert named.x_reflection

    odd = by_origin[(0, 0)]
    assert math.degrees(odd.rotation) == pytest.approx(45.7)
    assert not odd.properties

    assert sorted((p[1], p[2].rstrip(b"\0")) for p in by_origin[(7, 8)].properties) == [(0, b"named"), (1, b"x")]

    assert by_origin[(10, 20)].properties[0][2].rstrip(b"\0") == b"arr"
    # the array record itself: COLROW, then P0, P0 + 3 column steps, P0 + 2 row steps
    records = list(gds_records.iter_records(path.read_bytes()))
    at = [i for i, r in enumerate(records) if r[1] == gds_records.AREF]
    assert len(at) == 1
    fields = {r[1]: r[3] for r in records[at[0]:at[0] + 5]}
    assert struct.unpack(">2h", fields[gds_records.COLROW]) == (3, 2)
    assert struct.unpack(">6i", fields[gds_records.XY]) == (10, 20, 3010, 20, 10, 6020)


def test_text_route_equals_klayouts_bytes(tmp_path):
    """metadata_text (used by the gdstk and raw routes) reproduces klayout's property values."""
    entries = component_entries(
        ports=[Port(f"o{i}", i * -7, 3, (90 * i) % 360, cross_section="xs'1", mirror=i == 2) for i in range(11)],
        pins=[Pin("e", [0, 2, 10]), Pin("q", [], pin_type=None)],
        cross_sections={"xs'1": 450, "strip": {"width": 500, "layer_enclosure": "WG µ\n\\"}},
        meta=[("vantile:other", {"flag": True, "none": None, "neg": -12, "nested": {"b": [1, "x"], "a": {}}})],
    )
    b = LayoutBuilder()
    b.cell("c")
    for name, value in entries:
        b.add_meta("c", name, value)
    klayout_props = context_of(b.write(tmp_path / "k.gds"))["c"]
    ours = [(attr, text.encode()) for attr, text in context_properties(entries)]
    assert ours == klayout_props

    cell = gdstk.Cell("c")
    gdstk_layout.write(gdstk_layout.vantile_library([cell], {"c": entries}), tmp_path / "g.gds")
    assert context_of(tmp_path / "g.gds")["c"] == klayout_props

    raw = gds_records.minimal_library({"c": None}, context={"c": context_properties(entries)})
    assert dict(gds_records.context_references(raw.bytes()))["c"] == klayout_props


def test_gdstk_route_reads_back_in_klayout(tmp_path):
    cell = gdstk.Cell("wg")
    entries = component_entries(ports=[Port("o1", 0, 0, 180, cross_section="xs"), Port("o2", 10000, 0, 0)],
                                cross_sections={"xs": 500})
    path = gdstk_layout.write(gdstk_layout.vantile_library([cell], {"wg": entries}), tmp_path / "g.gds")
    layout = kdb.Layout()
    layout.read(str(path))
    meta = {m.name: m.value for m in layout.cell("wg").each_meta_info()}
    assert meta["vantile:cross_section:xs"] == {"width": 500}
    assert sorted(v["name"] for k, v in meta.items() if k.startswith("vantile:ports:")) == ["o1", "o2"]


def test_real8_matches_klayouts_units(tmp_path):
    b = LayoutBuilder(dbu=0.001)
    b.cell("c")
    data = b.write(tmp_path / "u.gds").read_bytes()
    (units,) = [payload for _, t, _, payload in gds_records.iter_records(data) if t == gds_records.UNITS]
    assert units == gds_records.real8(1e-3) + gds_records.real8(1e-9)
    assert gds_records.real8(0) == bytes(8)
    assert gds_records.real8(-1.0)[0] & 0x80


def test_raw_stream_is_a_valid_library(tmp_path):
    stream = gds_records.minimal_library({
        "leaf": lambda s: s.boundary(1, 0, [(0, 0), (10, 0), (10, 10)]),
        "top": lambda s: (s.sref("leaf", 100, -200, mirror=True, angle=90.0, props=[(1, "x"), (0, "mmi_1")])
                          .aref("leaf", 3, 2, (0, 0), (30, 0), (0, 40))
                          .text_element(2, 0, 1, 1, "label").path(3, 0, 5, [(0, 0), (10, 0)])
                          .box(4, 0, 0, 0, 1, 1)),
    })
    path = stream.write(tmp_path / "raw.gds")
    lib = gdstk.read_gds(str(path), unit=1e-9)
    cells = {c.name: c for c in lib.cells}
    assert len(cells["leaf"].polygons) == 1
    sref, aref = cells["top"].references
    assert tuple(sref.origin) == pytest.approx((100, -200)) and sref.x_reflection
    assert (aref.repetition.columns, aref.repetition.rows) == (3, 2)
    assert tuple(aref.repetition.spacing) == pytest.approx((10, 20))
    layout = kdb.Layout()
    layout.read(str(path))
    assert layout.dbu == pytest.approx(0.001)


@pytest.mark.parametrize("damage", [
    lambda d: gds_records.truncated(d, len(d) // 2),
    lambda d: gds_records.without_endlib(d),
    lambda d: gds_records.with_length(d, gds_records.XY, 0xFFF0),
    lambda d: gds_records.garbage(300),
    lambda d: GdsStream().header().bgnstr("x").endstr().endlib().bytes(),  # structure before BGNLIB
])
def test_damaged_streams_are_rejected_by_klayout(tmp_path, damage):
    good = gds_records.minimal_library({"leaf": lambda s: s.boundary(1, 0, [(0, 0), (10, 0), (10, 10)])}).bytes()
    path = tmp_path / "bad.gds"
    path.write_bytes(damage(good))
    with pytest.raises(RuntimeError):
        kdb.Layout().read(str(path))
