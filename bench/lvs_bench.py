"""LVS benchmarks: kavro.extract_netlist and kavro.lvs on generated chips (bench/chip_gen.py) against
the time to load the same layout with gdstk.read_gds (kavro.extract_ports shown for information).

    .venv/bin/python bench/run.py --section extract_netlist --section lvs [--sizes 10k,100k,1M]

Targets, each a ratio measured in the same run:
- time: kavro.lvs within 2x gdstk.read_gds, kavro.extract_netlist within 1x; the chip with 1% of
  its routes cut (the report then lists every cut) within 1.2x the clean chip;
- memory: kavro.lvs's peak within 3x the layout file plus the schematic text;
- linear cost: time per instance within 1.3x that of the smallest size run (run 10k first).
The run with short detection on the waveguide and metal layers is shown here for information (its
targets are the shorts section's). At the smallest size the inputs are checked in this process: the
clean chip passes (with and without short layers) and the cut one reports exactly the errors its
cuts make (skipped when every size run is above 200k instances).
"""

from __future__ import annotations

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import chip_gen  # noqa: E402
from harness import Measure, Result, Section  # noqa: E402

SIZES = "10k,100k,1M"
MAX_LINEAR_RATIO = 1.3
# Time against gdstk.read_gds of the same layout, per subject; subjects not named have no such target.
MAX_READ_RATIO = {"kavro.lvs": 2.0, "kavro.extract_netlist": 1.0}
MAX_CUT_RATIO = 1.2        # the 1%-cut chip against the clean one
MAX_MEMORY_RATIO = 3.0     # kavro.lvs's peak against the layout file plus the schematic text
SHORT_LAYERS = [(1, 0), (41, 0)]  # waveguide core and routing metal
CHECK_UP_TO = 200_000             # the untimed input check runs three LVS runs in this process

# The child's `path` is the clean layout; the schematic text and the cut layout are its twins,
# read before the clock starts.
LVS_SETUP = ("import kavro; schematic = open(path.removesuffix('.gds') + '.json').read(); "
             "cut = path.removesuffix('.gds') + '_cut.gds'")
LOADING = [
    Measure("kavro.extract_ports", "import kavro", "kavro.extract_ports(path)"),
    Measure("gdstk.read_gds", "import gdstk", "gdstk.read_gds(path)", "reference"),
]


def count_of(path: Path) -> int:
    label = path.stem.removeprefix("chip_").removesuffix("_cut").removesuffix("_settings")
    return chip_gen.instance_count(chip_gen.parse_count(label))


def verdict(ratio: float, limit: float) -> str:
    return f"target <= {limit}x: {'met' if ratio <= limit else 'MISSED'}"


def scaling_targets():
    """Per-instance time of each subject and its growth since the smallest size run, its time
    against gdstk.read_gds, the cut chip against the clean one, and the LVS run's peak memory
    against its inputs. Sizes are run in increasing order, so the first one seen is the baseline of
    the linearity target."""
    baseline: dict[str, float] = {}
    checked: set[int] = set()

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        n = count_of(path)
        lines = []
        read = results.get("gdstk.read_gds")
        read_seconds = read.seconds if read else None
        for m in measures:
            if m.role != "subject":
                continue
            mine = results[m.label].seconds
            if mine is None:
                lines.append(f"{m.label}: did not run")
                continue
            per = mine / n * 1e6
            growth = per / baseline.setdefault(m.label, per)
            line = f"{m.label}: {per:.2f} us/instance ({n} instances); {growth:.2f}x the smallest size's, " + \
                verdict(growth, MAX_LINEAR_RATIO)
            if read_seconds:
                ratio = mine / read_seconds
                limit = MAX_READ_RATIO.get(m.label)
                line += f"; {ratio:.2f}x gdstk.read_gds" + (", " + verdict(ratio, limit) if limit else " (for information)")
            lines.append(line)
        clean, cut = results.get("kavro.lvs"), results.get("kavro.lvs 1% cut")
        if clean and cut and clean.seconds and cut.seconds:
            ratio = cut.seconds / clean.seconds
            lines.append(f"kavro.lvs 1% cut: {ratio:.2f}x the clean chip, " + verdict(ratio, MAX_CUT_RATIO))
        if clean and clean.peak_mb is not None:
            inputs_mb = (path.stat().st_size + path.with_suffix(".json").stat().st_size) / 2**20
            ratio = clean.peak_mb / inputs_mb
            lines.append(f"kavro.lvs memory: {ratio:.2f}x the layout plus the schematic text "
                         f"({inputs_mb:.1f} MB), " + verdict(ratio, MAX_MEMORY_RATIO))
        if any(m.label.startswith("kavro.lvs") for m in measures) and not checked and n <= CHECK_UP_TO:
            checked.add(n)
            lines.append(check_inputs(path))
        return lines

    return check


def check_inputs(path: Path) -> str:
    """The clean chip passes and the cut one reports three errors per cut (run here, untimed)."""
    import json

    import kavro

    schematic = path.with_suffix(".json").read_text()
    clean = json.loads(kavro.lvs(path, schematic, format="json"))
    shorts = json.loads(kavro.lvs(path, schematic, format="json", short_layers=SHORT_LAYERS))
    cut = json.loads(kavro.lvs(path.with_name(path.stem + "_cut.gds"), schematic, format="json"))
    expected = chip_gen.expected_cut_errors(chip_gen.parse_count(path.stem.removeprefix("chip_")))
    good = clean["ok"] and shorts["ok"] and not cut["ok"] and cut["error_count"] == expected
    return (f"inputs: clean chip ok={clean['ok']} (with short layers ok={shorts['ok']}), cut chip "
            f"{cut['error_count']} errors (expected {expected}): {'met' if good else 'MISSED'}")


MAX_CHECKS_RATIO = 1.3


def checks_targets():
    """Both optional checks on against both off on the same chip, and (at the smallest size, untimed)
    that the chip passes with the checks on, every setting compared finding nothing."""
    checked: set[int] = set()

    def check(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
        off, on = results["kavro.lvs checks off"].seconds, results["kavro.lvs checks on"].seconds
        if off is None or on is None:
            return ["checks: did not run"]
        ratio = on / off
        lines = [f"checks on: {ratio:.2f}x checks off ({count_of(path)} instances); target <= {MAX_CHECKS_RATIO}x: "
                 f"{'met' if ratio <= MAX_CHECKS_RATIO else 'MISSED'}"]
        n = count_of(path)
        if not checked and n <= CHECK_UP_TO:
            checked.add(n)
            import json

            import kavro

            schematic = path.with_suffix(".json").read_text()
            report = json.loads(kavro.lvs(path, schematic, format="json", check_settings=True,
                                          check_connections=True))
            lines.append(f"inputs: chip with settings ok={report['ok']} with both checks on: "
                         f"{'met' if report['ok'] else 'MISSED'}")
        return lines

    return check


SECTIONS = [
    Section(
        name="extract_netlist",
        title="Netlist extraction: kavro.extract_netlist against loading the layout",
        input_for=chip_gen.layout_path,
        measures=[
            Measure("kavro.extract_netlist", "import kavro", "kavro.extract_netlist(path)", "subject"),
            *LOADING,
        ],
        targets=scaling_targets(),
        sizes=SIZES,
    ),
    Section(
        name="lvs",
        title="LVS: kavro.lvs (clean chip, and with 1% of the routes cut) against loading the layout",
        input_for=chip_gen.layout_path,
        measures=[
            Measure("kavro.lvs", LVS_SETUP, "kavro.lvs(path, schematic)", "subject"),
            Measure("kavro.lvs 1% cut", LVS_SETUP, "kavro.lvs(cut, schematic)", "subject"),
            Measure("kavro.lvs short layers", LVS_SETUP, f"kavro.lvs(path, schematic, short_layers={SHORT_LAYERS})"),
            *LOADING,
        ],
        targets=scaling_targets(),
        sizes=SIZES,
    ),
    Section(
        name="lvs_checks",
        title="LVS with check_settings and check_connections on and off (chip whose cells record settings)",
        input_for=chip_gen.settings_layout_path,
        measures=[
            Measure("kavro.lvs checks off", LVS_SETUP, "kavro.lvs(path, schematic)", "subject"),
            Measure("kavro.lvs checks on", LVS_SETUP,
                    "kavro.lvs(path, schematic, check_settings=True, check_connections=True)", "subject"),
        ],
        targets=checks_targets(),
        sizes="100k,1M",
    ),
]
