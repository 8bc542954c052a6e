"""What a run uses and how it can be stopped: the configuration file a run read is named (and can be
skipped), a negative tolerance is refused, several top cells are chosen between openly, other
threads run during a long check, Ctrl-C stops it without output, and exhausted memory is a
MemoryError instead of the end of the process."""

import _thread
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from pathlib import Path

import pytest

import kavro
from fixtures import LayoutBuilder, Port, gds_records
from fixtures import components as C
from fixtures.lyrdb import load_lyrdb
from test_cli import STRAIGHTS, environment, err, lvs_schematic_file, run_module, two_straights

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import chip_gen  # noqa: E402

pytestmark = pytest.mark.usefixtures("work")

STRAIGHTS_JSON = json.dumps(STRAIGHTS)
SHORTS = {"short_layers": [C.WG, C.M1], "connected_layers": [(C.M1, C.PAD)]}
SHORT_OPTIONS = ["--short-layer", "1,0", "--short-layer", "41,0", "--connected-layers", "41,0:49,0"]


@pytest.fixture(scope="session")
def big_chip(tmp_path_factory):
    """A generated chip of 100k instances whose check with short layers runs for seconds."""
    files = chip_gen.generate(100_000, tmp_path_factory.mktemp("big_chip"))
    return str(files["layout"]), files["schematic"].read_text()


@pytest.fixture
def gap_design(work):
    """Two straights 5 nm apart: they connect only with a tolerance of at least 5 nm."""
    layout = two_straights(work / "gap.gds", gap=5)
    schematic = lvs_schematic_file(work / "chip.pic.yml", STRAIGHTS)
    return layout, schematic


# -- settings ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, text", [
    ("kavro.toml", "tolerance = 5\n"),
    ("pyproject.toml", "[project]\nname = 'chip'\n\n[tool.kavro]\ntolerance = 5\n"),
])
def test_the_configuration_file_used_is_named_and_can_be_skipped(work, gap_design, name, text):
    layout, schematic = gap_design
    (work / name).write_text(text)
    below = work / "a" / "b"
    below.mkdir(parents=True)

    used = run_module("lvs", layout, schematic, "-f", "yaml", cwd=below)
    assert used.returncode == 0
    assert err(used) == f"Using settings from ../../{name}\nLVS PASSED\n"
    skipped = run_module("lvs", layout, schematic, "-f", "yaml", "--no-config", cwd=below)
    assert skipped.returncode == 1
    assert "Using settings" not in err(skipped)

    os.chdir(below)
    assert kavro.lvs_ok(layout, STRAIGHTS_JSON)
    assert not kavro.lvs_ok(layout, STRAIGHTS_JSON, config=False)
    assert kavro.lvs_ok(layout, STRAIGHTS_JSON, config=True)
    described = load_lyrdb(kavro.lvs(layout, STRAIGHTS_JSON, format="lyrdb"), below)
    assert described.description == f"LVS Results (settings from {work / name})"
    plain = load_lyrdb(kavro.lvs(layout, STRAIGHTS_JSON, format="lyrdb", config=False), below)
    assert plain.description == "LVS Results"


def test_no_configuration_file_no_mention(gap_design):
    layout, schematic = gap_design
    result = run_module("lvs", layout, schematic, "-f", "yaml")
    assert (result.returncode, err(result).splitlines()[0][:11]) == (1, "LVS FAILED:")


def test_a_configuration_file_with_a_negative_tolerance_is_not_used(work, gap_design):
    layout, schematic = gap_design
    (work / "kavro.toml").write_text("tolerance = -5\n")
    result = run_module("lvs", layout, schematic, "-f", "yaml")
    assert result.returncode == 1
    assert "Using settings" not in err(result)


@pytest.mark.parametrize("call", [
    lambda layout: kavro.lvs(layout, STRAIGHTS_JSON, tolerance_nm=-1),
    lambda layout: kavro.lvs_ok(layout, STRAIGHTS_JSON, tolerance_nm=-1),
    lambda layout: kavro.extract_netlist(layout, tolerance_nm=-1),
])
def test_a_negative_tolerance_is_refused(gap_design, call):
    with pytest.raises(ValueError, match=r"^tolerance_nm must not be negative, got -1$"):
        call(gap_design[0])


# -- several top cells ------------------------------------------------------------------------------

def two_top_cells(path):
    """The straights' chip beside an unreferenced scratch cell: two top cells."""
    b = LayoutBuilder()
    s = C.straight(10_000)
    b.add(s)
    b.component("chip", ports=[Port("o1", 0, 0, 180), Port("o2", 20_000, 0, 0)])
    b.place("chip", s.name, 0, 0, name="s1")
    b.place("chip", s.name, 10_000, 0, name="s2")
    b.cell("scratch")
    b.place("scratch", s.name, 0, 50_000, name="lonely")
    return str(b.write(path))


def structure_names(path):
    """STRNAME records in file order."""
    data = Path(path).read_bytes()
    return [payload.rstrip(b"\0").decode() for _, rtype, _, payload in gds_records.iter_records(data)
            if rtype == gds_records.STRNAME]


def test_several_top_cells_the_schematic_names_one(work):
    layout = two_top_cells(work / "tops.gds")
    tops = [name for name in structure_names(layout) if name in ("chip", "scratch")]
    listed = ", ".join(f"'{name}'" for name in tops)
    expected = f"the layout has 2 top cells ({listed}); checking 'chip', the one the schematic names"

    schematic = lvs_schematic_file(work / "chip.pic.yml", STRAIGHTS)
    result = run_module("lvs", layout, schematic, "-f", "yaml")
    assert (result.returncode, err(result)) == (0, f"Warning: {expected}\nLVS PASSED\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert kavro.lvs_ok(layout, STRAIGHTS_JSON)
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, expected)]


def test_several_top_cells_none_named_takes_the_first_in_the_file(work):
    layout = two_top_cells(work / "tops.gds")
    first = next(name for name in structure_names(layout) if name in ("chip", "scratch"))
    with pytest.warns(UserWarning, match=f"checking '{first}', the first in the file, as the schematic "
                                         "names none of them$"):
        kavro.lvs(layout, '{"other": {"instances": {}}}', format="json")


# -- the interpreter during a run -------------------------------------------------------------------

def test_other_threads_run_during_a_check(big_chip):
    layout, schematic = big_chip
    ticks = 0
    running = threading.Event()
    stop = threading.Event()

    def ticker():
        nonlocal ticks
        running.set()
        while not stop.is_set():
            time.sleep(0.001)  # needs the interpreter lock back after each sleep
            ticks += 1

    thread = threading.Thread(target=ticker)
    thread.start()
    running.wait()
    try:
        before = ticks
        kavro.lvs(layout, schematic, format="json", **SHORTS)
        during = ticks - before
    finally:
        stop.set()
        thread.join()
    # Holding the lock for the whole call would allow one tick at most; the check runs for seconds.
    assert during >= 20


@pytest.mark.parametrize("through", ["lvs", "cli"])
def test_ctrl_c_stops_a_python_call_before_its_output(work, big_chip, through):
    layout, schematic_text = big_chip
    schematic = work / "chip.json"
    schematic.write_text(schematic_text)
    report = work / "report.yaml"
    report.write_text("the previous report\n")
    returned = []
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            if through == "lvs":
                returned.append(kavro.lvs(layout, schematic_text, format="yaml", **SHORTS))
            else:
                kavro.cli(["kavro", "lvs", layout, str(schematic), "-f", "yaml", "-o", str(report), *SHORT_OPTIONS])
                returned.append(True)
    finally:
        timer.cancel()
    # Stopped inside the call: nothing came back and the output file was not replaced.
    assert returned == []
    assert report.read_text() == "the previous report\n"


def test_ctrl_c_stops_the_command_without_output(work, big_chip):
    layout, schematic_text = big_chip
    schematic = work / "chip.json"
    schematic.write_text(schematic_text)
    report = work / "report.yaml"
    report.write_text("the previous report\n")
    process = subprocess.Popen(
        [sys.executable, "-m", "kavro", "lvs", layout, str(schematic), "-f", "yaml", "-o", str(report),
         *SHORT_OPTIONS], env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Once the command has worked for a while (the check alone needs seconds), press Ctrl-C.
    while _cpu_seconds(process.pid) < 0.6 and process.poll() is None:
        time.sleep(0.02)
    process.send_signal(signal.SIGINT)
    out, errors = process.communicate(timeout=60)
    assert (process.returncode, errors.decode(), out) == (130, "Interrupted\n", b"")
    assert report.read_text() == "the previous report\n"
    # No temporary file left beside the report either.
    assert sorted(p.name for p in work.iterdir()) == ["chip.json", "report.yaml"]


def _cpu_seconds(pid):
    """User and system time a process has used so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# -- memory -----------------------------------------------------------------------------------------

OUT_OF_MEMORY = textwrap.dedent("""
    import resource, sys
    import kavro
    layout, schematic_path, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    schematic = open(schematic_path).read()
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        kavro.lvs(layout, schematic, format="yaml")
    except MemoryError as error:
        print("MemoryError:", error)
    print("still running")
""")


# Room for the interpreter, not for the check of 100k instances. Memory runs out at a different
# allocation for each limit, and where it runs out decides whether the runtime itself still finds
# memory to throw: a few limits, so a process lost to that is seen here, not on a user's machine.
@pytest.mark.parametrize("headroom_mb", [0, 4, 8, 16, 48])
def test_running_out_of_memory_is_a_memory_error(work, big_chip, headroom_mb):
    layout, schematic_text = big_chip
    schematic = work / "chip.json"
    schematic.write_text(schematic_text)
    limit = _address_space_of_python() + headroom_mb * 2**20
    result = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, layout, str(schematic), str(limit)],
                            env=environment(), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("MemoryError: out of memory: ")
    assert lines[-1] == "still running"


def _address_space_of_python():
    """The virtual size of a fresh interpreter with kavro imported, in bytes."""
    probe = subprocess.run([sys.executable, "-c", "import kavro, re; "
                            "print(re.search(r'VmSize:\\s+(\\d+)', open('/proc/self/status').read()).group(1))"],
                           env=environment(), capture_output=True, text=True, check=True)
    return int(probe.stdout) * 1024


def test_the_command_reports_running_out_of_memory(work, big_chip):
    layout, schematic_text = big_chip
    schematic = work / "chip.json"
    schematic.write_text(schematic_text)
    limit = _address_space_of_python() + 48 * 2**20
    script = ("import resource, sys\n"
              f"resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))\n"
              "from kavro.__main__ import main\n"
              "sys.argv[0] = 'kavro'\n"
              "main()\n")
    result = subprocess.run([sys.executable, "-c", script, "lvs", layout, str(schematic), "-f", "yaml"],
                            env=environment(), capture_output=True, text=True, timeout=120)
    assert result.returncode == 1
    assert result.stderr.startswith("Error: out of memory: ")



# -- stage profile ----------------------------------------------------------------------------------

@pytest.mark.parametrize("setting, shown", [("1", True), ("0", False), ("", False), (None, False)])
def test_kavro_profile_writes_stage_times_to_standard_error_only(work, gap_design, setting, shown):
    layout, schematic = gap_design
    env = environment()
    env.pop("KAVRO_PROFILE", None)
    if setting is not None:
        env["KAVRO_PROFILE"] = setting
    result = subprocess.run([sys.executable, "-m", "kavro", "lvs", str(layout), str(schematic), "-t", "5",
                             "--no-config"], capture_output=True, text=True, env=env, timeout=120)
    plain = run_module("lvs", layout, schematic, "-t", "5", "--no-config")
    assert (result.returncode, result.stdout) == (plain.returncode, plain.stdout.decode())
    stages = [line for line in result.stderr.splitlines() if line.startswith("kavro profile: ")]
    if shown:
        pattern = re.compile(r"kavro profile: ([\w ]+: [\w ,]+) \d+\.\d{3} s, \d+ MB resident")
        names = [pattern.fullmatch(line).group(1) for line in stages]
        for stage in ("lvs: load layout", "extract: place", "extract: connect", "lvs: compare"):
            assert stage in names, stages
    else:
        assert stages == []
    assert [line for line in result.stderr.splitlines() if not line.startswith("kavro profile: ")] == \
        plain.stderr.decode().splitlines()
