"""Generate examples/splitter.gds: a 1x2 MMI splitter between three grating couplers, and a pair
of probe pads joined by a metal wire, written the way the vantile layout library writes layouts.

    .venv/bin/python examples/make_example.py [output.gds]

All coordinates are in database units (1 nm). Ports of neighbouring instances coincide, so the
layout is also a clean input for netlist extraction.
"""

import math
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

from fixtures import LayoutBuilder, Pin, Port, box  # noqa: E402

WG = (1, 0)        # silicon waveguide core
SLAB = (3, 0)      # grating slab
M1 = (41, 0)       # heater / routing metal
PAD = (49, 0)      # pad opening

WG_WIDTH = 500
XS_SC = {"xs_sc": {"width": WG_WIDTH, "layer_enclosure": "WG"}}
XS_M1 = {"xs_m1": {"width": 10_000, "layer_enclosure": "M1"}}
XS_PAD = {"xs_pad": {"width": 100_000, "layer_enclosure": "PAD"}}


def straight(b, length):
    name = f"straight_L{length // 1000}_N2"
    b.component(name, ports=[Port("o1", 0, 0, 180, cross_section="xs_sc"),
                             Port("o2", length, 0, 0, cross_section="xs_sc")],
                cross_sections=XS_SC, polygons=[box(*WG, 0, -WG_WIDTH // 2, length, WG_WIDTH // 2)])
    return name


def bend_euler(b, radius=10_000, steps=24):
    """A 90 degree left turn from o1 (heading east) to o2 (heading north)."""
    outer, inner = [], []
    for i in range(steps + 1):
        a = -math.pi / 2 + i * (math.pi / 2) / steps
        for r, out in ((radius + WG_WIDTH / 2, outer), (radius - WG_WIDTH / 2, inner)):
            out.append((round(r * math.cos(a)), round(radius + r * math.sin(a))))
    name = f"bend_euler_R{radius // 1000}"
    b.component(name, ports=[Port("o1", 0, 0, 180, cross_section="xs_sc"),
                             Port("o2", radius, radius, 90, cross_section="xs_sc")],
                cross_sections=XS_SC, polygons=[(*WG, outer + inner[::-1])])
    return name


def mmi1x2(b):
    taper, body, gap = 10_000, 5_500, 625
    polygons = [
        box(*WG, 0, -1_500, body, 1_500),
        (*WG, [(-taper, -WG_WIDTH // 2), (0, -500), (0, 500), (-taper, WG_WIDTH // 2)]),
    ]
    for y in (gap, -gap):
        polygons.append((*WG, [(body, y - 500), (body + taper, y - WG_WIDTH // 2),
                               (body + taper, y + WG_WIDTH // 2), (body, y + 500)]))
    b.component("mmi1x2", ports=[Port("o1", -taper, 0, 180, cross_section="xs_sc"),
                                 Port("o2", body + taper, gap, 0, cross_section="xs_sc"),
                                 Port("o3", body + taper, -gap, 0, cross_section="xs_sc")],
                cross_sections=XS_SC, polygons=polygons)
    return "mmi1x2"


def grating_coupler(b):
    """Grating teeth west of the origin; the port faces east into the waveguide."""
    polygons = [(*WG, [(-15_000, -5_000), (0, -WG_WIDTH // 2), (0, WG_WIDTH // 2), (-15_000, 5_000)]),
                box(*SLAB, -30_000, -6_000, -15_000, 6_000)]
    for i in range(12):
        x = -16_000 - i * 1_150
        polygons.append(box(*WG, x - 575, -5_500, x, 5_500))
    name = "grating_coupler_elliptical_TE1550"
    b.component(name, ports=[Port("o1", 0, 0, 0, cross_section="xs_sc")],
                cross_sections=XS_SC, polygons=polygons)
    return name


def pad(b, size=100_000):
    h = size // 2
    b.component(
        "pad_S100_100",
        ports=[Port("e1", -h, 0, 180, "electrical", "xs_pad"), Port("e2", 0, h, 90, "electrical", "xs_pad"),
               Port("e3", h, 0, 0, "electrical", "xs_pad"), Port("e4", 0, -h, 270, "electrical", "xs_pad")],
        pins=[Pin("e", [0, 1, 2, 3], pin_type="dc")],
        cross_sections=XS_PAD,
        polygons=[box(*M1, -h, -h, h, h), box(*PAD, -h + 5_000, -h + 5_000, h - 5_000, h - 5_000)],
    )
    return "pad_S100_100"


def wire(b, length):
    name = f"wire_L{length // 1000}"
    b.component(name, ports=[Port("e1", 0, 0, 180, "electrical", "xs_m1"),
                             Port("e2", length, 0, 0, "electrical", "xs_m1")],
                cross_sections=XS_M1, polygons=[box(*M1, 0, -5_000, length, 5_000)])
    return name


def build() -> LayoutBuilder:
    b = LayoutBuilder(dbu=0.001)
    gc, mmi, bend = grating_coupler(b), mmi1x2(b), bend_euler(b)
    s_in, s_out = straight(b, 20_000), straight(b, 10_000)
    top = b.cell("splitter_demo")

    # input: grating -> 20 um straight -> MMI o1 at (-10, 0)
    b.place(top, gc, -30_000, 0, name="gc_in")
    b.place(top, s_in, -30_000, 0, name="s_in")
    b.place(top, mmi, 0, 0, name="mmi")
    # upper arm from o2 (15.5, 0.625): left turn, right turn, straight, grating facing back west
    b.place(top, bend, 15_500, 625, name="b_up_1")
    b.place(top, bend, 25_500, 10_625, rotation=90, mirror=True, name="b_up_2")
    b.place(top, s_out, 35_500, 20_625, name="s_up")
    b.place(top, gc, 45_500, 20_625, rotation=180, name="gc_up")
    # lower arm from o3 (15.5, -0.625): right turn, left turn, straight, grating
    b.place(top, bend, 15_500, -625, mirror=True, name="b_dn_1")
    b.place(top, bend, 25_500, -10_625, rotation=270, name="b_dn_2")
    b.place(top, s_out, 35_500, -20_625, name="s_dn")
    b.place(top, gc, 45_500, -20_625, rotation=180, name="gc_dn")

    # probe pads 60 um apart, joined by a metal wire from pad_1 e3 to pad_2 e1
    p, w = pad(b), wire(b, 60_000)
    b.place(top, p, 0, 80_000, name="pad_1")
    b.place(top, w, 50_000, 80_000, name="m_wire")
    b.place(top, p, 160_000, 80_000, name="pad_2")
    return b


def main(argv):
    out = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().with_name("splitter.gds")
    build().write(out)
    print(f"wrote {out} ({out.stat().st_size} bytes)")


if __name__ == "__main__":
    main(sys.argv)
