import sys
from pathlib import Path

import pytest

# the fixture builders live in tests/fixtures and are imported as `fixtures`
_TESTS = str(Path(__file__).resolve().parents[1])
if _TESTS not in sys.path:
    sys.path.insert(0, _TESTS)


@pytest.fixture
def work(tmp_path, monkeypatch):
    """An empty working folder: the LVS entry points look for kavro.toml / pyproject.toml upwards
    from the working directory, and the checkout's own pyproject.toml must not be found."""
    folder = tmp_path / "work"
    folder.mkdir()
    monkeypatch.chdir(folder)
    return folder
