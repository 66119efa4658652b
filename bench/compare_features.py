#!/usr/bin/env python3
"""Compares pelorin-features with OpenMS FeatureFinderCentroided on the BSA1 run.

Prints, for our finder followed by Pelorin's persistence search:
  - the share of OpenMS features that we also find (same charge, monoisotopic
    m/z within 10 ppm, overlapping elution), over all of them and over those in
    Pelorin's mass range (600 to 8000 Da);
  - the share of MS/MS scans that get a feature: from pelorin's Pos file for our
    features, and for OpenMS's features by the same windows as pelorin's wide
    search (precursor m/z from mono - 0.05 up to the charge's width, retention
    time within the feature's elution widened by the RT tolerance).

Usage: bench/compare_features.py [--build DIR] [--work DIR] [--threads N]
Needs FeatureFinderCentroided (Debian topp) on PATH; its output is kept in the
work folder and reused.
"""
import argparse
import bisect
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REAL = os.path.join(ROOT, "..", "shared", "data", "real")
PROTON = 1.00727649
# Pelorin's -c and -t are minutes for every data file: its defaults (30 and 0.5)
# are 1800 s and 30 s on the mzXML and mzML runs, whose times are seconds.
PELORIN_FLAGS = ["-c", "30", "-t", "0.5"]
# persistence_table knows no data file and takes -c as the DV file's unit: seconds.
TABLE_FLAGS = ["-c", "1800", "-t", "30"]
RT_TOLERANCE = 30.0
MZ_PPM = 10.0


def run(cmd, **kw):
    print("$ " + " ".join(cmd), file=sys.stderr)
    return subprocess.run(cmd, check=True, **kw)


def openms_features(path):
    feats = []
    for _, el in ET.iterparse(path):
        if el.tag != "feature":
            continue
        pos = {p.get("dim"): float(p.text) for p in el.findall("position")}
        charge = int(el.findtext("charge"))
        rts = [float(pt.get("x")) for h in el.findall("convexhull") for pt in h.findall("pt")]
        feats.append({"mz": pos["1"], "rt": pos["0"], "z": charge,
                      "first": min(rts), "last": max(rts)})
        el.clear()
    return feats


def our_features(table):
    feats = []
    with open(table) as f:
        next(f)
        for line in f:
            c = line.rstrip("\n").split("\t")
            z = int(c[5])
            mass = float(c[6])
            feats.append({"mz": (mass + PROTON * z) / z, "mass": mass, "z": z,
                          "first": float(c[10]), "last": float(c[11])})
    return feats


def found_share(reference, ours):
    by_charge = {}
    for f in ours:
        by_charge.setdefault(f["z"], []).append(f)
    for z in by_charge:
        by_charge[z].sort(key=lambda f: f["mz"])
    keys = {z: [f["mz"] for f in fs] for z, fs in by_charge.items()}
    hit = 0
    for r in reference:
        fs = by_charge.get(r["z"], [])
        tol = r["mz"] * MZ_PPM * 1e-6
        i = bisect.bisect_left(keys.get(r["z"], []), r["mz"] - tol)
        while i < len(fs) and fs[i]["mz"] <= r["mz"] + tol:
            if fs[i]["first"] <= r["last"] and r["first"] <= fs[i]["last"]:
                hit += 1
                break
            i += 1
    return hit


def msms_scans(mzxml):
    scans = []
    ns = None
    for _, el in ET.iterparse(mzxml):
        tag = el.tag.split("}")[-1]
        if tag == "scan":
            if el.get("msLevel") == "2":
                rt = el.get("retentionTime")
                m = re.match(r"PT([0-9.]+)S", rt or "")
                prec = [p for p in el if p.tag.split("}")[-1] == "precursorMz"]
                if m and prec:
                    scans.append((float(m.group(1)), float(prec[0].text)))
            el.clear()
    return scans


def window_high(mono, z):
    if z == 1:
        return mono + 3.1
    if z == 2:
        return mono + 2.1
    return mono + 4 // z + 0.05


def openms_msms_share(feats, scans):
    explained = 0
    for rt, mz in scans:
        for f in feats:
            mono = f["mz"]
            if mono - 0.05 < mz < window_high(mono, f["z"]) and \
                    f["first"] - RT_TOLERANCE <= rt <= f["last"] + RT_TOLERANCE:
                explained += 1
                break
    return explained


def count_scans(path):
    n = 0
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("S\t") or line.startswith("S "):
                n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "compare-features"))
    ap.add_argument("--threads", default="4")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    finder = os.path.join(args.build, "tools", "pelorin-features", "pelorin-features")
    table_tool = os.path.join(args.build, "tools", "pelorin-features", "persistence_table")
    pelorin = os.path.join(args.build, "pelorin")
    if not os.path.exists(table_tool):
        run(["cmake", "--build", args.build, "--target", "persistence_table"])

    mzml = os.path.join(REAL, "BSA1.mzML")
    mzxml = os.path.join(REAL, "BSA1.msconvert.idx32.mzXML")
    openms_out = os.path.join(args.work, "BSA1.openms.featureXML")
    if not os.path.exists(openms_out):
        run(["FeatureFinderCentroided", "-in", mzml, "-out", openms_out, "-threads", args.threads],
            stdout=subprocess.DEVNULL)

    dv = os.path.join(args.work, "BSA1.dv")
    data = None
    for candidate in (mzml, mzxml):  # mzML once the library reads it
        t0 = time.time()
        r = subprocess.run([finder, "--threads", args.threads, candidate, dv],
                           capture_output=True, text=True)
        if r.returncode == 0:
            data = candidate
            finder_seconds = time.time() - t0
            print(r.stdout.strip(), file=sys.stderr)
            break
        print(r.stderr.strip(), file=sys.stderr)
    if data is None:
        sys.exit("pelorin-features could read neither BSA1 file")
    table = os.path.join(args.work, "BSA1.persistent.tsv")
    run([table_tool] + TABLE_FLAGS + [dv, table], stdout=subprocess.DEVNULL)
    pos = os.path.join(args.work, "BSA1.pos.ms2")
    neg = os.path.join(args.work, "BSA1.neg.ms2")
    run([pelorin] + PELORIN_FLAGS + [dv, mzxml, pos, neg], stdout=subprocess.DEVNULL)

    reference = openms_features(openms_out)
    ours = our_features(table)
    in_range = [f for f in reference if 600 <= (f["mz"] - PROTON) * f["z"] <= 8000]
    hit_all = found_share(reference, ours)
    hit_range = found_share(in_range, ours)
    scans = msms_scans(mzxml)
    matched = count_scans(pos)
    total = matched + count_scans(neg)
    openms_matched = openms_msms_share(reference, scans)

    print(f"BSA1: data file read by pelorin-features: {os.path.basename(data)} "
          f"({finder_seconds:.2f} s on {args.threads} threads)")
    print(f"Persistent features (pelorin {' '.join(PELORIN_FLAGS)}): {len(ours)}; "
          f"OpenMS FeatureFinderCentroided features: {len(reference)} "
          f"({len(in_range)} within 600-8000 Da)")
    print("| Measure | Value |")
    print("|---|---|")
    print(f"| OpenMS features also found (all) | {hit_all}/{len(reference)} = "
          f"{100.0 * hit_all / max(len(reference), 1):.1f} % |")
    print(f"| OpenMS features also found (600-8000 Da) | {hit_range}/{len(in_range)} = "
          f"{100.0 * hit_range / max(len(in_range), 1):.1f} % |")
    print(f"| MS/MS scans with a feature, ours (pelorin Pos file) | {matched}/{total} = "
          f"{100.0 * matched / max(total, 1):.1f} % |")
    print(f"| MS/MS scans with a feature, OpenMS (same windows) | {openms_matched}/{len(scans)} = "
          f"{100.0 * openms_matched / max(len(scans), 1):.1f} % |")


if __name__ == "__main__":
    main()
