import kavro
from kavro import _kavro


def test_default_tolerance_is_the_integer_one():
    assert kavro.DEFAULT_TOLERANCE_NM == 1
    assert type(kavro.DEFAULT_TOLERANCE_NM) is int


def test_module_has_empty_docstring_and_its_name():
    assert _kavro.__name__ == "kavro._kavro" or _kavro.__name__ == "_kavro"
    assert _kavro.__doc__ == ""


def test_type_stubs_name_every_function_with_its_parameters():
    import ast
    import inspect
    from pathlib import Path

    stub = ast.parse((Path(_kavro.__file__).parent / "_kavro.pyi").read_text())
    declared = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    # Functions only: the exception classes are callable too, and have their own test.
    public = sorted(name for name in dir(_kavro)
                    if callable(getattr(_kavro, name)) and not isinstance(getattr(_kavro, name), type)
                    and not name.startswith("_"))
    assert sorted(declared) == public
    for name, node in declared.items():
        arguments = node.args.args
        defaults = [None] * (len(arguments) - len(node.args.defaults)) + node.args.defaults
        written = [(a.arg, inspect.Parameter.empty if d is None else ast.literal_eval(d))
                   for a, d in zip(arguments, defaults)]
        actual = [(p.name, p.default) for p in inspect.signature(getattr(_kavro, name)).parameters.values()]
        assert written == actual, name


def test_a_path_with_a_nul_byte_is_refused_before_another_file_is_read(tmp_path):
    import shutil
    from pathlib import Path

    import pytest

    examples = Path(__file__).resolve().parents[2] / "examples"
    gds = shutil.copy(examples / "splitter.gds", tmp_path / "chip.gds")
    pic = shutil.copy(examples / "splitter.pic.yml", tmp_path / "chip.pic.yml")
    schematic = kavro.load_schematics([pic])
    calls = [
        lambda: kavro.extract_ports(f"{gds}\0x.gds"),
        lambda: kavro.extract_netlist(f"{gds}\0x.gds"),
        lambda: kavro.lvs(f"{gds}\0x.gds", schematic),
        lambda: kavro.lvs_ok(f"{gds}\0x.gds", schematic),
        lambda: kavro.load_schematics([f"{pic}\0x.pic.yml"]),
        lambda: kavro.load_schematics([Path(f"{pic}\0x.pic.yml")]),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call()
