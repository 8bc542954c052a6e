"""kavro: layout-versus-schematic checking for plexmold/vantile chip layouts."""

from . import _kavro

DEFAULT_TOLERANCE_NM = _kavro.DEFAULT_TOLERANCE_NM

# Public functions in the module's registration order; each is re-exported once the extension has it.
_FUNCTIONS = (
    "extract_netlist",
    "extract_ports",
    "lvs",
    "lvs_ok",
    "convert",
    "simplify",
    "load_schematics",
    "include_from_rdb",
    "exclude_from_rdb",
    "filter_rdb",
    "cli",
)

__all__ = ["DEFAULT_TOLERANCE_NM"]
for _name in _FUNCTIONS:
    if hasattr(_kavro, _name):
        globals()[_name] = getattr(_kavro, _name)
        __all__.append(_name)
del _name
