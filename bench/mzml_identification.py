#!/usr/bin/env python3
"""Do Pelorin's mzML outputs give the same identifications as its MGF outputs?

    python3 bench/mzml_identification.py [--pelorin build/pelorin]
        [--features build/tools/pelorin-features/pelorin-features] [--work DIR]

Finds features on BSA1.mzML with pelorin-features, runs Pelorin on BSA1.mzML twice
with the same flags (Pos and Neg as MGF, then as mzML), searches the four files
with X! Tandem (Debian tandem-mass) against BSA with shuffled decoys (the settings
of bench/hires_identification.py), and prints a table: spectra identified at
expect < 0.01 and < 0.05, decoys, and how many scans get the same best peptide
from both forms. A scan's figure is that of its best hit over Pos and Neg and over
its charge states. A benchmark, not a test: it prints figures and never fails on them.
"""
import argparse
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hires_identification import (REAL, ROOT, TANDEM_SETTINGS, TARGET_ACCESSION, model_groups,  # noqa: E402
                                  run, run_tandem, write_database)

SCAN = re.compile(r"scan=(\d+)|\btest\.(\d+)\.")


def search(work, taxonomy, spectra, tag):
    hits = {}
    for group, title in model_groups(run_tandem(work, taxonomy, "bsa", spectra, tag, TANDEM_SETTINGS)):
        found = SCAN.search(title)
        if not found:
            continue
        scan = int(found.group(1) or found.group(2))
        expect = float(group.get("expect"))
        peptide = next((d.get("seq") for d in group.iter("domain")), "")
        target = any(TARGET_ACCESSION in (p.get("label") or "") and "DECOY" not in (p.get("label") or "")
                     for p in group.iter("protein"))
        charge = int(group.get("z"))
        if scan not in hits or expect < hits[scan][0]:
            hits[scan] = (expect, target, peptide, charge)
    return hits


def merged(*sets):
    out = {}
    for hits in sets:
        for scan, hit in hits.items():
            if scan not in out or hit[0] < out[scan][0]:
                out[scan] = hit
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pelorin", default=os.path.join(ROOT, "build", "pelorin"))
    parser.add_argument("--features", default=os.path.join(ROOT, "build", "tools", "pelorin-features",
                                                           "pelorin-features"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "mzml-identification"))
    parser.add_argument("--flags", default="-p 10 -t 30 -c 300", help="Pelorin's flags (times in seconds)")
    args = parser.parse_args()
    if shutil.which("tandem") is None:
        sys.exit("tandem not found: install tandem-mass")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    data = os.path.join(REAL, "BSA1.mzML")
    database = os.path.join(work, "bsa_decoys.fasta")
    write_database(database)
    taxonomy = os.path.join(work, "taxonomy.xml")
    with open(taxonomy, "w") as f:
        f.write('<?xml version="1.0"?>\n<bioml label="x! taxon-to-file matching list">\n'
                '<taxon label="bsa"><file format="peptide" URL="%s"/></taxon>\n</bioml>\n' % database)
    dv = os.path.join(work, "BSA1.dv")
    run([os.path.abspath(args.features), data, dv], os.path.join(work, "features.log"))

    found = {}
    for form in ("mgf", "mzML"):
        pos, neg = os.path.join(work, "pos." + form), os.path.join(work, "neg." + form)
        run([os.path.abspath(args.pelorin)] + args.flags.split() + [dv, data, pos, neg],
            os.path.join(work, form + ".pelorin.log"))
        found[form] = merged(search(work, taxonomy, pos, form + ".pos"), search(work, taxonomy, neg, form + ".neg"))

    print()
    print("%-6s %10s %10s %12s %14s" % ("form", "BSA e<.01", "BSA e<.05", "decoy e<.05", "scans with hit"))
    for form, hits in found.items():
        print("%-6s %10d %10d %12d %14d" % (
            form, sum(1 for e, t, _, _ in hits.values() if t and e < 0.01),
            sum(1 for e, t, _, _ in hits.values() if t and e < 0.05),
            sum(1 for e, t, _, _ in hits.values() if not t and e < 0.05), len(hits)))
    a, b = found["mgf"], found["mzML"]
    both = set(a) & set(b)
    same_peptide = sum(1 for s in both if a[s][2] == b[s][2])
    same_expect = sum(1 for s in both if a[s][2] == b[s][2] and abs(a[s][0] - b[s][0]) <= 1e-9 + 0.01 * a[s][0])
    print()
    print("scans with a hit in both forms: %d; only MGF: %d; only mzML: %d" % (
        len(both), len(set(a) - set(b)), len(set(b) - set(a))))
    print("of those in both, same best peptide: %d; same peptide and expect within 1%%: %d" % (
        same_peptide, same_expect))
    # X! Tandem's mzML reader keeps one selected ion per spectrum (the last), so a
    # scan written with several charge states is searched with one of them there.
    states = {}
    for form_file in ("pos.mzML", "neg.mzML"):
        text = open(os.path.join(work, form_file)).read()
        for m in re.finditer(r'<spectrum index="\d+" id="scan=(\d+)".*?</spectrum>', text, re.S):
            states[int(m.group(1))] = max(states.get(int(m.group(1)), 0), m.group(0).count('name="charge state"'))
    single = [s for s in set(a) | set(b) if states.get(s, 0) <= 1]
    alike = sum(1 for s in single if s in a and s in b and a[s][2] == b[s][2] and abs(a[s][0] - b[s][0]) <= 1e-9 + 0.01 * a[s][0])
    print("scans with at most one charge state and a hit in either form: %d; same hit in both: %d" % (
        len(single), alike))
    print("scans with several charge states and a hit in either form: %d (MGF: %d, mzML: %d)" % (
        sum(1 for s in set(a) | set(b) if states.get(s, 0) > 1),
        sum(1 for s in a if states.get(s, 0) > 1), sum(1 for s in b if states.get(s, 0) > 1)))
    unlike = [s for s in sorted(single) if not (s in a and s in b and a[s][2] == b[s][2]
                                                 and abs(a[s][0] - b[s][0]) <= 1e-9 + 0.01 * a[s][0])]
    print("the scans of at most one state whose hits differ (expect, BSA, peptide, charge):")
    for s in unlike:
        print("  scan %d  MGF %s  mzML %s" % (s, a.get(s), b.get(s)))


if __name__ == "__main__":
    main()
