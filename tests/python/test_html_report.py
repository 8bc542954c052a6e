"""lvs(..., format="html") and `kavro lvs -f html`: the page a browser opens, checked in headless
Chromium (selenium). For the example design (passing, and failing with two outputs swapped) and
two corpus designs (an open route, a metal short): the page loads without a console error, its
verdict and counts are those of the YAML report of the same run, every error has one marker,
and a row's click brings its marker into view. Each page's screenshot is written to
build/html-report/ for a person to look at. Names that are markup stay text.
"""

from __future__ import annotations

from dataclasses import replace
import json
import os
from pathlib import Path
import shutil
import subprocess
import sys
import tempfile

import pytest
import yaml

import kavro
from fixtures import circuits
from fixtures.corpus_variants import edit_cell_metadata, give_own_cell

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
CORPUS = ROOT / "tests" / "data" / "corpus"
SHOTS = ROOT / "build" / "html-report"
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
HOSTILE = "<script>alert(1)</script>"
ERROR_LISTS = ["instance_errors", "net_errors", "port_errors", "open_errors", "short_errors", "setting_errors",
               "connection_errors"]


def swapped_outputs(schematic_json: str) -> str:
    """The example schematic with its two output gratings wired the other way round."""
    netlists = json.loads(schematic_json)
    connections = netlists["splitter"]["connections"]
    connections["s_up,o2"], connections["s_dn,o2"] = "gc_dn,o1", "gc_up,o1"
    return json.dumps(netlists)


def example(swap: bool):
    schematic = kavro.load_schematics([EXAMPLES / "splitter.pic.yml"])
    return EXAMPLES / "splitter.gds", swapped_outputs(schematic) if swap else schematic, {}


def corpus(layout: str, schematic: str, **settings):
    return CORPUS / f"{layout}.gds", kavro.load_schematics([CORPUS / schematic]), settings


def corpus_with_misfits():
    """p_mzi with one coupler's cell recording another length, and a route straight whose o2 is
    electrical: one setting error and one connection error, drawn and listed with the others."""
    data = (CORPUS / "p_mzi.gds").read_bytes()
    data, cell = give_own_cell(data, "cp1")
    data = edit_cell_metadata(data, cell, "'length_mmi'=>##5.5", "'length_mmi'=>##6")
    data, cell = give_own_cell(data, "sytl")
    data = edit_cell_metadata(data, cell, "'name'=>'o2','port_type'=>'optical'", "'name'=>'o2','port_type'=>'electrical'")
    layout = Path(tempfile.mkdtemp(prefix="kavro-html-")) / "p_mzi_misfits.gds"
    layout.write_bytes(data)
    return layout, kavro.load_schematics([CORPUS / "p_mzi.pic.yml"]), {"check_settings": True, "check_connections": True}


DESIGNS = {
    "example_passing": lambda: example(swap=False),
    "example_failing": lambda: example(swap=True),
    "corpus_mzi_open": lambda: corpus("m_mzi_open", "p_mzi.pic.yml"),
    "corpus_pads_short": lambda: corpus("m_pads_short", "p_pads_electrical.pic.yml", short_layers=[(49, 0)]),
    "corpus_mzi_misfits": corpus_with_misfits,
}


@pytest.fixture(scope="module")
def browser():
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        pytest.skip(f"the browser tests need Chromium and its driver ({CHROMIUM}, {CHROMEDRIVER}): "
                    "apt-get install chromium chromium-driver")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,900", "--disable-extensions", "--no-first-run"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    yield driver
    driver.quit()


def open_page(driver, html: str, folder: Path):
    page = folder / "report.html"
    page.write_text(html, encoding="utf-8")
    driver.get(page.as_uri())
    driver.get_log("browser")  # reading the log empties it: what follows is this page's
    return page


def console_errors(driver) -> list[str]:
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def no_alert(driver) -> bool:
    try:
        driver.switch_to.alert
    except NoAlertPresentException:
        return True
    return False


def inside(inner: dict, outer: dict) -> bool:
    return (inner["left"] >= outer["left"] - 1 and inner["right"] <= outer["right"] + 1
            and inner["top"] >= outer["top"] - 1 and inner["bottom"] <= outer["bottom"] + 1)


RECT = "var r = arguments[0].getBoundingClientRect(); return {left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height};"


def view_box(driver, svg) -> list[float]:
    return [float(v) for v in driver.execute_script("return arguments[0].getAttribute('viewBox')", svg).split()]


WHEEL = """
    var svg = arguments[0], r = svg.getBoundingClientRect();
    svg.dispatchEvent(new WheelEvent('wheel', {deltaY: arguments[1], clientX: r.left + r.width / 2,
                                               clientY: r.top + r.height / 2, bubbles: true, cancelable: true}));
"""


@pytest.mark.parametrize("name", list(DESIGNS))
def test_page_shows_the_run(browser, work, tmp_path, name):
    layout, schematic, settings = DESIGNS[name]()
    report = yaml.safe_load(kavro.lvs(layout, schematic, **settings))
    html = kavro.lvs(layout, schematic, format="html", **settings)
    open_page(browser, html, tmp_path)
    assert console_errors(browser) == []

    verdict = browser.find_element(By.ID, "verdict")
    assert verdict.get_attribute("data-ok") == ("true" if report["ok"] else "false")
    assert verdict.text == ("LVS PASSED" if report["ok"] else "LVS FAILED")
    count = browser.find_element(By.ID, "error-count")
    assert int(count.get_attribute("data-count")) == report["error_count"]
    by_list = {key: 0 for key in ERROR_LISTS}
    for item in browser.find_elements(By.CSS_SELECTOR, "ul.counts li"):
        if item.get_attribute("data-list"):
            by_list[item.get_attribute("data-list")] += int(item.get_attribute("data-count"))
    assert by_list == {key: len(report.get(key, [])) for key in ERROR_LISTS}
    assert browser.find_element(By.ID, "layout").text == str(layout)

    markers = browser.find_elements(By.CSS_SELECTOR, "#chip g.marker")
    assert len(markers) == report["error_count"]
    rows = browser.find_elements(By.CSS_SELECTOR, "#findings tr.row.error")
    assert len(rows) == report["error_count"]
    instances = browser.find_elements(By.CSS_SELECTOR, "#chip .instances rect")
    assert len(instances) == int(browser.find_element(By.ID, "chip").get_attribute("data-instances")) > 0

    if rows:
        chip_element = browser.find_element(By.ID, "chip")
        chip = browser.execute_script(RECT, chip_element)
        fitted = view_box(browser, chip_element)
        rows[0].click()
        marker = browser.find_element(By.ID, rows[0].get_attribute("data-marker"))
        assert "hl" in marker.get_attribute("class").split()
        box = browser.execute_script(RECT, marker)
        assert box["width"] > 0 and box["height"] > 0
        assert inside(box, chip), (box, chip)
        assert "hl" in rows[0].get_attribute("class").split()
        zoomed = view_box(browser, chip_element)
        assert zoomed[2] <= fitted[2] and zoomed[3] <= fitted[3]
    SHOTS.mkdir(parents=True, exist_ok=True)
    assert browser.save_screenshot(str(SHOTS / f"{name}.png"))
    assert console_errors(browser) == []


def test_zoom_pan_and_fit_change_the_view(browser, work, tmp_path):
    layout, schematic, settings = DESIGNS["example_failing"]()
    open_page(browser, kavro.lvs(layout, schematic, format="html", **settings), tmp_path)
    chip = browser.find_element(By.ID, "chip")
    fitted = view_box(browser, chip)
    labels = browser.find_element(By.CSS_SELECTOR, "#chip .labels")
    for _ in range(3):
        browser.execute_script(WHEEL, chip, 300)
    assert view_box(browser, chip)[2] > fitted[2] * 2
    assert not labels.is_displayed()  # names too small to read are left out
    for _ in range(6):
        browser.execute_script(WHEEL, chip, -300)
    assert view_box(browser, chip)[2] < fitted[2] / 2
    assert labels.is_displayed()
    before = view_box(browser, chip)
    browser.execute_script("""
        var svg = arguments[0], r = svg.getBoundingClientRect(), x = r.left + 100, y = r.top + 100;
        svg.dispatchEvent(new PointerEvent('pointerdown', {button: 0, clientX: x, clientY: y, bubbles: true}));
        window.dispatchEvent(new PointerEvent('pointermove', {clientX: x + 50, clientY: y + 20, bubbles: true}));
        window.dispatchEvent(new PointerEvent('pointerup', {clientX: x + 50, clientY: y + 20, bubbles: true}));
    """, chip)
    after = view_box(browser, chip)
    assert after[0] < before[0] and after[1] < before[1] and after[2] == before[2]
    browser.find_element(By.ID, "fit").click()
    assert view_box(browser, chip) == fitted
    assert console_errors(browser) == []


def test_names_that_are_markup_stay_text(browser, work, tmp_path):
    circuit = circuits.splitter_tree()
    pad = replace(circuits.PAD, name="pad<b>bold</b>")
    circuit.placements.append(circuits.Placement(HOSTILE, pad, 300_000, 0, 0, False))
    path = circuit.write(tmp_path, "chip.gds")
    report = yaml.safe_load(kavro.lvs(path, circuit.schematic_json()))
    assert any(error["name"] == HOSTILE for error in report["instance_errors"])
    open_page(browser, kavro.lvs(path, circuit.schematic_json(), format="html"), tmp_path)
    assert no_alert(browser)
    assert console_errors(browser) == []
    assert [b.text for b in browser.find_elements(By.CSS_SELECTOR, "b") if not b.text.isdigit()] == []
    labels = browser.execute_script(
        "return Array.from(document.querySelectorAll('#chip .labels text')).map(t => t.lastChild.textContent);")
    assert HOSTILE in labels
    assert any(HOSTILE in row.text for row in browser.find_elements(By.CSS_SELECTOR, "#findings tr.row"))
    titles = browser.execute_script(
        "return Array.from(document.querySelectorAll('#chip .labels title')).map(t => t.textContent);")
    assert f"{HOSTILE} (pad<b>bold</b>)" in titles


def test_command_line_writes_the_page_only_where_asked(work):
    layout, schematic_file = EXAMPLES / "splitter.gds", EXAMPLES / "splitter.pic.yml"
    command = [sys.executable, "-m", "kavro", "lvs", str(layout), str(schematic_file), "-f", "html"]
    shown = subprocess.run(command, capture_output=True, text=True)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.startswith("<!DOCTYPE html>")
    assert "LVS PASSED" in shown.stderr
    assert f"<dd id=\"schematic\">{schematic_file}</dd>" in shown.stdout
    assert list(work.iterdir()) == []

    written = subprocess.run(command + ["-o", "page.html"], capture_output=True, text=True)
    assert written.returncode == 0, written.stderr
    assert written.stdout == ""
    assert (work / "page.html").read_text(encoding="utf-8") == shown.stdout.removesuffix("\n")


@pytest.mark.parametrize("front_end", ["python", "command line"])
def test_a_format_that_is_none_names_html(work, front_end):
    layout, schematic_file = EXAMPLES / "splitter.gds", EXAMPLES / "splitter.pic.yml"
    expected = "format must be 'yaml', 'json', 'lyrdb', or 'html'"
    if front_end == "python":
        with pytest.raises(ValueError) as raised:
            kavro.lvs(layout, kavro.load_schematics([schematic_file]), format="htm")
        assert str(raised.value) == expected
        return
    run = subprocess.run([sys.executable, "-m", "kavro", "lvs", str(layout), str(schematic_file), "-f", "htm"],
                         capture_output=True, text=True)
    assert run.returncode == 2
    assert "html" in run.stderr


def test_header_names_the_configuration_file_and_its_settings(work):
    (work / "kavro.toml").write_text("tolerance = 3\nshort-layers = [[49, 0]]\n")
    layout, schematic, _ = DESIGNS["example_passing"]()
    html = kavro.lvs(layout, schematic, format="html")
    settings = html[html.index('<dl class="settings">'):html.index("</dl>", html.index('<dl class="settings">'))]
    assert "<dt>tolerance</dt><dd>3 nm</dd>" in settings
    assert "<dt>short layers</dt><dd>49/0</dd>" in settings
    assert f"<dt>configuration file</dt><dd>{work / 'kavro.toml'}</dd>" in settings
    plain = kavro.lvs(layout, schematic, format="html", config=False)
    assert "<dt>configuration file</dt><dd>none</dd>" in plain
    assert "<dt>tolerance</dt><dd>1 nm</dd>" in plain
