/*
 * Holds the report page's style sheet and script as raw string literals. The two work together
 * through the custom property --u, which holds user units per screen pixel. The script sets --u on
 * the svg, and the CSS multiplies it into dot radii and label sizes so they keep one screen size
 * at every zoom. The script toggles the class "named", which shows labels. It expects the svg
 * #chip with data-typical, the button #fit, and #findings rows whose data-marker names the id of a
 * .marker or .note group.
 */
#include "core/report/html_assets.hpp"

namespace kavro {

// Kind colours reach the markers, swatches and group rows through --c, which the separate ".kN"
// rules define. Circle radii are set in CSS as calc(var(--u) * Npx), which overrides any radius
// attribute. Highlighted items (.hl) get thicker strokes and larger dots. Labels stay hidden
// unless #chip has the class named.
const std::string_view kHtmlReportCss = R"kavro_css(*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{display:flex;flex-direction:column;font:13px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#222;background:#fafafa}
header{padding:8px 12px;border-bottom:1px solid #ccc;background:#fff}
.title{font-size:18px;font-weight:600}
.verdict{padding:1px 8px;border-radius:4px;color:#fff;margin-right:6px}
.verdict.pass{background:#2e7d32}
.verdict.fail{background:#c62828}
dl.run,dl.settings{display:flex;flex-wrap:wrap;align-items:baseline;gap:2px 6px;margin:6px 0}
dl.settings{font-size:12px}
dl dt{color:#666}
dl dt::after{content:":"}
dl dd{margin:0 12px 0 0;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;word-break:break-all}
ul.counts{list-style:none;display:flex;flex-wrap:wrap;gap:4px 16px;margin:4px 0;padding:0}
.swatch{display:inline-block;width:10px;height:10px;border-radius:2px;background:var(--c);margin-right:5px;vertical-align:-1px}
ul.warnings{margin:4px 0;padding-left:18px;color:#8a5a00}
main{flex:1;display:flex;min-height:0}
.view{flex:1;display:flex;flex-direction:column;min-width:0}
.toolbar{padding:4px 8px;border-bottom:1px solid #ddd;background:#fff}
.hint,#mode{color:#666;margin-left:10px}
#chip{flex:1;width:100%;min-height:0;display:block;background:#fff;cursor:grab;touch-action:none;user-select:none;--u:1}
#chip.dragging{cursor:grabbing}
.instances rect{fill:#e3eaf2;stroke:#8aa0b8;stroke-width:1;vector-effect:non-scaling-stroke}
.ports{fill:#46587a}
.density path{fill:#4a6a8a}
.labels{display:none}
#chip.named .labels{display:inline}
.labels text{font-size:calc(var(--u) * 11px);text-anchor:middle;dominant-baseline:central;fill:#234}
.marker,.note{stroke:var(--c);fill:none;stroke-width:2;cursor:pointer}
.marker *,.note *{vector-effect:non-scaling-stroke}
.marker circle,.note circle{fill:var(--c);stroke:#fff;stroke-width:1;r:calc(var(--u) * 4px)}
.note circle{r:calc(var(--u) * 3px)}
.marker line,.note line{stroke-dasharray:6 4}
.marker rect{fill:var(--c);fill-opacity:.12}
.marker polygon{fill:var(--c);fill-opacity:.4}
.marker.hl *,.note.hl *{stroke-width:4}
.marker.hl circle,.note.hl circle{stroke:#000;stroke-width:2;r:calc(var(--u) * 8px)}
.list{width:min(42%,640px);overflow:auto;border-left:1px solid #ccc;background:#fff}
#findings{border-collapse:collapse;width:100%}
#findings td{padding:3px 6px;border-bottom:1px solid #eee;vertical-align:top;word-break:break-word}
#findings td:first-child{color:#888;text-align:right;width:3.5em}
.grouphead th{position:sticky;top:0;background:#f0f0f0;text-align:left;padding:4px 6px}
tr.row{cursor:pointer}
tr.row:hover{background:#f4f8ff}
tr.row.hl{background:#fff3c4}
tr.note{color:#666}
tr.nopos{cursor:default}
)kavro_css";

// Keeps the view [x, y, w, h] and rewrites it on every action, then calls apply. apply derives
// units per pixel from the larger of the two ratios, because the view is fitted whole, and shows
// labels once a typical instance spans at least 60 pixels. A wheel step is converted to pixels (a
// line is 30, a page is 300), clamped to ±300, and applied as the factor exp(0.002·delta), so 100
// px zooms out by about 1.22 around the pointer. Zoom stops at 50 times or 1e-7 times the full
// width. A drag starts only after 3 px of movement and suppresses the click that follows. Clicking
// a row zooms to 1.6 times its marker's extent, at least 4 times the typical size and at most the
// full chip.
const std::string_view kHtmlReportScript = R"kavro_js((function () {
  "use strict";
  var svg = document.getElementById("chip");
  var box = svg.viewBox.baseVal;
  var full = [box.x, box.y, box.width, box.height];
  var view = full.slice();
  var typical = parseFloat(svg.getAttribute("data-typical")) || 10;

  // User units per screen pixel: the view is fitted whole into the element.
  function unitsPerPixel(v) {
    return Math.max(v[2] / (svg.clientWidth || 1), v[3] / (svg.clientHeight || 1));
  }
  function apply() {
    svg.setAttribute("viewBox", view.join(" "));
    var u = unitsPerPixel(view);
    svg.style.setProperty("--u", String(u));
    svg.classList.toggle("named", typical / u >= 60);
  }
  function toUser(clientX, clientY) {
    var m = svg.getScreenCTM();
    if (!m) return [view[0] + view[2] / 2, view[1] + view[3] / 2];
    var p = svg.createSVGPoint();
    p.x = clientX;
    p.y = clientY;
    var q = p.matrixTransform(m.inverse());
    return [q.x, q.y];
  }
  function zoomAt(x, y, factor) {
    var width = view[2] * factor;
    if (width > full[2] * 50 || width < full[2] * 1e-7) return;
    view = [x - (x - view[0]) * factor, y - (y - view[1]) * factor, width, view[3] * factor];
    apply();
  }
  svg.addEventListener("wheel", function (e) {
    e.preventDefault();
    var p = toUser(e.clientX, e.clientY);
    var delta = e.deltaY * (e.deltaMode === 1 ? 30 : e.deltaMode === 2 ? 300 : 1);
    zoomAt(p[0], p[1], Math.exp(Math.max(-300, Math.min(300, delta)) * 0.002));
  }, { passive: false });

  var drag = null, moved = false;
  svg.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    drag = { x: e.clientX, y: e.clientY, v: view.slice(), u: unitsPerPixel(view) };
    moved = false;
  });
  window.addEventListener("pointermove", function (e) {
    if (!drag) return;
    var dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (!moved && Math.abs(dx) + Math.abs(dy) < 3) return;
    moved = true;
    svg.classList.add("dragging");
    view = [drag.v[0] - dx * drag.u, drag.v[1] - dy * drag.u, drag.v[2], drag.v[3]];
    apply();
  });
  function endDrag() {
    drag = null;
    svg.classList.remove("dragging");
  }
  window.addEventListener("pointerup", endDrag);
  window.addEventListener("pointercancel", endDrag);
  document.getElementById("fit").addEventListener("click", function () {
    view = full.slice();
    apply();
  });
  window.addEventListener("resize", apply);

  // A marker's extent without its dots, whose size follows the zoom.
  function extent(marker) {
    var x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
    function add(x, y) {
      x1 = Math.min(x1, x); y1 = Math.min(y1, y); x2 = Math.max(x2, x); y2 = Math.max(y2, y);
    }
    for (var i = 0; i < marker.children.length; i++) {
      var shape = marker.children[i];
      if (shape.tagName === "circle") {
        add(shape.cx.baseVal.value, shape.cy.baseVal.value);
      } else {
        var b = shape.getBBox();
        add(b.x, b.y);
        add(b.x + b.width, b.y + b.height);
      }
    }
    return x1 <= x2 ? [x1, y1, x2, y2] : null;
  }

  var current = null;
  function show(row) {
    if (current) {
      current.row.classList.remove("hl");
      if (current.marker) current.marker.classList.remove("hl");
    }
    var id = row.getAttribute("data-marker");
    var marker = id ? document.getElementById(id) : null;
    row.classList.add("hl");
    current = { row: row, marker: marker };
    if (!marker) return;
    marker.classList.add("hl");
    marker.parentNode.appendChild(marker);  // drawn above the others
    var e = extent(marker);
    if (!e) return;
    // Around the marker with room to see its neighbours, never further out than the whole chip.
    var least = Math.max(typical * 4, 1e-3);
    var w = Math.min(Math.max((e[2] - e[0]) * 1.6, least), Math.max(full[2], least));
    var h = Math.min(Math.max((e[3] - e[1]) * 1.6, least), Math.max(full[3], least));
    var cx = (e[0] + e[2]) / 2, cy = (e[1] + e[3]) / 2;
    view = [cx - w / 2, cy - h / 2, w, h];
    apply();
  }
  var rows = document.querySelectorAll("#findings tr.row");
  for (var i = 0; i < rows.length; i++) {
    rows[i].addEventListener("click", function () { show(this); });
    rows[i].addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); show(this); }
    });
  }
  svg.addEventListener("click", function (e) {
    if (moved) return;
    var marker = e.target.closest ? e.target.closest(".marker, .note") : null;
    if (!marker) return;
    var row = document.querySelector('#findings tr[data-marker="' + marker.id + '"]');
    if (!row) return;
    show(row);
    row.scrollIntoView({ block: "nearest" });
  });
  apply();
})();
)kavro_js";

}  // namespace kavro
