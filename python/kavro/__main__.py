"""The `kavro` command line: the console script and `python -m kavro` both run `_kavro.cli`."""

import sys

from . import _kavro


def _run(argv: list[str]) -> None:
    try:
        _kavro.cli(argv)
    except KeyboardInterrupt:
        # Ctrl-C: the command stopped before writing anything; 130 is the shell's status for SIGINT.
        sys.stderr.write("Interrupted\n")
        raise SystemExit(130) from None


def main() -> None:
    """Entry point of the `kavro` console script."""
    _run(sys.argv)


if __name__ == "__main__":
    # Run as `python -m kavro`, argv[0] is the path of this file; name the program as it was invoked.
    _run(["python -m kavro", *sys.argv[1:]])
