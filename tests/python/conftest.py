import sys
from pathlib import Path

# the fixture builders live in tests/fixtures and are imported as `fixtures`
_TESTS = str(Path(__file__).resolve().parents[1])
if _TESTS not in sys.path:
    sys.path.insert(0, _TESTS)
