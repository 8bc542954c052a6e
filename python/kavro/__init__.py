"""kavro: layout-versus-schematic checking for plexmold/vantile chip layouts."""

from . import _kavro

DEFAULT_TOLERANCE_NM = _kavro.DEFAULT_TOLERANCE_NM

# The exceptions by kind, all ValueError: `except kavro.GdsError` catches what a broken layout raises.
_ERRORS = ("KavroError", "GdsError", "SchematicError", "ReportError", "ArgumentError")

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
for _name in _ERRORS:
    globals()[_name] = getattr(_kavro, _name)  # attributes of the package, outside __all__ (functions only)
del _name
