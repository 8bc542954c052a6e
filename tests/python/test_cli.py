"""The `kavro` command line, run as a user runs it (`python -m kavro`, and the `kavro` script when it
is installed): standard output, standard error and exit status of every subcommand, help, version,
usage errors, input errors, output files and the LVS verdict."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

import kavro
from fixtures import LayoutBuilder, Port
from fixtures import components as C

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE_GDS = ROOT / "examples" / "splitter.gds"
EXAMPLE_SCHEMATIC = ROOT / "examples" / "splitter.pic.yml"
PACKAGE_PARENT = str(Path(kavro.__file__).resolve().parents[1])
SCRIPT = Path(sys.executable).parent / "kavro"
ABOUT = "Kavro - A simple LVS tool for Plexmold"


pytestmark = pytest.mark.usefixtures("work")


def environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([PACKAGE_PARENT, env.get("PYTHONPATH", "")])
    return env


def run_module(*args, cwd=None):
    """`python -m kavro ARGS` with the package under test; bytes in, bytes out."""
    return subprocess.run([sys.executable, "-m", "kavro", *map(os.fsencode, args)], capture_output=True,
                          env=environment(), cwd=cwd, timeout=120)


# What the installer writes for the entry point kavro = "kavro.__main__:main" (pip's template).
SCRIPT_TEXT = """#!{python}
import re
import sys
from kavro.__main__ import main
if __name__ == "__main__":
    sys.argv[0] = re.sub(r"(-script\\.pyw|\\.exe)?$", "", sys.argv[0])
    sys.exit(main())
"""


@pytest.fixture(scope="session")
def script(tmp_path_factory):
    """The installed `kavro` script, or the same wrapper written here when the package is not installed."""
    if SCRIPT.exists():
        return SCRIPT
    path = tmp_path_factory.mktemp("bin") / "kavro"
    path.write_text(SCRIPT_TEXT.format(python=sys.executable))
    path.chmod(0o755)
    return path


@pytest.fixture(params=["python-m", "script"])
def kavro_cmd(request):
    if request.param == "python-m":
        return run_module
    path = request.getfixturevalue("script")

    def run_script(*args, cwd=None):
        return subprocess.run([str(path), *map(os.fsencode, args)], capture_output=True, env=environment(),
                              cwd=cwd, timeout=120)
    return run_script


def out(result):
    return result.stdout.decode()


def err(result):
    return result.stderr.decode()


def lvs_schematic_file(path, netlists):
    """A recursive schematic file; JSON is YAML, so it is written as JSON text."""
    path.write_text(json.dumps(netlists))
    return str(path)


# -- layouts ----------------------------------------------------------------------------------

def two_straights(path, gap=0):
    """chip: two 10 um straights end to end (`gap` nm apart), both outer ends exposed."""
    b = LayoutBuilder()
    s = C.straight(10_000)
    b.add(s)
    b.component("chip", ports=[Port("o1", 0, 0, 180), Port("o2", 20_000 + gap, 0, 0)])
    b.place("chip", s.name, 0, 0, name="s1")
    b.place("chip", s.name, 10_000 + gap, 0, name="s2")
    return str(b.write(path))


STRAIGHTS = {"chip": {
    "instances": {"s1": {"component": "straight"}, "s2": {"component": "straight"}},
    "nets": [{"p1": "s1,o2", "p2": "s2,o1"}],
    "ports": {"o1": "s1,o1", "o2": "s2,o2"},
}}


def pad_and_wire(path):
    """chip: a four-sided pad (its pin makes e1..e4 one terminal) wired at e3; the other sides are
    open unless pins or equivalent ports join them to e3."""
    b = LayoutBuilder()
    p, w = C.pad(100_000), C.wire(60_000)
    b.add(p)
    b.add(w)
    b.component("chip", ports=[Port("out", 110_000, 0, 0, "electrical")])
    b.place("chip", p.name, 0, 0, name="p1")
    b.place("chip", w.name, 50_000, 0, name="w")
    return str(b.write(path))


PADS = {"chip": {
    "instances": {"p1": {"component": "pad"}, "w": {"component": "wire"}},
    "nets": [{"p1": "p1,e3", "p2": "w,e1"}],
    "ports": {"out": "w,e2"},
}}


def swapped_schematic(path):
    """The bundled schematic with the two output gratings exchanged."""
    text = EXAMPLE_SCHEMATIC.read_text()
    assert "s_up,o2: gc_up,o1" in text and "s_dn,o2: gc_dn,o1" in text
    text = text.replace("s_up,o2: gc_up,o1", "s_up,o2: gc_XX,o1").replace("s_dn,o2: gc_dn,o1", "s_dn,o2: gc_up,o1")
    path.write_text(text.replace("gc_XX", "gc_dn"))
    return str(path)


# -- help and version -------------------------------------------------------------------------

@pytest.mark.parametrize("args, first_line", [
    (["--help"], ABOUT),
    (["-h"], ABOUT),
    (["help"], ABOUT),
    (["extract", "--help"], "Extract netlist from a GDS file"),
    (["convert", "-h"], "Convert a pm-netlist (.pic.yml) to kavro-netlist format"),
    (["extract-ports", "--help"], "Extract component port table from a GDS file"),
    (["help", "simplify"], "Simplify a netlist by removing 2-port routing instances"),
    (["lvs", "chip.gds", "--help"], "Run LVS comparison between schematic and layout"),
])
def test_help_on_standard_output(kavro_cmd, args, first_line):
    result = kavro_cmd(*args)
    assert (result.returncode, err(result)) == (0, "")
    assert out(result).splitlines()[0] == first_line


def test_help_texts_name_the_arguments():
    root = out(run_module("--help"))
    assert "Usage: python -m kavro <COMMAND>" in root
    for name in ("extract", "convert", "extract-ports", "simplify", "lvs", "help"):
        assert f"\n  {name} " in root
    lvs = out(run_module("lvs", "--help"))
    for text in ("Usage: python -m kavro lvs [OPTIONS] <LAYOUT> [SCHEMATICS]...", "[default: lyrdb]",
                 "[possible values: lyrdb, yaml, json, html]", "--equivalent-ports <auto | COMPONENT:PORT1,PORT2,...>",
                 "Schematic netlist(s) as \"path\" or \"name:path\" (.pic.yml)", "--no-use-pins"):
        assert text in lvs


@pytest.mark.parametrize("flag", ["-V", "--version"])
def test_version(kavro_cmd, flag):
    result = kavro_cmd(flag)
    assert (result.returncode, out(result), err(result)) == (0, "kavro 0.2.1\n", "")


def test_script_names_itself_after_its_file(script):
    result = subprocess.run([str(script), "--help"], capture_output=True, env=environment(), timeout=120)
    assert "Usage: kavro <COMMAND>" in out(result)


# -- usage errors: status 2 -------------------------------------------------------------------

def test_no_arguments_prints_help_on_standard_error(kavro_cmd):
    result = kavro_cmd()
    assert (result.returncode, out(result)) == (2, "")
    assert err(result).startswith(ABOUT + "\n")


@pytest.mark.parametrize("args, message", [
    (["bogus"], "unrecognized subcommand 'bogus'"),
    (["extract"], "the following required argument was not provided: <GDS>"),
    (["extract", "a.gds", "--bogus"], "unexpected argument '--bogus' found"),
    (["extract", "a.gds", "-f", "YAML"], "invalid value 'YAML' [possible values: yaml, json]"),
    (["extract", "a.gds", "-t", "1.5"], "invalid value '1.5'"),
    (["extract", "a.gds", "-t", "99999999999999999999"], "expected a non-negative 64-bit integer"),
    (["lvs", "a.gds", "--tolerance", "-3"], "invalid value '-3': expected a non-negative 64-bit integer"),
    (["convert", "a.pic.yml", "-f", "toml"], "[possible values: yaml, json]"),
    (["simplify", "a.pic.yml"], "required argument was not provided: --remove-twoports"),
    (["simplify", "a.pic.yml", "--remove-twoports", "all", "--output-format", "pdk"], "invalid value 'pdk'"),
    (["lvs", "a.gds", "-f", "xml"], "[possible values: lyrdb, yaml, json, html]"),
    (["lvs", "a.gds", "--short-layer"], "a value is required for '--short-layer'"),
    (["help", "bogus"], "unrecognized subcommand 'bogus'"),
])
def test_usage_errors(kavro_cmd, args, message):
    result = kavro_cmd(*args)
    assert (result.returncode, out(result)) == (2, "")
    text = err(result)
    assert text.startswith("error: ") and message in text.splitlines()[0]
    assert "\nUsage: " in text


def test_usage_error_checked_before_any_work(work):
    # A bad format is a usage error even when the input does not exist.
    result = run_module("extract", "missing.gds", "-f", "xml")
    assert result.returncode == 2


# -- extract, extract-ports, convert ----------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (["extract", str(EXAMPLE_GDS)], lambda: kavro.extract_netlist(EXAMPLE_GDS)),
    (["extract", str(EXAMPLE_GDS), "-f", "json", "-t", "3"],
     lambda: kavro.extract_netlist(EXAMPLE_GDS, "json", 3)),
    (["extract-ports", str(EXAMPLE_GDS)], lambda: kavro.extract_ports(EXAMPLE_GDS)),
    (["extract-ports", "--format=json", str(EXAMPLE_GDS)], lambda: kavro.extract_ports(EXAMPLE_GDS, "json")),
    (["convert", str(EXAMPLE_SCHEMATIC)],
     lambda: kavro.convert(kavro.load_schematics([EXAMPLE_SCHEMATIC]), "yaml")),
    (["convert", "-fjson", str(EXAMPLE_SCHEMATIC)],
     lambda: kavro.convert(kavro.load_schematics([EXAMPLE_SCHEMATIC]), "json")),
])
def test_results_on_standard_output_end_with_one_newline(kavro_cmd, args, expected):
    result = kavro_cmd(*args)
    assert (result.returncode, err(result)) == (0, "")
    assert out(result) == expected() + "\n"


@pytest.mark.parametrize("subcommand, source, label, python", [
    ("extract", EXAMPLE_GDS, "netlist", lambda f: kavro.extract_netlist(EXAMPLE_GDS, f)),
    ("extract-ports", EXAMPLE_GDS, "component ports", lambda f: kavro.extract_ports(EXAMPLE_GDS, f)),
    ("convert", EXAMPLE_SCHEMATIC, "converted netlist",
     lambda f: kavro.convert(kavro.load_schematics([EXAMPLE_SCHEMATIC]), f)),
])
@pytest.mark.parametrize("fmt", ["yaml", "json"])
def test_output_file_holds_the_text_exactly(kavro_cmd, work, subcommand, source, label, python, fmt):
    target = work / f"result.{fmt}"
    target.write_text("old content that is longer than nothing\n" * 1000)  # replaced whole
    result = kavro_cmd(subcommand, str(source), "-f", fmt, "-o", "result." + fmt)
    assert (result.returncode, out(result)) == (0, "")
    assert err(result) == f"Wrote {label} to result.{fmt}\n"
    assert target.read_text() == python(fmt)
    if fmt == "json":
        assert not target.read_text().endswith("\n")


def test_extract_tolerance_matters(work):
    path = two_straights(work / "gap.gds", gap=5)
    tight = yaml.safe_load(out(run_module("extract", path)))
    loose = yaml.safe_load(out(run_module("extract", path, "--tolerance", "5")))
    assert tight.get("nets", []) == [] and len(loose["nets"]) == 1


def test_extract_ports_of_a_non_utf8_file_name(work):
    name = os.fsdecode(b"chip\xe9.gds")  # the bytes reach the program as they were given
    shutil.copy(EXAMPLE_GDS, work / name)
    result = run_module("extract-ports", name, "-f", "json")
    assert (result.returncode, err(result)) == (0, "")
    assert json.loads(out(result)) == json.loads(kavro.extract_ports(EXAMPLE_GDS, "json"))


# -- simplify ---------------------------------------------------------------------------------

def test_simplify_filters(work):
    def instances(*filter_args, schema="plexmold"):
        result = run_module("simplify", str(EXAMPLE_SCHEMATIC), "--remove-twoports", *filter_args,
                            "--output-format", schema, "-f", "json")
        assert (result.returncode, err(result)) == (0, "")
        return set(json.loads(out(result))["instances"])

    every = instances("ALL")
    assert every == {"gc_in", "mmi", "gc_up", "gc_dn", "pad_1", "pad_2"}
    assert instances("straight, bend_euler") == every | {"m_wire"}
    assert instances("straight") == every | {"m_wire", "b_up_1", "b_up_2", "b_dn_1", "b_dn_2"}
    assert instances("all", schema="kavro") == every


def recursive_schematic(path):
    """chip holds two instances of the circuit `arm` (a straight between two bends)."""
    arm = {"instances": {"b1": {"component": "bend_euler"}, "s": {"component": "straight"},
                         "b2": {"component": "bend_euler"}},
           "connections": {"b1,o2": "s,o1", "s,o2": "b2,o1"},
           "ports": {"o1": "b1,o1", "o2": "b2,o2"}}
    chip = {"instances": {"a1": {"component": "arm"}, "a2": {"component": "arm"},
                          "gc": {"component": "grating_coupler"}},
            "connections": {"a1,o2": "a2,o1", "gc,o1": "a1,o1"}}
    path.write_text(yaml.safe_dump({"chip": chip, "arm": arm}, sort_keys=False))
    return str(path)


def test_simplify_keep_reads_a_recursive_file_as_kavro_and_flattens(work):
    path = recursive_schematic(work / "chip.pic.yml")
    result = run_module("simplify", path, "--remove-twoports", "straight", "-f", "json")
    assert result.returncode == 0, err(result)
    netlist = json.loads(out(result))
    assert netlist["instances"]["gc"] == "grating_coupler"  # the kavro schema: instance -> component
    assert set(netlist["instances"]) == {"a1~b1", "a1~b2", "a2~b1", "a2~b2", "gc"}


def test_simplify_plexmold_keeps_circuits_or_flattens_on_request(work):
    path = recursive_schematic(work / "chip.pic.yml")
    kept = run_module("simplify", path, "--remove-twoports", "straight", "--output-format", "pm", "-f", "json")
    assert set(json.loads(out(kept))) == {"chip", "arm"}
    flat = run_module("simplify", path, "--remove-twoports", "straight", "--output-format", "plexmold", "--flatten",
                      "-f", "json")
    assert flat.returncode == 0, err(flat)
    assert set(json.loads(out(flat))["instances"]) == {"a1~b1", "a1~b2", "a2~b1", "a2~b2", "gc"}


def test_simplify_flatten_flattens_a_single_circuit(work):
    path = work / "one.pic.yml"
    path.write_text(yaml.safe_dump({"only": {"instances": {"s": {"component": "straight"},
                                                           "g": {"component": "grating_coupler"}},
                                             "connections": {"g,o1": "s,o1"}}}))
    flat = run_module("simplify", str(path), "--remove-twoports", "none", "--output-format", "pm", "--flatten")
    assert flat.returncode == 0, err(flat)
    assert set(yaml.safe_load(out(flat))["instances"]) == {"s", "g"}  # one netlist, not a map of circuits
    kept = run_module("simplify", str(path), "--remove-twoports", "none", "--output-format", "pm")
    assert set(yaml.safe_load(out(kept))) == {"only"}


def test_simplify_output_file(work):
    result = run_module("simplify", str(EXAMPLE_SCHEMATIC), "--remove-twoports", "all", "-o", "s.json", "-f", "json")
    assert (result.returncode, out(result), err(result)) == (0, "", "Wrote simplified netlist to s.json\n")
    assert (work / "s.json").read_text().endswith("}")


# -- lvs --------------------------------------------------------------------------------------

def test_lvs_passes_on_the_bundled_example(kavro_cmd):
    result = kavro_cmd("lvs", str(EXAMPLE_GDS), str(EXAMPLE_SCHEMATIC))
    assert (result.returncode, err(result)) == (0, "LVS PASSED\n")
    # The document ends with its own line end; standard output adds one.
    assert out(result).startswith("<?xml") and out(result).endswith("</report-database>\n\n")
    assert "<top-cell>splitter</top-cell>" in out(result)


def test_lvs_passes_a_real_design(work):
    corpus = ROOT / "tests" / "data" / "corpus"
    result = run_module("lvs", str(corpus / "s_pads.gds"), str(corpus / "s_pads.pic.yml"), "-f", "yaml")
    assert (result.returncode, out(result), err(result)) == (0, "ok: true\nerror_count: 0\n\n", "LVS PASSED\n")


def test_lvs_failure_delivers_the_report_then_the_verdict(kavro_cmd, work):
    schematic = swapped_schematic(work / "swapped.pic.yml")
    result = kavro_cmd("lvs", str(EXAMPLE_GDS), schematic, "-f", "json")
    report = json.loads(out(result))
    assert result.returncode == 1 and report["ok"] is False
    n = {kind: len(report.get(f"{kind}_errors", [])) for kind in ("instance", "net", "port", "open", "short")}
    assert sum(n.values()) > 0
    assert err(result) == (f"LVS FAILED: {sum(n.values())} error(s) ({n['instance']} instance, {n['net']} net, "
                           f"{n['port']} port, {n['open']} open, {n['short']} short)\n")


def test_lvs_report_file_stays_when_the_check_fails(work):
    schematic = swapped_schematic(work / "swapped.pic.yml")
    result = run_module("lvs", str(EXAMPLE_GDS), schematic, "-o", "report.lyrdb")
    assert (result.returncode, out(result)) == (1, "")
    lines = err(result).splitlines()
    assert lines[0] == "Wrote LVS report to report.lyrdb" and lines[1].startswith("LVS FAILED: ")
    text = (work / "report.lyrdb").read_text()
    assert text.startswith("<?xml") and text.endswith("</report-database>\n")


@pytest.mark.parametrize("args, target", [
    (["lvs", "chip.gds", "chip.pic.yml", "-o", "chip.gds"], "chip.gds"),
    (["lvs", "chip.gds", "top:chip.pic.yml", "-f", "yaml", "-o", "./chip.pic.yml"], "chip.pic.yml"),
    (["lvs", "chip.gds", "chip.pic.yml", "-o", "link.gds"], "chip.gds"),
    (["extract", "chip.gds", "-o", "link.gds"], "chip.gds"),
    (["extract-ports", "chip.gds", "-o", "sub/../chip.gds"], "chip.gds"),
    (["convert", "chip.pic.yml", "-o", "chip.pic.yml"], "chip.pic.yml"),
    (["simplify", "chip.pic.yml", "--remove-twoports", "all", "-o", "chip.pic.yml"], "chip.pic.yml"),
])
def test_an_output_that_is_an_input_is_refused_before_anything_runs(work, args, target):
    shutil.copy(EXAMPLE_GDS, work / "chip.gds")
    shutil.copy(EXAMPLE_SCHEMATIC, work / "chip.pic.yml")
    (work / "link.gds").symlink_to(work / "chip.gds")
    (work / "sub").mkdir()
    before = (work / target).read_bytes()
    result = run_module(*args, cwd=work)
    assert (result.returncode, out(result)) == (1, "")
    assert err(result).startswith("Error: the output file ") and "choose another output file" in err(result)
    assert (work / target).read_bytes() == before


def test_the_output_replaces_a_file_whole_keeping_its_permissions_and_links(work):
    report = work / "report.yaml"
    report.write_text("an older report\n")
    report.chmod(0o640)
    (work / "latest.yaml").symlink_to(report)
    result = run_module("lvs", str(EXAMPLE_GDS), str(EXAMPLE_SCHEMATIC), "-f", "yaml", "-o", "latest.yaml")
    assert result.returncode == 0, err(result)
    assert (work / "latest.yaml").is_symlink()  # written through the link, not replacing it
    assert report.read_text().startswith("ok: true\n")
    assert report.stat().st_mode & 0o777 == 0o640
    assert sorted(path.name for path in work.iterdir()) == ["latest.yaml", "report.yaml"]  # no temporary left


def test_lvs_reports_agree_with_the_python_function(work):
    schematic = swapped_schematic(work / "swapped.pic.yml")
    schematic_json = kavro.load_schematics([schematic])
    for fmt in ("yaml", "json"):
        result = run_module("lvs", str(EXAMPLE_GDS), schematic, "--format", fmt)
        assert out(result) == kavro.lvs(EXAMPLE_GDS, schematic_json, fmt) + "\n"


def test_lvs_without_schematics_compares_against_an_empty_one(work):
    shutil.copy(EXAMPLE_GDS, work / "chip.gds")
    result = run_module("lvs", "chip.gds")
    assert result.returncode == 1 and err(result).startswith("LVS FAILED: ")
    assert "<top-cell>chip</top-cell>" in out(result)
    report = yaml.safe_load(out(run_module("lvs", "chip.gds", "-f", "yaml")))
    assert {e["error_type"] for e in report["instance_errors"]} == {"missing_in_schematic"}


def test_lvs_named_schematic_entries(work):
    layout = two_straights(work / "chip.gds")
    (work / "flat.pic.yml").write_text(yaml.safe_dump(STRAIGHTS["chip"], sort_keys=False))
    result = run_module("lvs", layout, "chip:flat.pic.yml", "-f", "yaml")
    assert (result.returncode, err(result)) == (0, "LVS PASSED\n")


def test_lvs_tolerance_and_the_configuration_file(work):
    layout = two_straights(work / "gap.gds", gap=5)
    schematic = lvs_schematic_file(work / "chip.pic.yml", STRAIGHTS)

    def status(*options):
        return run_module("lvs", layout, schematic, "-f", "yaml", *options).returncode

    assert status() == 1
    assert status("-t", "5") == 0
    (work / "kavro.toml").write_text("tolerance = 5\n")
    assert status() == 0
    assert status("-t", "1") == 0   # 1 is the default: the configured tolerance applies
    assert status("-t", "2") == 1   # any other value wins over the file


def test_lvs_pins_and_equivalent_ports(work):
    layout = pad_and_wire(work / "pads.gds")
    schematic = lvs_schematic_file(work / "chip.pic.yml", PADS)

    def lvs(*options):
        result = run_module("lvs", layout, schematic, "-f", "yaml", *options)
        return result.returncode, err(result)

    assert lvs() == (0, "LVS PASSED\n")  # the pad's pin joins its sides
    # Without the pin the open sides are single ports, which the schematic leaves free too: only
    # the strict reading makes them errors.
    assert lvs("--no-use-pins") == (0, "LVS PASSED\n")
    assert lvs("--no-use-pins", "--strict-opens")[0] == 1
    assert lvs("--no-use-pins", "--strict-opens", "--equivalent-ports", "pad:e1,e2,e3,e4") == (0, "LVS PASSED\n")
    # Groups from the configuration file, overridden by an empty explicit list.
    (work / "kavro.toml").write_text("use-pins = false\n[equivalent-ports]\npad = [\"e1\", \"e2\", \"e3\", \"e4\"]\n")
    assert lvs("--strict-opens") == (0, "Using settings from kavro.toml\nLVS PASSED\n")
    code, messages = lvs("--strict-opens", "--equivalent-ports", "pad:e1")
    assert code == 1
    assert messages.splitlines()[0] == "Warning: Equivalent port group 'pad:e1' needs at least 2 ports"
    assert messages.splitlines()[1] == "Using settings from kavro.toml"
    assert messages.splitlines()[2].startswith("LVS FAILED: ")


def test_lvs_malformed_layer_entries_warn_and_are_dropped(work):
    layout = two_straights(work / "chip.gds")
    schematic = lvs_schematic_file(work / "chip.pic.yml", STRAIGHTS)
    result = run_module("lvs", layout, schematic, "-f", "yaml", "--equivalent-ports", "pad", "--short-layer", "1,0,5",
                        "--short-layer", "1,x", "--connected-layers", "1,0", "--connected-layers", "1,0:2")
    assert result.returncode == 0
    assert err(result) == ("Warning: Invalid layer format '1,0,5', expected 'layer,datatype'\n"
                           "Warning: Invalid connected-layers format '1,0', expected 'l1,d1:l2,d2'\n"
                           "LVS PASSED\n")


# -- failures inside a subcommand: "Error: {}", status 1 --------------------------------------

def broken_yaml(work):
    path = work / "broken.pic.yml"
    path.write_text("instances: [unclosed\n")
    return str(path)


def jinja_template(work):
    path = work / "template.pic.yml"
    path.write_text("instances:\n  s:\n    component: {{ component }}\n")
    return str(path)


def no_cells_gds(work):
    """A valid GDSII library without any structure: there is no top cell to extract."""
    b = LayoutBuilder()
    return str(b.write(work / "empty.gds"))


@pytest.mark.parametrize("args, message", [
    (lambda w: ["extract", "missing.gds"], "Error: GDS file error: "),
    (lambda w: ["extract-ports", str(w / "not_gds.gds")], "Error: GDS file error: "),
    (lambda w: ["extract", no_cells_gds(w)], "Error: Cell not found: No cells found in GDS"),
    (lambda w: ["convert", "missing.pic.yml"],
     "Error: IO error: cannot read 'missing.pic.yml': No such file or directory (os error 2)"),
    (lambda w: ["convert", broken_yaml(w)], "Error: Parse error: "),
    (lambda w: ["convert", jinja_template(w)], "Error: Parse error: the text is a Jinja template ('{{' at line 3"),
    (lambda w: ["simplify", jinja_template(w), "--remove-twoports", "all", "--output-format", "pm"],
     "Error: Parse error: the text is a Jinja template ('{{' at line 3"),
    (lambda w: ["lvs", str(EXAMPLE_GDS), jinja_template(w)], "Error: Parse error: the text is a Jinja template"),
    (lambda w: ["simplify", "missing.pic.yml", "--remove-twoports", "all"],
     "Error: cannot read 'missing.pic.yml': No such file or directory (os error 2)"),
    (lambda w: ["simplify", broken_yaml(w), "--remove-twoports", "all", "--output-format", "pm"], "Error: "),
    (lambda w: ["lvs", "missing.gds"], "Error: GDS file error: "),
    (lambda w: ["lvs", str(EXAMPLE_GDS), "missing.pic.yml"],
     "Error: IO error: cannot read 'missing.pic.yml': No such file or directory"),
    (lambda w: ["lvs", str(EXAMPLE_GDS), "--equivalent-ports", "auto", "--equivalent-ports", "pad:e1,e2"],
     "Error: --equivalent-ports auto cannot be combined with explicit groups"),
    (lambda w: ["extract-ports", str(EXAMPLE_GDS), "-o", "no/such/folder/ports.yaml"],
     "Error: No such file or directory (os error 2)"),
    (lambda w: ["lvs", str(EXAMPLE_GDS), str(EXAMPLE_SCHEMATIC), "-o", str(w)], "Error: Is a directory (os error 21)"),
])
def test_errors_inside_a_subcommand(kavro_cmd, work, args, message):
    (work / "not_gds.gds").write_bytes(b"this is not a GDSII stream")
    result = kavro_cmd(*args(work))
    assert (result.returncode, out(result)) == (1, "")
    lines = err(result).splitlines()
    assert len(lines) == 1 and lines[0].startswith(message), err(result)


def test_equivalent_ports_auto_alone_is_accepted(work):
    layout = pad_and_wire(work / "pads.gds")
    schematic = lvs_schematic_file(work / "chip.pic.yml", PADS)
    result = run_module("lvs", layout, schematic, "-f", "yaml", "--equivalent-ports", " auto ")
    assert (result.returncode, err(result)) == (0, "LVS PASSED\n")


# -- the Python function ----------------------------------------------------------------------

def test_cli_returns_none_on_success(work):
    assert kavro.cli(["kavro", "extract-ports", str(EXAMPLE_GDS), "-o", "ports.yaml"]) is None
    assert (work / "ports.yaml").read_text() == kavro.extract_ports(EXAMPLE_GDS)
    assert kavro.cli(args=("kavro", "extract", str(EXAMPLE_GDS), "-o", "n.yaml")) is None


@pytest.mark.parametrize("args, status", [
    (["kavro", "--version"], 0),
    (["kavro", "extract", "missing.gds"], 1),
    (["kavro", "lvs", str(EXAMPLE_GDS), "--tolerance", "x"], 2),
])
def test_cli_raises_system_exit_with_the_status_instead_of_ending_the_process(work, capfd, args, status):
    with pytest.raises(SystemExit) as info:
        kavro.cli(args)
    assert info.value.code == status
    capfd.readouterr()


@pytest.mark.parametrize("call, message", [
    (lambda: kavro.cli("kavro --help"), "argument 'args': expected a sequence of str, not a single str"),
    (lambda: kavro.cli(["kavro", 5]), "argument 'args': item 1: expected str, not int"),
    (lambda: kavro.cli(None), "argument 'args': expected a sequence of str, not NoneType"),
    (lambda: kavro.cli(), "missing"),
    (lambda: kavro.cli(["kavro"], argv=[]), "unexpected keyword argument 'argv'"),
])
def test_cli_binding_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_cli_docstring():
    assert kavro.cli.__text_signature__ == "(args)"
    assert kavro.cli.__doc__.startswith("Run the kavro command line with the given arguments.")
    assert kavro.__all__[-1] == "cli"


def test_cli_writes_to_the_process_streams_after_what_python_printed(work):
    # Python's own stream objects are bypassed, and what a script printed before comes first.
    script = ("import io, sys, kavro\n"
              "print('before')\n"
              "sys.stdout.write('buffered')\n"
              "kavro.cli(['kavro', 'extract-ports', sys.argv[1]])\n"
              "sys.stdout = io.StringIO()\n"
              "kavro.cli(['kavro', 'extract-ports', sys.argv[1], '-f', 'json'])\n")
    result = subprocess.run([sys.executable, "-c", script, str(EXAMPLE_GDS)], capture_output=True,
                            env=environment(), timeout=120)
    assert result.returncode == 0, err(result)
    assert out(result) == ("before\nbuffered" + kavro.extract_ports(EXAMPLE_GDS) + "\n"
                           + kavro.extract_ports(EXAMPLE_GDS, "json") + "\n")


def test_cli_ends_the_interpreter_with_the_status(work):
    script = "import kavro\nkavro.cli(['kavro', 'extract', 'missing.gds'])\nprint('not reached')\n"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, env=environment(), timeout=120)
    assert result.returncode == 1
    assert out(result) == ""
    assert err(result).startswith("Error: GDS file error: ")


def test_entry_point_is_declared():
    text = (ROOT / "pyproject.toml").read_text()
    assert '[project.scripts]\nkavro = "kavro.__main__:main"' in text
