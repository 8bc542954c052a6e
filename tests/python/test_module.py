import kavro
from kavro import _kavro


def test_default_tolerance_is_the_integer_one():
    assert kavro.DEFAULT_TOLERANCE_NM == 1
    assert type(kavro.DEFAULT_TOLERANCE_NM) is int


def test_module_has_empty_docstring_and_its_name():
    assert _kavro.__name__ == "kavro._kavro" or _kavro.__name__ == "_kavro"
    assert _kavro.__doc__ == ""
