#!/usr/bin/env python3
"""Identification benchmark of --hires on the real BSA1 run, judged by X! Tandem.

    python3 bench/hires_identification.py [--pelorin build/pelorin] [--work DIR]
        [--ours build/tools/pelorin-features/pelorin-features]

Needs the Debian packages tandem-mass (tandem), topp (FileFilter,
FeatureFinderCentroided) and libpwiz-tools (msconvert). Builds a BSA target-decoy
database, finds features on the MS1 scans of BSA1.mzML, writes Pelorin's Pos and
Neg MGF files in the default mode and with --hires, searches them and the
instrument's own precursors (msconvert --mgf) with the same X! Tandem settings,
and prints a table: BSA spectra at expect < 0.01 and < 0.05, and decoy spectra.
The same is done for a degraded copy of the run whose MS/MS precursors sit on their
second isotope peak and carry no charge (what older instruments reported).

Spectra are counted once per scan: a scan written with several charge states
counts by its best-scoring block. A scan's best hit is a decoy when none of the
proteins of its best peptide is BSA. This is a benchmark, not a test: it prints
figures and never fails on them.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REAL = os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "real"))
ISOTOPE_STEP = 1.00335
DECOY_SEED = 20091231
SHUFFLED_COPIES = 300
TARGET_ACCESSION = "P02769"


def run(cmd, log, cwd=None):
    with open(log, "w") as out:
        done = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, cwd=cwd)
    if done.returncode != 0:
        sys.exit("failed (%d): %s; see %s" % (done.returncode, " ".join(cmd), log))


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:]
            elif line:
                seq.append(line)
    return name, "".join(seq)


def write_database(path):
    name, seq = read_fasta(os.path.join(REAL, "P02769.fasta"))
    rng = random.Random(DECOY_SEED)
    with open(path, "w") as f:
        f.write(">%s\n%s\n" % (name, seq))
        f.write(">DECOY_rev_%s\n%s\n" % (TARGET_ACCESSION, seq[::-1]))
        for i in range(SHUFFLED_COPIES):
            letters = list(seq)
            rng.shuffle(letters)
            f.write(">DECOY_shuf%03d_%s\n%s\n" % (i, TARGET_ACCESSION, "".join(letters)))


TANDEM_SETTINGS = [
    ("spectrum, fragment monoisotopic mass error", "0.5"),
    ("spectrum, fragment monoisotopic mass error units", "Daltons"),
    ("spectrum, parent monoisotopic mass error plus", "10"),
    ("spectrum, parent monoisotopic mass error minus", "10"),
    ("spectrum, parent monoisotopic mass error units", "ppm"),
    # The search engine must not repair the precursors itself: that is what is measured.
    ("spectrum, parent monoisotopic mass isotope error", "no"),
    ("spectrum, fragment mass type", "monoisotopic"),
    ("spectrum, maximum parent charge", "6"),
    ("spectrum, use noise suppression", "yes"),
    ("spectrum, minimum parent m+h", "500.0"),
    ("spectrum, minimum fragment mz", "150.0"),
    ("spectrum, minimum peaks", "15"),
    ("spectrum, total peaks", "50"),
    ("spectrum, dynamic range", "100.0"),
    ("spectrum, threads", "4"),
    ("protein, cleavage site", "[RK]|{P}"),
    ("protein, cleavage semi", "no"),
    ("scoring, maximum missed cleavage sites", "2"),
    ("scoring, include reverse", "no"),
    ("residue, modification mass", "57.021464@C"),
    ("residue, potential modification mass", "15.994915@M"),
    ("refine", "no"),
    ("output, results", "valid"),
    ("output, maximum valid expectation value", "0.1"),
    ("output, spectra", "yes"),
    ("output, proteins", "yes"),
    ("output, sequences", "no"),
    ("output, histograms", "no"),
    ("output, one sequence copy", "yes"),
]


def run_tandem(work, taxonomy, taxon, spectra, tag, settings):
    """Runs X! Tandem on one spectrum file with the settings; returns its output file."""
    output = os.path.join(work, tag + ".tandem.xml")
    params = os.path.join(work, tag + ".input.xml")
    with open(params, "w") as f:
        f.write('<?xml version="1.0"?>\n<bioml>\n')
        notes = [("list path, taxonomy information", taxonomy), ("protein, taxon", taxon),
                 ("spectrum, path", spectra), ("output, path", output),
                 ("output, path hashing", "no")] + settings
        for label, value in notes:
            f.write('<note type="input" label="%s">%s</note>\n' % (label, value))
        f.write("</bioml>\n")
    run(["tandem", params], os.path.join(work, tag + ".tandem.log"))
    return output


def model_groups(tandem_xml):
    """(group, title) of every spectrum's best model in X! Tandem's output."""
    for group in ET.parse(tandem_xml).getroot().iter("group"):
        if group.get("type") != "model":
            continue
        title = ""
        for note in group.iter("note"):
            if note.get("label") == "Description":
                title = (note.text or "").strip()
        yield group, title


def search(work, database, mgf, tag):
    """Runs X! Tandem on one MGF; returns {scan: (expect, is_target)} of its best hits."""
    taxonomy = os.path.join(work, "taxonomy.xml")
    if not os.path.exists(taxonomy):
        with open(taxonomy, "w") as f:
            f.write('<?xml version="1.0"?>\n<bioml label="x! taxon-to-file matching list">\n'
                    '<taxon label="bsa"><file format="peptide" URL="%s"/></taxon>\n</bioml>\n' % database)
    return best_hits(run_tandem(work, taxonomy, "bsa", mgf, tag, TANDEM_SETTINGS))


SCAN_IN_TITLE = re.compile(r"scan=(\d+)|\.(\d+)\.\d+\.\d+(?:\s|$)")


def best_hits(tandem_xml):
    hits = {}
    for group, title in model_groups(tandem_xml):
        found = SCAN_IN_TITLE.search(title)
        if not found:
            continue
        scan = int(found.group(1) or found.group(2))
        expect = float(group.get("expect"))
        target = any(TARGET_ACCESSION in (p.get("label") or "") and "DECOY" not in (p.get("label") or "")
                     for p in group.iter("protein"))
        if scan not in hits or expect < hits[scan][0]:
            hits[scan] = (expect, target)
    return hits


def merge(*hit_sets):
    merged = {}
    for hits in hit_sets:
        for scan, hit in hits.items():
            if scan not in merged or hit[0] < merged[scan][0]:
                merged[scan] = hit
    return merged


def count(hits):
    bsa01 = sum(1 for e, t in hits.values() if t and e < 0.01)
    bsa05 = sum(1 for e, t in hits.values() if t and e < 0.05)
    decoy = sum(1 for e, t in hits.values() if not t and e < 0.05)
    return bsa01, bsa05, decoy


def degrade(source, target):
    """A copy whose MS/MS precursors sit one isotope step higher and carry no charge.

    The index and checksum are dropped, since the edit moves every offset; both
    readers then find the scans by reading the file through."""
    text = open(source, encoding="latin-1").read()

    def move(m):
        attrs, mz = m.group(1), float(m.group(2))
        charge = re.search(r'precursorCharge="(\d+)"', attrs)
        if charge:
            mz += ISOTOPE_STEP / int(charge.group(1))
            attrs = re.sub(r'\s*precursorCharge="\d+"', "", attrs)
        return "<precursorMz%s>%.6f</precursorMz>" % (attrs, mz)

    text = re.sub(r"<precursorMz([^>]*)>([^<]+)</precursorMz>", move, text)
    text = re.sub(r"\s*<index .*?</index>", "", text, flags=re.S)
    text = re.sub(r"\s*<indexOffset>.*?</indexOffset>", "", text, flags=re.S)
    text = re.sub(r"\s*<sha1>.*?</sha1>", "", text, flags=re.S)
    with open(target, "w", encoding="latin-1") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pelorin", default=os.path.join(ROOT, "build", "pelorin"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "hires-bench"))
    parser.add_argument("--features", help="featureXML to use instead of running FeatureFinderCentroided")
    # The features' elution spans end where the finder lost them; repeated MS/MS
    # of one peptide (dynamic exclusion) often comes later, hence wide tolerances.
    parser.add_argument("-t", dest="rt_tolerances", default="5,30,60",
                        help="-t values in seconds, comma-separated (given to Pelorin in minutes); default 5,30,60")
    parser.add_argument("-p", dest="ppm", default="10", help="Pelorin's -p; default 10")
    # Times are seconds here, as in the table; Pelorin takes -t and -c in minutes.
    parser.add_argument("-c", dest="contaminant", default="300",
                        help="-c in seconds (given to Pelorin in minutes); default 300")
    parser.add_argument("--extra", default="", help="further Pelorin options for the --hires runs")
    parser.add_argument("--ours", metavar="PELORIN_FEATURES",
                        help="also run every configuration with the DV file of our own finder "
                             "(the pelorin-features binary), rows marked 'ours'")
    args = parser.parse_args()
    for tool in ("tandem", "msconvert", "FileFilter", "FeatureFinderCentroided"):
        if shutil.which(tool) is None:
            sys.exit("%s not found: install tandem-mass, topp and libpwiz-tools" % tool)
    pelorin = os.path.abspath(args.pelorin)
    if not os.access(pelorin, os.X_OK):
        sys.exit("no Pelorin at %s: build it first or give --pelorin" % pelorin)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    database = os.path.join(work, "bsa_decoys.fasta")
    write_database(database)

    features = args.features
    if features is None:
        features = os.path.join(work, "BSA1.featureXML")
        if not os.path.exists(features):
            ms1 = os.path.join(work, "BSA1.ms1.mzML")
            run(["FileFilter", "-in", os.path.join(REAL, "BSA1.mzML"), "-out", ms1,
                 "-peak_options:level", "1", "-no_progress"], os.path.join(work, "filefilter.log"))
            run(["FeatureFinderCentroided", "-in", ms1, "-out", features, "-no_progress"],
                os.path.join(work, "featurefinder.log"))

    runs = {"intact": os.path.join(REAL, "BSA1.msconvert.idx32.mzXML"),
            "degraded": os.path.join(work, "BSA1.degraded.mzXML")}
    degrade(runs["intact"], runs["degraded"])

    # Feature sources: OpenMS's features, and ours from the same MS1 scans (the
    # degraded copy changes only MS/MS precursors, so one DV file serves both runs).
    sources = [("", features)]
    if args.ours:
        ours = os.path.join(work, "BSA1.pelorin-features.dv")
        run([os.path.abspath(args.ours), runs["intact"], ours], os.path.join(work, "pelorin-features.log"))
        sources.append(("ours ", ours))

    rows = []
    for name, data in runs.items():
        instrument = os.path.join(work, name + ".instrument.mgf")
        run(["msconvert", data, "--mgf", "-o", work, "--outfile", os.path.basename(instrument)],
            os.path.join(work, name + ".msconvert.log"))
        rows.append((name, "instrument", "", count(search(work, database, instrument, name + ".instrument")), None))
        for source, source_file in sources:
            for tolerance in args.rt_tolerances.split(","):
                for mode, options in (("Pelorin default", []), ("Pelorin --hires", ["--hires"] + args.extra.split())):
                    tag = "%s%s.t%s.%s" % (source.strip() + "." if source else "", name, tolerance,
                                           "hires" if options else "default")
                    pos, neg = os.path.join(work, tag + ".pos.mgf"), os.path.join(work, tag + ".neg.mgf")
                    table = os.path.join(work, tag + ".assignments.tsv")
                    run([pelorin] + options + ["--assignments", table, "-p", args.ppm,
                                               "-t", repr(float(tolerance) / 60),
                                               "-c", repr(float(args.contaminant) / 60), source_file, data, pos, neg],
                        os.path.join(work, tag + ".pelorin.log"))
                    hits = merge(search(work, database, pos, tag + ".pos"),
                                 search(work, database, neg, tag + ".neg"))
                    rows.append((name, source + mode, tolerance, count(hits), isotope_moves(table)))

    print()
    print("%-9s %-21s %4s %10s %10s %12s %18s" % ("run", "precursors", "-t", "BSA e<.01", "BSA e<.05",
                                                  "decoy e<.05", "moved by isotope"))
    for name, mode, tolerance, (a, b, d), moved in rows:
        moved_text = "" if moved is None else "%d/%d (%.1f%%)" % (moved[0], moved[1],
                                                                  100.0 * moved[0] / max(moved[1], 1))
        print("%-9s %-21s %4s %10d %10d %12d %18s" % (name, mode, tolerance, a, b, d, moved_text))
    print()
    print("BSA and decoy figures count spectra (scans) by their best hit. moved by isotope: Pos")
    print("assignments whose monoisotopic m/z lies one isotope step or more from the instrument's")
    print("precursor m/z (isotope_steps of the --assignments table), of all Pos assignments.")
    if args.ours:
        print("ours: the features of pelorin-features (DV file) instead of OpenMS FeatureFinderCentroided's.")


def isotope_moves(table):
    """(moved, total) over the assigned rows of an --assignments table, or None without one."""
    if not os.path.exists(table):
        return None
    with open(table) as f:
        header = f.readline().rstrip("\n").split("\t")
        # isotope_steps since the table's columns became the same for every input
        column = next((c for c in ("isotope_steps", "shift_isotopes") if c in header), None)
        if column is None:
            return None
        steps = header.index(column)
        moved = total = 0
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) <= steps or cells[steps] in ("", "NA"):
                continue
            total += 1
            moved += int(cells[steps]) != 0
    return moved, total


if __name__ == "__main__":
    main()
