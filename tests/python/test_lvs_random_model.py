"""Random flat circuits checked against a small independent model of the comparison.

Each seed builds a tree of MMIs and gratings joined by random bend/straight routes (ports meet by
construction), a schematic of the functional instances with the intended nets, and then applies a
few random faults to the layout. The model takes the layout's facts from `extract_netlist` and
`extract_ports` and predicts the whole report; kavro's `lvs` must agree with it.
"""

from __future__ import annotations

import json
import random
from dataclasses import replace

import pytest
import yaml

import kavro
from fixtures import circuits
from fixtures.circuits import BEND, GRATING, GRATING_RECT, MMI, PAD, Placer
from fixtures import components
from fixtures.vantile_meta import Port

SEEDS = range(200)


pytestmark = pytest.mark.usefixtures("work")


# -- the model ----------------------------------------------------------------------------------

def ip(text):
    inst, port = text.split(",", 1)
    return (inst, port)


def txt(p):
    return p[0] + "," + p[1]


def model_report(sch, lay, table):
    """sch/lay: {"instances": {name: comp}, "nets": [(p1, p2)], "ports": {name: (inst, port)}}."""
    conn = {}
    for a, b in lay["nets"]:
        conn[a] = b
        conn[b] = a
    used = {}
    for a, b in lay["nets"]:
        for p in (a, b):
            used.setdefault(p[0], [])
            if p[1] not in used[p[0]]:
                used[p[0]].append(p[1])
    for p in lay["ports"].values():
        used.setdefault(p[0], [])
        if p[1] not in used[p[0]]:
            used[p[0]].append(p[1])
    counts = {}
    for name, comp in lay["instances"].items():
        if comp in table:
            counts[name] = len(table[comp])
        elif name in used:
            counts[name] = len(used[name])
    sch_names = set(sch["instances"])

    def trav(inst):
        return counts.get(inst) == 2 and inst not in sch_names

    def trace(s):
        if s not in conn:
            return None
        c = conn[s]
        if not trav(c[0]):
            return c, []
        seen, passed = {s}, []
        while True:
            if c in seen:
                return c, passed
            seen.add(c)
            if c[0] not in passed:
                passed.append(c[0])
            others = [q for q in used.get(c[0], []) if q != c[1]]
            if c[0] not in used or not others:
                return None
            nxt = (c[0], others[0])
            if nxt not in conn:
                return c, passed
            c = conn[nxt]
            if not trav(c[0]):
                return c, passed

    inst_err, net_err, port_err = [], [], []
    for name, comp in sch["instances"].items():
        if name in lay["instances"]:
            if lay["instances"][name] != comp:
                inst_err.append({"error_type": "component_mismatch", "name": name,
                                 "schematic_component": comp,
                                 "layout_component": lay["instances"][name]})
        else:
            inst_err.append({"error_type": "missing_in_layout", "name": name, "component": comp})
    for name, comp in lay["instances"].items():
        if name not in sch_names:
            inst_err.append({"error_type": "missing_in_schematic", "name": name, "component": comp})
    routing = set()
    mil = []
    for a, b in sch["nets"]:
        ok = False
        if a[0] in lay["instances"] and b[0] in lay["instances"]:
            for s, e in ((a, b), (b, a)):
                t = trace(s)
                if t is not None and t[0] == e:
                    ok = True
                    routing.update(t[1])
                    break
        if not ok:
            mil.append((a, b))
    parent = {}

    def find(p):
        while parent.get(p, p) != p:
            p = parent[p]
        return p
    for a, b in sch["nets"]:
        parent.setdefault(a, a)
        parent.setdefault(b, b)
        ra, rb = find(a), find(b)
        if ra != rb:
            parent[ra] = rb
    sch_pairs = {tuple(sorted((m, n))) for m in parent for n in parent if m != n and find(m) == find(n)}
    lay_pairs = set()
    for a, b in lay["nets"]:
        if a[0] in sch_names or b[0] in sch_names:
            s = a if a[0] in sch_names else b
            t = trace(s)
            if t is not None and t[0][0] in sch_names:
                lay_pairs.add(tuple(sorted((s, t[0]))))
    mis = sorted(p for p in lay_pairs if p not in sch_pairs)
    for name, target in sch["ports"].items():
        if name in lay["ports"]:
            if lay["ports"][name] != target:
                port_err.append({"error_type": "mismatch", "name": name, "schematic_port": txt(target),
                                 "layout_port": txt(lay["ports"][name])})
        else:
            port_err.append({"error_type": "missing_in_layout", "name": name, "instance_port": txt(target)})
    for name, target in lay["ports"].items():
        if name not in sch["ports"]:
            port_err.append({"error_type": "missing_in_schematic", "name": name,
                             "instance_port": txt(target)})
    inst_err = [e for e in inst_err if not (e["error_type"] == "missing_in_schematic"
                                           and (e["name"] in routing or trav(e["name"])))]
    # open ports: ports of the component on no net and not a top-level port target; those of
    # schematic instances that the schematic leaves unconnected too are no errors
    on_net = {p for n in lay["nets"] for p in n} | set(lay["ports"].values())
    sch_used = {p for n in sch["nets"] for p in n} | set(sch["ports"].values())
    open_ports = [(name, port) for name, comp in lay["instances"].items()
                  for port in table.get(comp, []) if (name, port) not in on_net]
    unconnected = [[txt(p)] for p in open_ports if p[0] in sch_names and p not in sch_used]
    opens = [[txt(p)] for p in open_ports if not (p[0] in sch_names and p not in sch_used)]
    nets = merge_into_nets([("missing_in_layout", [a, b]) for a, b in mil]
                           + [("missing_in_schematic", [a, b]) for a, b in mis])
    out = {}
    n = len(inst_err) + len(nets) + len(port_err) + len(opens)
    out["ok"] = n == 0
    out["error_count"] = n
    for key, value in (("instance_errors", inst_err),
                       ("net_errors", [{"error_type": k, "ports": [txt(p) for p in ps]} for k, ps in nets]),
                       ("port_errors", port_err), ("open_errors", [{"instance_ports": o} for o in opens]),
                       ("unconnected_in_schematic", [{"instance_ports": o} for o in unconnected])):
        if value:
            out[key] = value
    return out


def merge_into_nets(errors):
    groups = {}
    for kind in ("missing_in_layout", "missing_in_schematic"):
        parent, recorded = {}, []

        def find(r):
            while parent.get(r, r) != r:
                r = parent[r]
            return r
        for k, (a, b) in errors:
            if k != kind:
                continue
            parent.setdefault(a, a)
            parent.setdefault(b, b)
            ra, rb = find(a), find(b)
            if ra != rb:
                parent[rb] = ra
            recorded.append((a, b))
        g = {}
        for a, b in recorded:
            members = g.setdefault(find(a), [])
            for x in (a, b):
                if x not in members:
                    members.append(x)
        groups[kind] = list(g.values())
    return ([("missing_in_layout", m) for m in groups["missing_in_layout"]]
            + [("missing_in_schematic", m) for m in groups["missing_in_schematic"]])


def canonical(report):
    """Orders the Parts leave open: missing-in-schematic nets (set order) and open ports."""
    r = json.loads(json.dumps(report))
    if "net_errors" in r:
        mil = [e for e in r["net_errors"] if e["error_type"] == "missing_in_layout"]
        mis = sorted((e for e in r["net_errors"] if e["error_type"] == "missing_in_schematic"),
                     key=lambda e: e["ports"])
        r["net_errors"] = mil + mis
    return r


# -- random circuits ----------------------------------------------------------------------------

def random_circuit(seed):
    rng = random.Random(seed)
    t = Placer()
    sch_inst, sch_nets = {}, []
    route_names = []
    counter = [0]

    def steps():
        out = []
        for _ in range(rng.randint(1, 3)):
            out.append(rng.choice(["L", "R", rng.randint(3_000, 40_000)]))
        return out

    def grow(name, depth):
        for port in ("o2", "o3"):
            counter[0] += 1
            prefix = f"r{counter[0]}"
            st = steps()
            end = t.route(prefix, t[name].port(port), st)
            route_names.append([f"{prefix}_{i}" for i in range(1, len(st) + 1)])
            if depth < 2 and rng.random() < 0.5:
                child = f"m{counter[0]}"
                t.attach(child, MMI, "o1", end)
                sch_inst[child] = "mmi1x2"
                sch_nets.append((f"{name},{port}", f"{child},o1"))
                grow(child, depth + 1)
            else:
                child = f"g{counter[0]}"
                t.attach(child, GRATING, "o1", end)
                sch_inst[child] = "grating_coupler_elliptical"
                sch_nets.append((f"{name},{port}", f"{child},o1"))

    root = t.add("m0", MMI)
    sch_inst["m0"] = "mmi1x2"
    grow("m0", 0)
    x, y, _ = root.port("o1")
    top_ports = [Port("in", x, y, 180)]
    sch_ports = {"in": "m0,o1"}

    faults = []
    for _ in range(rng.randint(0, 3)):
        fault = rng.choice(["cut", "swap", "drop", "change", "stray", "stray2", "rename", "port",
                            "sch_net", "sch_dup", "tap", "sch_via", "pile"])
        names = [p.name for p in t.placements]
        func = [n for n in names if n in sch_inst]
        grat = [n for n in func if n.startswith("g")]
        if fault == "cut":
            routes = [n for r in route_names for n in r if n in names]
            if routes:
                cut = rng.choice(routes)
                t.placements = [p for p in t.placements if p.name != cut]
        elif fault == "swap" and len(grat) >= 2:
            a, b = rng.sample(grat, 2)
            t[a].name, t[b].name = "__tmp", a
            t["__tmp"].name = b
        elif fault == "drop" and func:
            gone = rng.choice(func)
            t.placements = [p for p in t.placements if p.name != gone]
        elif fault == "change" and grat:
            t[rng.choice(grat)].component = GRATING_RECT
        elif fault == "stray":
            t.add(f"pad_{len(faults)}", PAD, 900_000 + 200_000 * len(faults), 0)
        elif fault == "stray2":
            t.add(f"s_{len(faults)}", components.straight(5_000), 0, 900_000 + 50_000 * len(faults))
        elif fault == "rename" and func:
            t[rng.choice(func)].name = f"x_{len(faults)}"
        elif fault == "port":
            top_ports = [Port("out", x, y, 180)]
        elif fault == "sch_net" and len(sch_nets) >= 2:
            # the schematic joins the far ends of two nets: a multi-pin net the layout lacks
            (_, a), (_, b) = rng.sample(sch_nets, 2)
            sch_nets.append((a, b))
            if rng.random() < 0.5:
                sch_nets.append((b, sch_nets[0][0]))
        elif fault == "tap" and grat:
            # a grating removed and a top-level port left on its route's open end: the trace
            # stops at the last two-port's entry
            gone = rng.choice(grat)
            gx, gy, go = t[gone].port("o1")
            t.placements = [p for p in t.placements if p.name != gone]
            top_ports = top_ports + [Port(f"tap_{len(faults)}", gx, gy, go)]
        elif fault == "sch_via":
            # the schematic routes one net through an instance the layout lacks: (a, h), (h, b)
            # still make a and b one net, so the layout's a-b is no missing connection
            i = rng.randrange(len(sch_nets))
            a, b = sch_nets[i]
            via = f"h_{len(faults)}"
            sch_inst[via] = "mmi1x2"
            sch_nets[i:i + 1] = [(a, f"{via},o2"), (f"{via},o2", b)]
        elif fault == "pile" and func:
            # a stray straight on a port that is already joined: three ports meet at one point
            name = rng.choice(func)
            port = rng.choice([q.name for q in t[name].component.ports])
            t.attach(f"p_{len(faults)}", components.straight(7_000), "o1", t[name].port(port))
        elif fault == "sch_dup":
            sch_nets.append(rng.choice(sch_nets))
        faults.append(fault)
    schematic = {"top": {"instances": {k: {"component": v, "settings": {}} for k, v in sch_inst.items()},
                         "nets": [{"p1": a, "p2": b} for a, b in sch_nets],
                         "ports": sch_ports}}
    circuit = circuits.Circuit("top", t.placements, schematic, top_ports=top_ports)
    sch = {"instances": sch_inst, "nets": [(ip(a), ip(b)) for a, b in sch_nets],
           "ports": {k: ip(v) for k, v in sch_ports.items()}}
    return circuit, sch, faults


# cases where kavro and the model disagree after checking the rules (none known)
XFAIL: dict[int, str] = {}


@pytest.mark.parametrize("seed", [pytest.param(s, marks=pytest.mark.xfail(strict=True, reason=XFAIL[s]))
                                  if s in XFAIL else s for s in SEEDS])
def test_random_circuit_matches_model(seed, tmp_path):
    circuit, sch, faults = random_circuit(seed)
    path = circuit.write(tmp_path)
    ext = json.loads(kavro.extract_netlist(path, "json"))
    lay = {"instances": ext["instances"],
           "nets": [(ip(n["p1"]), ip(n["p2"])) for n in ext["nets"]],
           "ports": {k: ip(v) for k, v in ext.get("ports", {}).items()}}
    table = yaml.safe_load(kavro.extract_ports(path)) or {}
    expected = model_report(sch, lay, table)
    text = circuit.schematic_json()
    got = json.loads(kavro.lvs(path, text, format="json", use_pins=False))
    assert list(got) == list(expected), faults
    for value in got.values():
        if isinstance(value, list):
            for entry in value:
                assert list(entry) == [k for k in ("error_type", "name", "component", "schematic_component",
                                                   "layout_component", "instance_port", "schematic_port",
                                                   "layout_port", "ports", "instance_ports") if k in entry]
    assert canonical(got) == canonical(expected), faults
    assert kavro.lvs_ok(path, text) == expected["ok"]


def test_model_reports_every_kind_of_error(tmp_path):
    """Across the seeds the expected reports hold every error kind of a flat run, merged nets and
    clean runs, so the comparison above is not vacuous."""
    kinds = set()
    for seed in SEEDS:
        circuit, sch, _ = random_circuit(seed)
        path = circuit.write(tmp_path, f"{seed}.gds")
        ext = json.loads(kavro.extract_netlist(path, "json"))
        lay = {"instances": ext["instances"],
               "nets": [(ip(n["p1"]), ip(n["p2"])) for n in ext["nets"]],
               "ports": {k: ip(v) for k, v in ext.get("ports", {}).items()}}
        report = model_report(sch, lay, yaml.safe_load(kavro.extract_ports(path)) or {})
        kinds.add(("ok", report["ok"]))
        for key in ("instance_errors", "net_errors", "port_errors", "open_errors"):
            for entry in report.get(key, []):
                kinds.add((key, entry.get("error_type")))
                if len(entry.get("ports", [])) > 2:
                    kinds.add(("merged", None))
    assert kinds == {("ok", True), ("ok", False), ("merged", None), ("open_errors", None),
                     *((k, t) for k in ("instance_errors", "net_errors", "port_errors")
                       for t in ("missing_in_layout", "missing_in_schematic")),
                     ("instance_errors", "component_mismatch"), ("port_errors", "mismatch")}


def test_faults_are_exercised():
    """The generator really produces each fault and both clean and failing circuits."""
    seen = set()
    for seed in SEEDS:
        seen.update(random_circuit(seed)[2])
    assert {"cut", "swap", "drop", "change", "stray", "stray2", "rename", "port", "sch_net",
            "sch_dup", "tap", "sch_via", "pile"} <= seen
