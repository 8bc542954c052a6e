"""Failures raise one exception class per kind, each a ValueError with the message it always had."""
import ast
import json
from pathlib import Path

import pytest

import kavro
from kavro import _kavro

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
KINDS = ("GdsError", "SchematicError", "ReportError", "ArgumentError")
FLAT = json.dumps({"instances": {"s": "straight"}})


def test_every_kind_is_a_kavro_error_and_a_value_error_exported_and_declared():
    stub = ast.parse((Path(_kavro.__file__).parent / "_kavro.pyi").read_text())
    declared = {node.name for node in stub.body if isinstance(node, ast.ClassDef)}
    assert declared == {"KavroError", *KINDS}
    assert issubclass(kavro.KavroError, ValueError)
    for name in KINDS:
        cls = getattr(kavro, name)
        assert cls is getattr(_kavro, name)
        assert issubclass(cls, kavro.KavroError) and issubclass(cls, ValueError)
        assert cls.__module__ == "kavro"
    # Distinct kinds: catching one never catches another.
    for one in KINDS:
        for other in KINDS:
            assert issubclass(getattr(kavro, one), getattr(kavro, other)) == (one == other)


def _broken_gds(tmp_path):
    path = tmp_path / "broken.gds"
    path.write_bytes(b"\x00\x06\x00\x02\x02\x58garbage")
    return path


# (call, kind, start of the message): the message is what it was before the kinds existed.
CASES = [
    (lambda tmp: kavro.extract_ports(_broken_gds(tmp)), "GdsError", "GDS file error: "),
    (lambda tmp: kavro.extract_netlist(tmp / "missing.gds"), "GdsError", "GDS file error: "),
    (lambda tmp: kavro.lvs(_broken_gds(tmp), FLAT), "GdsError", "GDS file error: "),
    (lambda tmp: kavro.lvs_ok(_broken_gds(tmp), FLAT), "GdsError", "GDS file error: "),
    (lambda tmp: kavro.lvs(EXAMPLES / "splitter.gds", "[]"), "SchematicError", "Failed to parse schematic JSON: "),
    (lambda tmp: kavro.lvs_ok(EXAMPLES / "splitter.gds", "{"), "SchematicError", "Failed to parse schematic JSON: "),
    (lambda tmp: kavro.convert("{"), "SchematicError", "Failed to parse netlist JSON: "),
    (lambda tmp: kavro.simplify("[1]", ["all"]), "SchematicError", "Failed to parse netlist JSON: "),
    (lambda tmp: kavro.load_schematics([str(tmp / "missing.pic.yml")]), "SchematicError",
     "Failed to load schematics: "),
    (lambda tmp: kavro.extract_ports(EXAMPLES / "splitter.gds", "xml"), "ArgumentError",
     "format must be 'yaml' or 'json'"),
    (lambda tmp: kavro.convert(FLAT, "xml"), "ArgumentError", "format must be 'yaml' or 'json'"),
    (lambda tmp: kavro.simplify(FLAT, ["all"], output_format="x"), "ArgumentError", "output_format must be"),
    (lambda tmp: kavro.lvs(EXAMPLES / "splitter.gds", FLAT, format="xml"), "ArgumentError",
     "format must be 'yaml', 'json', 'lyrdb', or 'html'"),
    (lambda tmp: kavro.lvs(EXAMPLES / "splitter.gds", FLAT, equivalent_ports="Auto"), "ArgumentError",
     "equivalent_ports must be a dict"),
    (lambda tmp: kavro.extract_netlist(EXAMPLES / "splitter.gds", tolerance_nm=-1), "ArgumentError",
     "tolerance_nm must not be negative"),
    (lambda tmp: kavro.convert(FLAT, max_instances=-1), "ArgumentError", "max_instances must not be negative"),
]


@pytest.mark.parametrize("call, kind, start", CASES)
def test_each_failure_raises_its_kind(call, kind, start, tmp_path):
    with pytest.raises(ValueError) as info:
        call(tmp_path)
    assert type(info.value) is getattr(kavro, kind)
    assert isinstance(info.value, kavro.KavroError)
    assert str(info.value).startswith(start)


def test_a_schematic_too_large_is_a_schematic_error():
    grid = json.dumps({"instances": {"pads": {"component": "pad", "array": {"columns": 3, "rows": 2}}}})
    with pytest.raises(kavro.SchematicError, match="more than the limit of 5 instances"):
        kavro.convert(grid, max_instances=5)


def test_a_path_problem_stays_the_interpreters_value_error(tmp_path):
    with pytest.raises(ValueError) as info:
        kavro.extract_ports(str(tmp_path / "a\0b.gds"))
    assert type(info.value) is ValueError
    assert str(info.value) == "embedded null byte"
