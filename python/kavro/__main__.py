"""The `kavro` command line: the console script and `python -m kavro` both run `_kavro.cli`."""

import sys

from . import _kavro


def main() -> None:
    """Entry point of the `kavro` console script."""
    _kavro.cli(sys.argv)


if __name__ == "__main__":
    # Run as `python -m kavro`, argv[0] is the path of this file; name the program as it was invoked.
    _kavro.cli(["python -m kavro", *sys.argv[1:]])
