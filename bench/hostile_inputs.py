"""The small hostile inputs that once asked for gigabytes, timed: each must end in a clean error.

    PYTHONPATH=build/dev/pkg .venv/bin/python bench/hostile_inputs.py
"""
import json
import pathlib
import resource
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "tests" / "python")]

import kavro  # noqa: E402
from test_limits import schematic_with_array, two_port_array  # noqa: E402


def main():
    d = pathlib.Path(tempfile.mkdtemp())
    aref = two_port_array(d / "aref.gds", 4096, 4096)
    nested = two_port_array(d / "nested.gds", 64, 64, levels=4)
    bomb = d / "bomb.pic.yml"
    bomb.write_text("\n".join([f"big: &big {'x' * (1 << 20)}", "instances:"] +
                               [f"  i{i}: {{component: *big}}" for i in range(5000)]) + "\n")
    nested_schematic = json.dumps({n: {"instances": {}} for n in ("top", "l1", "l2", "l3", "l4")})
    calls = {
        "4096 x 4096 array, extract_ports": lambda: kavro.extract_ports(str(aref)),
        "4096 x 4096 array, extract_netlist": lambda: kavro.extract_netlist(str(aref)),
        "4096 x 4096 array, lvs": lambda: kavro.lvs(str(aref), "{}"),
        "4 nested 64 x 64 arrays named by the schematic, lvs": lambda: kavro.lvs(str(nested), nested_schematic),
        "schematic array 9999 x 10000, convert": lambda: kavro.convert(json.dumps(schematic_with_array(9999, 10000))),
        "1 MiB string aliased 5000 times, load_schematics": lambda: kavro.load_schematics([str(bomb)]),
        "/dev/zero as the layout, extract_ports": lambda: kavro.extract_ports("/dev/zero"),
    }
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    for name, call in calls.items():
        try:
            call()
            print(f"{name}: NO ERROR")
        except ValueError:
            pass
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{len(calls)} hostile calls refused in {elapsed:.3f} s; peak RSS {peak / 1024:.0f} MB "
          f"({before / 1024:.0f} MB after imports and inputs)")


if __name__ == "__main__":
    main()
