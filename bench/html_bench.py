"""HTML report benchmark: kavro.lvs(..., format="html") on the generated chip (bench/chip_gen.py)
with 1% of its routes cut, against the same run writing the YAML report; the page's size, and the
time headless Chromium takes to open it.

    .venv/bin/python bench/run.py --section html [--sizes 100k,1M]

From 100k instances on the page draws the errors' neighbourhood in full and the rest as a density
picture. Targets: a page under 20 MB, and a browser that shows it (loaded, laid out and painted)
within 5 s. The page of each size is kept as bench/out/chip_{N}_cut.html. The browser figure is
left out, with the reason, when Chromium or its driver is missing.
"""

from __future__ import annotations

import os
import shutil
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import chip_gen  # noqa: E402
from harness import Measure, Result, Section  # noqa: E402

SIZES = "100k,1M"
MAX_PAGE_MB = 20.0
MAX_BROWSER_SECONDS = 5.0

# The child's `path` is the clean layout; the schematic text and the cut layout are read before
# the clock starts. The page is written where the targets read it.
SETUP = ("import kavro; schematic = open(path.removesuffix('.gds') + '.json').read(); "
         "cut = path.removesuffix('.gds') + '_cut.gds'; page = path.removesuffix('.gds') + '_cut.html'")


def page_of(path: Path) -> Path:
    return path.with_name(path.stem + "_cut.html")


def browser_seconds(page: Path) -> tuple[float | None, str]:
    """Seconds from asking headless Chromium for the page to its first paint after the script ran."""
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not (os.access(chromium, os.X_OK) and os.access(driver_path, os.X_OK)):
        return None, "Chromium or chromedriver is not installed"
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None, "selenium is not installed"
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,900"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    try:
        driver.set_page_load_timeout(120)
        driver.set_script_timeout(120)
        start = time.perf_counter()
        driver.get(page.as_uri())
        driver.execute_async_script("var done = arguments[0]; requestAnimationFrame(function () { setTimeout(done, 0); });")
        return time.perf_counter() - start, ""
    finally:
        driver.quit()


def page_targets(measures: list[Measure], results: dict[str, Result], path: Path) -> list[str]:
    page = page_of(path)
    if results["kavro.lvs html 1% cut"].seconds is None or not page.exists():
        return ["targets: the page was not written"]
    size_mb = page.stat().st_size / 2**20
    lines = [f"page   {size_mb:.1f} MB ({page.name}); target < {MAX_PAGE_MB} MB: "
             f"{'met' if size_mb < MAX_PAGE_MB else 'MISSED'}"]
    yaml_seconds = results["kavro.lvs yaml 1% cut"].seconds
    if yaml_seconds:
        extra = results["kavro.lvs html 1% cut"].seconds - yaml_seconds
        lines.append(f"       writing the page costs {extra:+.2f} s over the YAML report (for information)")
    seconds, why = browser_seconds(page)
    if seconds is None:
        lines.append(f"browser: not measured ({why})")
    else:
        lines.append(f"browser {seconds:.2f} s to load and paint in headless Chromium; target <= "
                     f"{MAX_BROWSER_SECONDS} s: {'met' if seconds <= MAX_BROWSER_SECONDS else 'MISSED'}")
    return lines


SECTIONS = [
    Section(
        name="html",
        title="HTML report: kavro.lvs(format='html') on the chip with 1% of its routes cut",
        input_for=chip_gen.layout_path,
        measures=[
            Measure("kavro.lvs html 1% cut", SETUP,
                    "open(page, 'w', encoding='utf-8').write(kavro.lvs(cut, schematic, format='html'))", "subject"),
            Measure("kavro.lvs yaml 1% cut", SETUP, "kavro.lvs(cut, schematic)", "reference"),
        ],
        targets=page_targets,
        sizes=SIZES,
    ),
]
