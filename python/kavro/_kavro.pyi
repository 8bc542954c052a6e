"""Type stubs of the kavro extension module (the functions are written in C++)."""

import os
from collections.abc import Callable, Sequence
from typing import Literal, Union

_Path = Union[str, os.PathLike[str]]
_Layer = tuple[int, int]

DEFAULT_TOLERANCE_NM: int

# What a function raises when it fails, by kind; every class is a ValueError.
class KavroError(ValueError): ...
class GdsError(KavroError): ...  # a layout that cannot be read or extracted
class SchematicError(KavroError): ...  # a schematic that cannot be read, loaded or flattened
class ReportError(KavroError): ...  # a report or netlist that cannot be written
class ArgumentError(KavroError): ...  # an argument value the function does not take

# max_instances: the most instances a layout or schematic may expand to (arrays and hierarchy
# included); None is 10,000,000 (for lvs and lvs_ok: the configuration's "max-instances" first).
# A larger design is a ValueError naming the limit; running out of memory anyway is a MemoryError.
def extract_ports(gds_path: _Path, format: str = "yaml", max_instances: int | None = None) -> str: ...
def extract_netlist(
    gds_path: _Path, format: str = "yaml", tolerance_nm: int = 1, max_instances: int | None = None
) -> str: ...
def convert(netlist_json: str, format: str = "json", max_instances: int | None = None) -> str: ...
def simplify(
    netlist_json: str,
    remove_twoports: Sequence[str],
    format: str = "json",
    output_format: str = "keep",
    flatten: bool = False,
    max_instances: int | None = None,
) -> str: ...
def load_schematics(paths: Sequence[str], max_instances: int | None = None) -> str: ...

# schematic_json: an object mapping circuit names to netlists, or one flat netlist (an object whose
# first key is "instances", "connections", "routes", "nets", "ports" or "placements").
# None leaves a setting to kavro.toml / [tool.kavro], else to its default. With strict_opens false
# (the default) an open port whose schematic counterpart is unconnected too is no error: the report
# lists it under "unconnected_in_schematic" (lyrdb: "LVS.unconnected_in_schematic").
# config=False skips the configuration-file search. A negative tolerance_nm is a ValueError.
def lvs(
    layout_path: _Path,
    schematic_json: str,
    format: str = "yaml",
    tolerance_nm: int | None = None,
    short_layers: Sequence[_Layer] | None = None,
    connected_layers: Sequence[tuple[_Layer, _Layer]] | None = None,
    equivalent_ports: dict[str, Sequence[str]] | Literal["auto"] | None = None,
    use_pins: bool | None = None,
    top_cell: str | None = None,
    strict_opens: bool | None = None,
    config: bool | None = None,
    max_instances: int | None = None,
    check_settings: bool | None = None,
    check_connections: bool | None = None,
    settings_tolerance: float | None = None,
) -> str: ...
def lvs_ok(
    layout_path: _Path,
    schematic_json: str,
    tolerance_nm: int | None = None,
    strict_opens: bool | None = None,
    config: bool | None = None,
    max_instances: int | None = None,
    check_settings: bool | None = None,
    check_connections: bool | None = None,
    settings_tolerance: float | None = None,
) -> bool: ...

def include_from_rdb(xml: str, paths: Sequence[str]) -> str: ...
def exclude_from_rdb(xml: str, paths: Sequence[str]) -> str: ...
def filter_rdb(xml: str, predicate: Callable[[str], bool]) -> str: ...
def cli(args: Sequence[str]) -> None: ...
