"""Report databases as a viewer reads them (klayout.rdb), and the Python filter functions."""

import inspect
from pathlib import Path

import pytest

import kavro
from fixtures.lyrdb import category_descriptions as categories
from fixtures.lyrdb import load_lyrdb as load

GOLDEN = Path(__file__).resolve().parents[1] / "fixtures" / "rdb"

LEAVES = {
    "LVS.instance.missing_in_layout": "Missing in layout",
    "LVS.instance.missing_in_schematic": "Missing in schematic",
    "LVS.instance.component_mismatch": "Component mismatch",
    "LVS.net.missing_in_layout": "Missing in layout",
    "LVS.net.missing_in_schematic": "Missing in schematic",
    "LVS.port.missing_in_layout": "Missing in layout",
    "LVS.port.missing_in_schematic": "Missing in schematic",
    "LVS.port.mismatch": "Port mismatch",
    "LVS.open": "Open (dangling) ports",
    "LVS.short": "Geometric shorts (unexpected overlaps)",
}


def value(v):
    """A value as (kind, content), polygons as their sorted points (the viewer normalises orientation)."""
    if v.is_string():
        return ("text", v.string())
    if v.is_box():
        b = v.box()
        return ("box", (b.left, b.bottom, b.right, b.top))
    if v.is_edge():
        e = v.edge()
        return ("edge", (e.x1, e.y1, e.x2, e.y2))
    if v.is_polygon():
        return ("polygon", sorted((p.x, p.y) for p in v.polygon().each_point_hull()))
    raise AssertionError(f"unexpected value {v}")


def items(db):
    return [
        (db.category_by_id(item.category_id()).path(), db.cell_by_id(item.cell_id()).name(), item.comment,
         [value(v) for v in item.each_value()])
        for item in db.each_item()
    ]


def square(x, y):
    return ("polygon", sorted([(x - 0.001, y - 0.001), (x - 0.001, y + 0.001), (x + 0.001, y + 0.001),
                               (x + 0.001, y - 0.001)]))


# What the viewer shows for each golden document (written by the C++ test from hand-made results).
EXPECTED = {
    "no_errors.lyrdb": [],
    "instance_missing_in_layout.lyrdb": [
        ("LVS.instance.missing_in_layout", "chip", "",
         [("text", "Instance 'mmi2' (mmi1x2) in schematic but not in layout"), ("box", (99.5, -21, 100.5, -20))]),
        ("LVS.instance.missing_in_layout", "chip", "",
         [("text", "Instance 'unplaced' (pad) in schematic but not in layout")]),
    ],
    "instance_missing_in_schematic.lyrdb": [
        ("LVS.instance.missing_in_schematic", "chip", "",
         [("text", "Instance 's1' (straight) in layout but not in schematic"), ("box", (30, -1, 40, 1))]),
        ("LVS.instance.missing_in_schematic", "chip", "",
         [("text", "Instance 'mmi1' (mmi1x2) in layout but not in schematic"), ("box", (0, -1.25, 20, 1.25))]),
    ],
    "component_mismatch.lyrdb": [
        ("LVS.instance.component_mismatch", "chip", "",
         [("text", "Instance 'pad1': schematic has 'pad', layout has 'pad_<big>'"), ("box", (-50, 0, 0, 50))]),
    ],
    "net_missing_in_layout.lyrdb": [
        ("LVS.net.missing_in_layout", "chip", "",
         [("text", "Net mmi1,o2 <-> s1,o1 in schematic but not in layout"), ("edge", (20, 1.25, 30, 0))]),
        ("LVS.net.missing_in_layout", "chip",
         "Cross-pairs (3):\n  mmi1,o1 <-> mmi1,o3\n  mmi1,o1 <-> s1,o2\n  mmi1,o3 <-> s1,o2",
         [("text", "Net {mmi1,o1; mmi1,o3; s1,o2} in schematic but not in layout"),
          ("edge", (0, 0, 20, -1.25 / 3)), ("edge", (20, -1.25, 20, -1.25 / 3)), ("edge", (40, 0, 20, -1.25 / 3))]),
    ],
    "net_missing_in_schematic.lyrdb": [
        ("LVS.net.missing_in_schematic", "chip", "Cross-pairs (2):\n  pad1,e1 <-> mmi1,o1\n  pad1,e2 <-> mmi1,o1",
         [("text", "Net pad1,{e1,e2} <-> mmi1,o1 in layout but not in schematic"),
          ("edge", (-50, 0, -25, 25)), ("edge", (0, 50, -25, 25)), ("edge", (-25, 25, 0, 0))]),
    ],
    "port_missing_in_layout.lyrdb": [
        ("LVS.port.missing_in_layout", "chip", "",
         [("text", "Port 'in' (mmi1,o1) in schematic but not in layout"), square(0, 0)]),
    ],
    "port_missing_in_schematic.lyrdb": [
        ("LVS.port.missing_in_schematic", "chip", "",
         [("text", "Port 'o'2' (wg<1.0>,o1) in layout but not in schematic"), square(1e-7, -3)]),
    ],
    "port_mismatch.lyrdb": [
        ("LVS.port.mismatch", "chip", "",
         [("text", "Port 'out': schematic has mmi1,o2, layout has mmi1,o3"), square(20, -1.25)]),
    ],
    "open.lyrdb": [
        ("LVS.open", "chip", "", [("text", "Open port: mmi1,o3 is not connected"), ("box", (19.75, -1.75, 20.25, -0.75))]),
        ("LVS.open", "chip", "", [("text", "Open port: pad1,{e1,e2} is not connected"),
                                   ("box", (-100, -0.5, 0, 0.5)), ("box", (-50, 49.5, 50, 50.5))]),
        ("LVS.open", "chip", "", [("text", "Open ports: s1,o2, unknown,o1 are not connected"),
                                   ("box", (39.75, -0.5, 40.25, 0.5))]),
    ],
    "short.lyrdb": [
        ("LVS.short", "chip", "", [("text", "Geometric short between 'mmi1' and 'pad1' (1 location)"),
                                    ("polygon", sorted([(0, 0), (0.5, 0), (0.5, 0.25), (0, 0.25)]))]),
        ("LVS.short", "chip", "", [("text", "Geometric short between 's1' and 'pad1' through 'via&m1' (2 locations)"),
                                    ("polygon", sorted([(30, 0), (31, 0), (31, 1)])),
                                    ("polygon", sorted([(-0.1, -0.2), (0.3, -0.2), (0.3, 1e-5)]))]),
    ],
}


def test_every_golden_document_is_checked():
    assert sorted(p.name for p in GOLDEN.glob("*.lyrdb")) == sorted(EXPECTED)


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_golden_document_as_the_viewer_reads_it(name):
    db = load(GOLDEN / name)
    assert (db.description, db.generator, db.top_cell_name, db.original_file) == ("LVS Results", "kavro", "chip", "")
    assert [(c.name(), c.variant()) for c in db.each_cell()] == [("chip", "")]
    tree = categories(db)
    assert tree["LVS"] == "LVS Errors"
    assert {path: tree[path] for path in LEAVES} == LEAVES
    assert len(tree) == 1 + 3 + len(LEAVES)
    same_items(items(db), EXPECTED[name])


def same_items(got, expected):
    assert len(got) == len(expected)
    for (category, cell, comment, values), (e_category, e_cell, e_comment, e_values) in zip(got, expected):
        assert (category, cell, comment) == (e_category, e_cell, e_comment)
        assert [kind for kind, _ in values] == [kind for kind, _ in e_values]
        for (kind, content), (_, e_content) in zip(values, e_values):
            if kind == "text":
                assert content == e_content
            else:
                assert flatten(content) == pytest.approx(flatten(e_content), abs=1e-12)


def flatten(content):
    return [c for point in content for c in (point if isinstance(point, tuple) else (point,))]


# -- filtering ----------------------------------------------------------------------------------

HEADER = (
    '<?xml version="1.0" encoding="utf-8"?>\n<report-database>\n <description>LVS Results</description>\n'
    " <original-file></original-file>\n <generator>kavro</generator>\n <top-cell>chip</top-cell>\n"
    " <tags>\n </tags>\n <categories>\n"
)


def category_xml(tree, indent=2):
    """The category elements of a tree given as nested dicts (name -> children)."""
    pad = " " * indent
    out = ""
    for name, children in tree.items():
        inner = f"{pad} <categories>\n{category_xml(children, indent + 2)}{pad} </categories>\n" if children else ""
        out += f"{pad}<category>\n{pad} <name>{name}</name>\n{inner}{pad}</category>\n"
    return out


def document(paths):
    """A report database with one item per path (each path also declared as a category chain)."""
    tree = {}
    for path in paths:
        node = tree
        for part in path.split("."):
            node = node.setdefault(part, {})
    cats = category_xml(tree)
    body = "".join(
        f"  <item>\n   <category>{p}</category>\n   <cell>chip</cell>\n   <values>\n"
        f"    <value>text: item{i}</value>\n   </values>\n  </item>\n"
        for i, p in enumerate(paths)
    )
    return (HEADER + cats + " </categories>\n <cells>\n  <cell><name>chip</name></cell>\n </cells>\n"
            f" <items>\n{body} </items>\n</report-database>\n")


PATHS = ["LVS.net.missing_in_layout", "LVS.network.x", "LVS.net.missing_in_schematic", "LVS.netx", "LVS.short"]


def item_paths(text, tmp_path):
    db = load(text, tmp_path)
    return [db.category_by_id(item.category_id()).path() for item in db.each_item()]


def test_include_and_exclude_keep_documents_the_viewer_loads(tmp_path):
    text = document(PATHS)
    assert item_paths(text, tmp_path) == PATHS
    assert item_paths(kavro.include_from_rdb(text, ["LVS.net"]), tmp_path) == [
        "LVS.net.missing_in_layout", "LVS.net.missing_in_schematic"]
    assert item_paths(kavro.exclude_from_rdb(text, ["LVS.net"]), tmp_path) == ["LVS.network.x", "LVS.netx", "LVS.short"]
    assert item_paths(kavro.exclude_from_rdb(text, ("LVS",)), tmp_path) == []
    assert item_paths(kavro.include_from_rdb(text, []), tmp_path) == []
    assert kavro.exclude_from_rdb(text, []) == text
    assert kavro.include_from_rdb(xml=text, paths=["LVS"]) == text


def test_filtered_text_keeps_its_layout(tmp_path):
    text = document(["A.b", "A.c"])
    assert kavro.include_from_rdb(text, ["A.b"]) == document(["A.b", "A.c"]).replace(
        "  <item>\n   <category>A.c</category>\n   <cell>chip</cell>\n   <values>\n"
        "    <value>text: item1</value>\n   </values>\n  </item>\n", "")
    assert kavro.include_from_rdb(text, []).endswith(" <items>\n </items>\n</report-database>\n")


def test_filter_rdb_with_a_prefix_predicate_matches_include_except_at_dot_boundaries(tmp_path):
    text = document(PATHS)
    by_predicate = kavro.filter_rdb(text, lambda p: p.startswith("LVS.net"))
    assert item_paths(by_predicate, tmp_path) == [p for p in PATHS if p.startswith("LVS.net")]
    assert "LVS.network.x" in item_paths(by_predicate, tmp_path)
    assert kavro.filter_rdb(text, lambda p: p.startswith("LVS.net.")) == kavro.include_from_rdb(text, ["LVS.net"])


def test_filter_rdb_sees_every_path_in_order_raw():
    paths = ["a&amp;b.c", "LVS.open", "LVS.open"]
    seen = []
    kavro.filter_rdb(document(paths), lambda p: seen.append(p) or True)
    assert seen == paths
    text = "<items><item><values/></item><item><category>x</category></item></items>"
    seen.clear()
    assert kavro.filter_rdb(text, lambda p: seen.append(p) or p == "") == "<items><item><values/></item></items>"
    assert seen == ["", "x"]


@pytest.mark.parametrize("text", ["", "not xml", "<items><item><category>a</category></item>", "<report-database/>"])
def test_texts_without_an_item_list_come_back_unchanged(text):
    assert kavro.include_from_rdb(text, []) == text
    assert kavro.exclude_from_rdb(text, ["a"]) == text
    assert kavro.filter_rdb(text, lambda p: pytest.fail("predicate called")) == text
    assert kavro.filter_rdb(text, 42) == text  # never called, so never checked


def test_non_ascii_text_survives():
    text = document(["LVS.caf\u00e9", "LVS.\u65e5\u672c"])
    assert kavro.include_from_rdb(text, ["LVS.caf\u00e9"]).count("<item>") == 1
    assert kavro.filter_rdb(text, lambda p: p == "LVS.\u65e5\u672c").count("\u65e5\u672c</category>") == 1


# -- the predicate protocol ---------------------------------------------------------------------

def fake_numpy_bool(name="bool_", truth=True, with_bool=True):
    """A type that looks like numpy's boolean scalar (module numpy, name bool_ or bool)."""
    namespace = {"__module__": "numpy"}
    if with_bool:
        namespace["__bool__"] = lambda self: truth
    return type(name, (), namespace)()


def test_numpy_boolean_scalars_are_accepted():
    text = document(["a", "b", "c"])
    expected = kavro.include_from_rdb(text, ["b"])
    assert kavro.filter_rdb(text, lambda p: fake_numpy_bool("bool_", p == "b")) == expected
    assert kavro.filter_rdb(text, lambda p: fake_numpy_bool("bool", p == "b")) == expected
    np = pytest.importorskip("numpy")
    assert kavro.filter_rdb(text, lambda p: np.bool_(p == "b")) == expected
    assert kavro.filter_rdb(text, lambda p: np.array([1, 2]).sum() == 3 if p == "b" else np.False_) == expected


@pytest.mark.parametrize("answer, message", [
    (1, "'int' object is not an instance of 'bool'"),
    (0, "'int' object is not an instance of 'bool'"),
    ([1], "'list' object is not an instance of 'bool'"),
    ("yes", "'str' object is not an instance of 'bool'"),
    (None, "'None' is not an instance of 'bool'"),
])
def test_answers_that_are_not_booleans_raise_type_error(answer, message):
    calls = []
    with pytest.raises(TypeError) as raised:
        kavro.filter_rdb(document(["a", "b"]), lambda p: calls.append(p) or answer)
    assert str(raised.value) == message
    assert calls == ["a"]


def test_lookalikes_of_numpy_booleans():
    with pytest.raises(TypeError, match=r"^object of type 'bool_' does not define a '__bool__' conversion$"):
        kavro.filter_rdb(document(["a"]), lambda p: fake_numpy_bool(with_bool=False))
    other = type("bool_", (), {"__module__": "notnumpy", "__bool__": lambda self: True})()
    with pytest.raises(TypeError, match=r"^'bool_' object is not an instance of 'bool'$"):
        kavro.filter_rdb(document(["a"]), lambda p: other)


def test_a_failing_truth_conversion_propagates():
    def broken(self):
        raise ZeroDivisionError("no truth")

    answer = type("bool_", (), {"__module__": "numpy", "__bool__": broken})()
    with pytest.raises(ZeroDivisionError, match="no truth"):
        kavro.filter_rdb(document(["a"]), lambda p: answer)


def test_the_predicates_exception_reaches_the_caller_unchanged_and_ends_the_calls():
    class Stop(Exception):
        pass

    error = Stop("second item")
    calls = []

    def predicate(path):
        calls.append(path)
        if len(calls) == 2:
            raise error
        return True

    with pytest.raises(Stop) as raised:
        kavro.filter_rdb(document(["a", "b", "c", "d"]), predicate)
    assert raised.value is error
    assert calls == ["a", "b"]
    assert any(frame.name == "predicate" for frame in raised.traceback)


def test_a_predicate_that_cannot_be_called_fails_at_the_first_item():
    with pytest.raises(TypeError, match="not callable"):
        kavro.filter_rdb(document(["a"]), 42)


# -- binding ------------------------------------------------------------------------------------

@pytest.mark.parametrize("function", [kavro.include_from_rdb, kavro.exclude_from_rdb])
def test_paths_must_be_a_sequence_of_str(function):
    text = document(["LVS.a"])
    with pytest.raises(TypeError, match=r"^argument 'paths': .*single str"):
        function(text, "LVS")
    with pytest.raises(TypeError, match=r"^argument 'paths':"):
        function(text, ["LVS", 3])
    with pytest.raises(TypeError, match=r"^argument 'paths':"):
        function(text, 3)
    with pytest.raises(TypeError, match=r"^argument 'xml':"):
        function(b"<items></items>", [])
    assert function(text, ("LVS",)) == function(text, ["LVS"])


@pytest.mark.parametrize("name, second", [
    ("include_from_rdb", "paths"), ("exclude_from_rdb", "paths"), ("filter_rdb", "predicate")])
def test_signatures_and_binding_messages(name, second):
    function = getattr(kavro, name)
    assert list(inspect.signature(function).parameters) == ["xml", second]
    assert function.__doc__.strip()
    with pytest.raises(TypeError):
        function("<items></items>")
    with pytest.raises(TypeError, match=rf"^{name}(\(\))? got an unexpected keyword argument 'other'$"):
        function("<items></items>", [], other=1)
    with pytest.raises(TypeError, match=rf"^{name}(\(\))? got multiple values for argument 'xml'$"):
        function("<items></items>", [], xml="")


def test_docstrings_describe_the_matching():
    assert "LVS.network" in kavro.include_from_rdb.__doc__
    assert "empty list keeps every item" in kavro.exclude_from_rdb.__doc__
    assert "propagate" in kavro.filter_rdb.__doc__


def test_functions_are_registered_after_load_schematics():
    from kavro import _kavro

    names = [n for n in vars(_kavro) if callable(getattr(_kavro, n))]
    assert names.index("include_from_rdb") < names.index("exclude_from_rdb") < names.index("filter_rdb")
    if "load_schematics" in names:
        assert names.index("load_schematics") < names.index("include_from_rdb")
