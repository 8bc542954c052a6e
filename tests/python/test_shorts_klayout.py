"""Short detection against klayout.db.Region on random layouts.

Each chain is one pad instance (a component with one far-away port, so no overlap sits on a port)
whose cell holds random shapes on layer (1, 0): rectangles, 45-degree polygons, polygons with holes
(written as keyhole outlines), bow ties and outlines that run round twice. The run reports a short
for every pair of chains whose intersection keeps a piece of at least 0.001 um2; each reported
polygon is the exterior ring of such a piece.

The reference: klayout reads the same file back; each polygon is normalised on its own under the
even-odd rule (simple_merge_p2p with mode 0), a chain's pieces are merged, and each pair's
intersection is split into pieces. Coordinates are doubled first, so the half-unit crossings of
45-degree edges are exact on klayout's integer grid, as they are on ours.
"""

import json
import random

import klayout.db as kdb
import pytest

import kavro
from fixtures import LayoutBuilder, Port

DBU = 0.001
GRID = 250  # dbu; shapes snap to it so that edges often coincide and touch
MIN_AREA = 0.001  # um2
SCALE = 2


@pytest.fixture(autouse=True)
def no_config_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def snap(rng, lo, hi):
    return rng.randrange(lo // GRID, hi // GRID + 1) * GRID


def random_shape(rng, extent):
    x, y = snap(rng, 0, extent), snap(rng, 0, extent)
    w, h = snap(rng, GRID, extent // 3), snap(rng, GRID, extent // 3)
    kind = rng.choice(["rect", "rect", "triangle", "octagon", "holed", "bowtie", "twice"])
    if kind == "rect":
        return kdb.Polygon(kdb.Box(x, y, x + w, y + h))
    if kind == "triangle":
        return kdb.Polygon([kdb.Point(x, y), kdb.Point(x + w, y), kdb.Point(x, y + w)])
    if kind == "octagon":
        c = GRID
        s = max(w, 3 * c)
        pts = [(x + c, y), (x + s - c, y), (x + s, y + c), (x + s, y + s - c), (x + s - c, y + s), (x + c, y + s),
               (x, y + s - c), (x, y + c)]
        return kdb.Polygon([kdb.Point(*p) for p in pts])
    if kind == "holed":
        s = max(w, 3 * GRID)
        poly = kdb.Polygon(kdb.Box(x, y, x + s, y + s))
        poly.insert_hole(kdb.Box(x + GRID, y + GRID, x + s - GRID, y + s - GRID))
        return poly
    if kind == "bowtie":
        return kdb.Polygon([kdb.Point(x, y), kdb.Point(x + w, y + w), kdb.Point(x + w, y), kdb.Point(x, y + w)], True)
    # An outline that runs round a square twice, the second time inset by one grid step: the band
    # between the two rounds is covered once, the inner square twice (even-odd: a hole).
    # Every edge is Manhattan or 45 degrees.
    s = max(w, 3 * GRID)
    g = GRID
    pts = [(x, y), (x + s, y), (x + s, y + s), (x, y + s), (x, y + g), (x + g, y + g), (x + s - g, y + g),
           (x + s - g, y + s - g), (x + g, y + s - g), (x + g, y + g)]
    return kdb.Polygon([kdb.Point(*p) for p in pts], True)


def build(tmp_path, seed, chains=6, shapes=4, extent=8000):
    rng = random.Random(seed)
    b = LayoutBuilder(DBU)
    b.cell("top")
    names = []
    for k in range(chains):
        cell = f"pad{k}"
        # Port far to the left of everything, one per cell at its own height.
        b.component(cell, ports=[Port("e1", -100_000, 5_000 * k, 180, "electrical")])
        shapes_of = b.layout.cell(cell).shapes(b.layout.layer(1, 0))
        for _ in range(shapes):
            shapes_of.insert(random_shape(rng, extent))
        b.place("top", cell, 0, 0, name=f"p{k}")
        names.append(f"p{k}")
    path = b.write(tmp_path / f"random_{seed}.gds")
    schematic = {"instances": {n: {"component": f"pad{k}", "settings": {}} for k, n in enumerate(names)}}
    return path, names, json.dumps({"top": schematic})


def reference(path, names):
    """Per pair of chain names: (hull area of the kept pieces in um2, klayout says they interact)."""
    layout = kdb.Layout()
    layout.read(str(path))
    layer = layout.find_layer(1, 0)
    ep = kdb.EdgeProcessor()
    regions = {}
    for k, name in enumerate(names):
        region = kdb.Region()
        for shape in layout.cell(f"pad{k}").shapes(layer).each():
            poly = shape.polygon.transformed(kdb.ICplxTrans(SCALE))
            region.insert(ep.simple_merge_p2p([poly], False, False, 0))
        regions[name] = region.merged()
    unit = (DBU / SCALE) ** 2
    out = {}
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            areas = set()
            # Pieces that touch at a corner may be one polygon or two: a hole they enclose counts
            # in the hull of the one, not of the two. Either split is a correct report.
            for coherent in (False, True):
                area = 0.0
                for piece in (regions[a] & regions[b]).merged(coherent, 0).each():
                    if piece.area() * unit >= MIN_AREA:
                        area += kdb.Polygon(list(piece.each_point_hull())).area() * unit
                areas.add(area)
            interacting = not regions[a].interacting(regions[b]).is_empty()
            out[(a, b)] = (sorted(areas), interacting)
    return out


def ring_area(ring):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:]))) / 2


@pytest.mark.parametrize("seed", range(60))
def test_overlaps_match_klayout(tmp_path, seed):
    path, names, schematic = build(tmp_path, seed)
    report = json.loads(kavro.lvs(str(path), schematic, short_layers=[(1, 0)], format="json"))
    ours = {}
    for short in report.get("short_errors", []):
        pair = tuple(sorted((short["chain1"], short["chain2"])))
        assert pair not in ours, "a pair is reported once"
        assert not short.get("through_chains")
        for ring in short["overlap_polygons"]:
            assert ring[0] == ring[-1]
        ours[pair] = sum(ring_area(ring) for ring in short["overlap_polygons"])
    expected = reference(path, names)
    for pair, (areas, interacting) in expected.items():
        if pair in ours:
            assert interacting, pair
            assert any(ours[pair] == pytest.approx(area, abs=1e-6) for area in areas), (pair, ours[pair], areas)
        else:
            assert areas == [0.0], pair
    assert set(ours) <= set(expected)


def test_generator_makes_shorts_and_touches(tmp_path):
    """The random layouts do exercise both outcomes: overlapping pairs and pairs that only touch."""
    shorts = touches = 0
    for seed in range(40):
        path, names, _ = build(tmp_path, seed)
        for areas, interacting in reference(path, names).values():
            shorts += areas[-1] > 0
            touches += interacting and areas == [0.0]
    assert shorts > 20
    assert touches > 0
