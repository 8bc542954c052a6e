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
    public = sorted(name for name in dir(_kavro) if callable(getattr(_kavro, name)) and not name.startswith("_"))
    assert sorted(declared) == public
    for name, node in declared.items():
        arguments = node.args.args
        defaults = [None] * (len(arguments) - len(node.args.defaults)) + node.args.defaults
        written = [(a.arg, inspect.Parameter.empty if d is None else ast.literal_eval(d))
                   for a, d in zip(arguments, defaults)]
        actual = [(p.name, p.default) for p in inspect.signature(getattr(_kavro, name)).parameters.values()]
        assert written == actual, name
