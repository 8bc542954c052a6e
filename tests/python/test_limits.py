"""Small hostile inputs that would ask for gigabytes end in a clear error naming the limit, the
`max_instances` setting (keyword, command line, configuration file) moves that limit, and inputs
that are not regular files are refused without blocking."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kavro
from fixtures import component_entries, context_properties, gds_records
from fixtures.vantile_meta import Port
from test_cli import environment, err, run_module

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE_GDS = ROOT / "examples" / "splitter.gds"
EXAMPLE_SCHEMATIC = ROOT / "examples" / "splitter.pic.yml"

pytestmark = pytest.mark.usefixtures("work")

LIMIT = "(max_instances)"


def two_port_array(path, columns, rows, levels=1):
    """A two-port cell "wg" in a columns x rows array, nested `levels` deep (each level an array of the
    one below), under "top": a few hundred bytes that expand to (columns * rows) ** levels instances."""
    cells = {"wg": lambda s: s.boundary(1, 0, [(0, 0), (10, 0), (10, 1), (0, 1)])}
    below = "wg"
    for level in range(1, levels + 1):
        name = f"l{level}"
        cells[name] = (lambda child: lambda s: s.aref(child, columns, rows, (0, 0), (columns * 20, 0),
                                                      (0, rows * 20)))(below)
        below = name
    cells["top"] = lambda s: s.sref(below, 0, 0)
    context = {"wg": context_properties(component_entries([Port("o1", 0, 0, 180), Port("o2", 10, 0, 0)]))}
    return gds_records.minimal_library(cells, context=context).write(path)


def schematic_with_array(columns, rows):
    return {"instances": {"pads": {"component": "pad", "array": {"columns": columns, "rows": rows}}}}


# -- hostile inputs -----------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda path: kavro.extract_ports(path),
    lambda path: kavro.extract_netlist(path),
    lambda path: kavro.lvs(path, "{}"),
])
def test_a_tiny_layout_with_a_huge_array_is_refused(work, call):
    path = two_port_array(work / "array.gds", 4096, 4096)
    assert path.stat().st_size < 1024
    with pytest.raises(ValueError, match=r"16777216 .*more than the limit of 10000000 instances \(max_instances\)"):
        call(str(path))


def test_nested_arrays_are_counted_multiplied_before_anything_is_built(work):
    path = two_port_array(work / "nested.gds", 64, 64, levels=4)
    # Cells the schematic names are extracted as circuits of their own: their arrays expand.
    schematic = json.dumps({name: {"instances": {}} for name in ("top", "l1", "l2", "l3", "l4")})
    with pytest.raises(ValueError, match=r"places 281543712968704 instances .*more than the limit of 10000000 "
                                         r"instances \(max_instances\)"):
        kavro.lvs(str(path), schematic)


@pytest.mark.parametrize("netlist", [
    schematic_with_array(9999, 10000),
    {"top": {"instances": {f"s{i}": {"component": "mid"} for i in range(300)}},
     "mid": {"instances": {f"m{i}": {"component": "leaf"} for i in range(300)}},
     "leaf": {"instances": {f"l{i}": {"component": "wg"} for i in range(300)}}},
])
def test_a_schematic_that_expands_past_the_limit_is_refused(netlist):
    with pytest.raises(ValueError, match=r"more than the limit of 10000000 instances \(max_instances\)"):
        kavro.convert(json.dumps(netlist))


@pytest.mark.parametrize("columns, rows, message", [
    (2**32, 2**32, "instance 'pads': array of 4294967296 columns and 4294967296 rows"),
    (2.5, 2, "instance 'pads': array columns must be a whole number"),
    (2, -1, "instance 'pads': array rows must be a whole number"),
])
def test_array_counts_that_do_not_fit_are_errors_naming_the_instance(columns, rows, message):
    with pytest.raises(ValueError, match=message):
        kavro.convert(json.dumps(schematic_with_array(columns, rows)))


def test_an_alias_bomb_is_refused_with_a_short_message(work):
    big = "x" * (1 << 20)
    lines = [f"big: &big {big}", "instances:"]
    lines += [f"  i{i}: {{component: *big}}" for i in range(5000)]
    (work / "bomb.pic.yml").write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError) as info:
        kavro.load_schematics([str(work / "bomb.pic.yml")])
    assert "alias expansion limit exceeded" in str(info.value)
    assert len(str(info.value)) < 1000


@pytest.mark.parametrize("kind", ["fifo", "device", "folder"])
def test_inputs_that_are_not_regular_files_are_refused_at_once(work, kind):
    path = work / f"{kind}.gds"
    if kind == "fifo":
        os.mkfifo(path)  # reading it would wait for a writer forever
    elif kind == "device":
        path.symlink_to("/dev/zero")  # reading it would never end
    else:
        path.mkdir()
    with pytest.raises(ValueError) as info:
        kavro.extract_ports(str(path))
    assert str(path) in str(info.value)
    schematic = work / f"{kind}.pic.yml"
    os.rename(path, schematic)
    with pytest.raises(ValueError) as info:
        kavro.load_schematics([str(schematic)])
    assert str(schematic) in str(info.value)


# -- the setting ----------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda limit: kavro.extract_ports(str(EXAMPLE_GDS), max_instances=limit),
    lambda limit: kavro.extract_netlist(str(EXAMPLE_GDS), max_instances=limit),
    lambda limit: kavro.lvs(str(EXAMPLE_GDS), kavro.load_schematics([str(EXAMPLE_SCHEMATIC)]),
                            max_instances=limit),
    lambda limit: kavro.lvs_ok(str(EXAMPLE_GDS), kavro.load_schematics([str(EXAMPLE_SCHEMATIC)]),
                               max_instances=limit),
    lambda limit: kavro.convert(kavro.load_schematics([str(EXAMPLE_SCHEMATIC)]), max_instances=limit),
    lambda limit: kavro.simplify(kavro.load_schematics([str(EXAMPLE_SCHEMATIC)]), ["all"], flatten=True,
                                 max_instances=limit),
    lambda limit: kavro.load_schematics([str(work_copy_of_array_schematic())], max_instances=limit),
])
def test_max_instances_moves_the_limit(call):
    assert call(None)
    assert call(1_000_000)
    with pytest.raises(ValueError, match=r"more than the limit of 3 instances \(max_instances\)"):
        call(3)


def work_copy_of_array_schematic():
    path = Path.cwd() / "array.pic.yml"
    path.write_text("instances:\n  pads:\n    component: pad\n    array: {columns: 4, rows: 5}\n")
    return path


@pytest.mark.parametrize("value, error", [(-1, ValueError), (1.5, TypeError), ("10", TypeError)])
def test_max_instances_must_be_a_count(value, error):
    with pytest.raises(error, match="max_instances"):
        kavro.extract_ports(str(EXAMPLE_GDS), max_instances=value)


def test_the_configured_limit_and_the_command_line(work):
    shutil.copy(EXAMPLE_GDS, work / "chip.gds")
    shutil.copy(EXAMPLE_SCHEMATIC, work / "chip.pic.yml")
    schematic = kavro.load_schematics(["chip.pic.yml"])
    (work / "kavro.toml").write_text("max-instances = 3\n")
    with pytest.raises(ValueError, match=r"more than the limit of 3 instances"):
        kavro.lvs_ok("chip.gds", schematic)
    assert kavro.lvs_ok("chip.gds", schematic, config=False)
    assert kavro.lvs_ok("chip.gds", schematic, max_instances=1000)

    refused = run_module("lvs", "chip.gds", "chip.pic.yml", "-f", "yaml")
    assert refused.returncode == 1
    assert err(refused).startswith("Using settings from kavro.toml\nError: ")
    assert "more than the limit of 3 instances (max_instances)" in err(refused)
    allowed = run_module("lvs", "chip.gds", "chip.pic.yml", "-f", "yaml", "--max-instances", "1000")
    assert (allowed.returncode, err(allowed)) == (0, "Using settings from kavro.toml\nLVS PASSED\n")

    (work / "kavro.toml").unlink()
    for args in (["extract", "chip.gds"], ["extract-ports", "chip.gds"], ["convert", "chip.pic.yml"],
                 ["simplify", "chip.pic.yml", "--remove-twoports", "all", "--flatten"]):
        assert run_module(*args).returncode == 0, args
        small = run_module(*args, "--max-instances", "3")
        assert small.returncode == 1, args
        assert "more than the limit of 3 instances (max_instances)" in err(small), args


HOSTILE_UNDER_A_MEMORY_LIMIT = """
import resource, sys, kavro
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for call in (lambda: kavro.extract_ports(sys.argv[2]), lambda: kavro.extract_netlist(sys.argv[2]),
             lambda: kavro.lvs(sys.argv[2], "{}"), lambda: kavro.convert(sys.argv[3]),
             lambda: kavro.load_schematics([sys.argv[4]])):
    try:
        call()
        print("no error")
    except ValueError as error:
        print(str(error)[:60])
"""


def test_hostile_inputs_are_refused_within_a_small_memory_limit(work):
    """Refused before the gigabytes are asked for: 256 MiB beyond a bare interpreter is plenty (the
    alias budget alone allows 64 times the 1 MiB file)."""
    layout = two_port_array(work / "array.gds", 4096, 4096)
    bomb = work / "bomb.pic.yml"
    bomb.write_text("\n".join([f"big: &big {'x' * (1 << 20)}", "instances:"] +
                              [f"  i{i}: {{component: *big}}" for i in range(5000)]) + "\n")
    probe = subprocess.run([sys.executable, "-c", "import kavro, re; print(re.search(r'VmSize:\\s+(\\d+)', "
                            "open('/proc/self/status').read()).group(1))"],
                           env=environment(), capture_output=True, text=True, check=True)
    limit = int(probe.stdout) * 1024 + 256 * 2**20
    result = subprocess.run([sys.executable, "-c", HOSTILE_UNDER_A_MEMORY_LIMIT, str(limit), str(layout),
                             json.dumps(schematic_with_array(9999, 10000)), str(bomb)],
                            env=environment(), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 5 and "no error" not in lines, lines
    assert not any(line.startswith("out of memory") for line in lines), lines
