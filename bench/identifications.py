#!/usr/bin/python3
"""Identification benchmark: what each way of giving precursors their charge and mass
is worth to two search engines, at 1% FDR, on the DDA runs of OpenMS's examples.

    /usr/bin/python3 bench/identifications.py [--pelorin build/pelorin]
        [--features build/tools/pelorin-features/pelorin-features] [--work DIR]
        [--runs BSA1,BSA2] [--jobs N] [--tsv FILE]

Needs Debian's tandem-mass (X! Tandem), topp (SimpleSearchEngine,
FeatureFinderCentroided, HighResPrecursorMassCorrector, FileFilter), libpwiz-tools
(msconvert) and openms-doc (the runs and the database). Every DDA run with MS1 scans
under openms-doc's examples (BSA1-3 and their fractions) is taken as it is
("intact") and as a degraded copy whose MS/MS precursors sit on their second isotope
peak and carry no charge, as older instruments reported them.

Rows: the instrument's precursors; OpenMS FeatureFinderCentroided +
HighResPrecursorMassCorrector (defaults, and with the retention-time tolerance
widened); Pelorin in one step (features found in the data file itself) with no
flags, with --hires and --no-hires, and with --co-isolation at a few fractions;
Pelorin in two steps with pelorin-features' DV file and with OpenMS's featureXML,
each with and without --hires. Every row's Pos and Neg MGF files (or the
instrument's MGF) are searched by X! Tandem and by SimpleSearchEngine against BSA
and the 18 proteins of the standard mixture plus the 9,320 proteins of Sorangium
cellulosum So ce56 as entrapment, every sequence also reversed as a decoy.

Counts: target PSMs (scan and peptide pairs, so that a chimeric spectrum counts once
per peptide) and distinct peptides at 1% and 5% FDR (target-decoy q-values computed
here over the PSMs of the row); of those, the PSMs whose proteins are all Sorangium's
(entrapment: false identifications that the FDR let through); BSA PSMs at expect < 0.01
(X! Tandem); scans that Pelorin gave a charge (its Pos file); scans moved by an
isotope step.

It prints a table and writes it as TSV. It is a benchmark, not a test: it never fails
on its figures. Fixed seeds; the same inputs give the same table.
"""
import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hires_identification  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EXAMPLES = "/usr/share/doc/openms/examples"
DATABASE = os.path.join(EXAMPLES, "TOPPAS", "data", "BSA_Identification",
                        "18Protein_SoCe_Tr_detergents_trace.fasta")
ISOTOPE_STEP = 1.00335
BSA = "P02769"
ENTRAPMENT = "_SORC5"  # Sorangium cellulosum So ce56
FDR_LEVELS = (0.01, 0.05)
CO_ISOLATION = ("0.3", "0.5", "0.8")

# The search settings of the --hires benchmark, but for what this one changes: every
# spectrum's best hit, so that the FDR is computed here over all of them; the blocks'
# titles, which come with the spectra; two threads a search, several searches at once.
TANDEM_SETTINGS = [(label, {
    "spectrum, threads": "2",
    "output, results": "all",
    "output, maximum valid expectation value": "1000",
    "output, spectra": "yes",
}.get(label, value)) for label, value in hires_identification.TANDEM_SETTINGS]

SSE_SETTINGS = [
    "-Search:precursor:mass_tolerance", "10", "-Search:precursor:mass_tolerance_unit", "ppm",
    "-Search:precursor:isotopes", "0",
    "-Search:precursor:min_charge", "1", "-Search:precursor:max_charge", "6",
    "-Search:fragment:mass_tolerance", "0.5", "-Search:fragment:mass_tolerance_unit", "Da",
    "-Search:modifications:fixed", "Carbamidomethyl (C)",
    "-Search:modifications:variable", "Oxidation (M)",
    "-Search:peptide:missed_cleavages", "2",
]


def run(cmd, log, cwd=None):
    with open(log, "w") as out:
        done = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, cwd=cwd)
    return done.returncode


def must(cmd, log, cwd=None):
    if run(cmd, log, cwd) != 0:
        sys.exit("failed: %s; see %s" % (" ".join(cmd), log))


# ---------------------------------------------------------------- inputs

def find_runs():
    """Every mzML of the examples with MS1 and MS2 spectra, by name."""
    runs = {}
    for path in sorted(glob.glob(os.path.join(EXAMPLES, "**", "*.mzML"), recursive=True)):
        name = os.path.basename(path)[:-5]
        if not re.match(r"BSA\d(_F\d)?$", name):
            continue
        head = open(path, encoding="latin-1").read()
        if 'name="ms level" value="1"' in head and 'name="ms level" value="2"' in head:
            runs[name] = path
    return runs


def write_database(path):
    proteins, name, seq = [], None, []
    for line in open(DATABASE):
        line = line.rstrip()
        if line.startswith(">"):
            if name:
                proteins.append((name, "".join(seq)))
            name, seq = line[1:], []
        elif line:
            seq.append(line)
    if name:
        proteins.append((name, "".join(seq)))
    with open(path, "w") as f:
        for name, seq in proteins:
            f.write(">%s\n%s\n" % (name, seq))
        for name, seq in proteins:
            f.write(">DECOY_%s\n%s\n" % (name, seq[::-1]))


def degrade(source, target):
    """A copy whose MS/MS precursors sit one isotope step higher and carry no charge.

    The index is dropped, since the edit moves every offset; every reader then finds
    the spectra by reading the file through."""
    text = open(source, encoding="latin-1").read()

    def move_ion(m):
        ion = m.group(0)
        charge = re.search(r'accession="MS:1000041" name="charge state" value="(\d+)"', ion)
        if not charge:
            return ion
        z = int(charge.group(1))
        ion = re.sub(r'(accession="MS:1000744" name="selected ion m/z" value=")([^"]+)',
                     lambda v: v.group(1) + "%.6f" % (float(v.group(2)) + ISOTOPE_STEP / z), ion)
        return re.sub(r'\s*<cvParam [^>]*accession="MS:10000(41|633)"[^>]*/>', "", ion)

    text = re.sub(r"<selectedIon>.*?</selectedIon>", move_ion, text, flags=re.S)
    if "<indexedmzML" in text:
        text = re.sub(r"<indexedmzML[^>]*>\s*", "", text, count=1)
        text = re.sub(r"\s*<indexList.*</indexedmzML>\s*$", "\n", text, flags=re.S)
    with open(target, "w", encoding="latin-1") as f:
        f.write(text)


# ---------------------------------------------------------------- searches

def spectra_titles(mgf):
    """The TITLE of every block, in order."""
    titles = []
    with open(mgf, encoding="latin-1") as f:
        for line in f:
            if line.startswith("TITLE="):
                titles.append(line[6:].strip())
    return titles


# msconvert's titles name the native id (scan=N, spectrum=N); Pelorin's are
# <run>.<scan>.<scan>.<charge>, wherever a reader puts them in its description.
SCAN_IN_TITLE = re.compile(r"(?:scan|spectrum)=(\d+)|\.(\d+)\.\d+\.\d+(?:\s|$)")


def scan_of(title):
    found = SCAN_IN_TITLE.search(title)
    return int(found.group(1) or found.group(2)) if found else None


def protein_kind(accessions):
    """bsa, entrapment (Sorangium proteins only), other (the mixture's other proteins and
    contaminants: keratins, trypsins, ...) or decoy, from a hit's proteins."""
    targets = [a for a in accessions if not a.startswith("DECOY_")]
    if not targets:
        return "decoy"
    if any(BSA in a for a in targets):
        return "bsa"
    return "entrapment" if all(ENTRAPMENT in a for a in targets) else "other"


def tandem(work, database, mgf, tag):
    """X! Tandem's best hit of every block: [(scan, peptide, expect, kind)]."""
    taxonomy = os.path.join(work, "taxonomy.xml")
    if not os.path.exists(taxonomy):
        with open(taxonomy, "w") as f:
            f.write('<?xml version="1.0"?>\n<bioml label="x! taxon-to-file matching list">\n'
                    '<taxon label="db"><file format="peptide" URL="%s"/></taxon>\n</bioml>\n' % database)
    hits = []
    output = hires_identification.run_tandem(work, taxonomy, "db", mgf, tag, TANDEM_SETTINGS)
    for group, title in hires_identification.model_groups(output):
        scan = scan_of(title)
        domain = next(group.iter("domain"), None)
        if scan is None or domain is None:
            continue
        accessions = [p.get("label", "").split()[0] for p in group.iter("protein")]
        hits.append((scan, domain.get("seq"), float(group.get("expect")), protein_kind(accessions)))
    return hits


def simple_search(work, database, mgf, tag):
    """SimpleSearchEngine's best hit of every block: [(scan, peptide, -hyperscore, kind)]."""
    mzml = os.path.join(work, tag + ".sse.mzML")
    must(["msconvert", mgf, "--mzML", "-o", work, "--outfile", os.path.basename(mzml)],
         os.path.join(work, tag + ".sse.msconvert.log"))
    titles = spectra_titles(mgf)
    output = os.path.join(work, tag + ".sse.idXML")
    must(["SimpleSearchEngine", "-in", mzml, "-database", database, "-out", output, "-threads", "2"]
         + SSE_SETTINGS, os.path.join(work, tag + ".sse.log"))
    root = ET.parse(output).getroot()
    ns = re.match(r"\{.*\}", root.tag)
    ns = ns.group(0) if ns else ""
    accession_of = {}
    for hit in root.iter(ns + "ProteinHit"):
        accession_of[hit.get("id")] = hit.get("accession", "")
    hits = []
    for ident in root.iter(ns + "PeptideIdentification"):
        index = re.search(r"index=(\d+)", ident.get("spectrum_reference", ""))
        if not index or int(index.group(1)) >= len(titles):
            continue
        scan = scan_of(titles[int(index.group(1))])
        best = next(ident.iter(ns + "PeptideHit"), None)
        if scan is None or best is None:
            continue
        accessions = [accession_of.get(r, "") for r in (best.get("protein_refs") or "").split()]
        peptide = re.sub(r"\(.*?\)", "", best.get("sequence", ""))
        hits.append((scan, peptide, -float(best.get("score")), protein_kind(accessions)))
    return hits


def at_fdr(hits):
    """Per FDR level: (PSMs, peptides, entrapment PSMs) by target-decoy q-values.

    A PSM is a scan and peptide pair (its best score; lower is better), so that a
    chimeric spectrum counts once per peptide and a scan written with several charge
    states once per peptide it identifies."""
    best = {}
    for scan, peptide, score, kind in hits:
        key = (scan, peptide.replace("I", "L"), kind == "decoy")
        if key not in best or score < best[key][0]:
            best[key] = (score, kind)
    ordered = sorted(best.items(), key=lambda item: item[1][0])
    targets = decoys = 0
    fdr = []
    for (_, _, decoy), _ in ordered:
        decoys += decoy
        targets += not decoy
        fdr.append(decoys / max(targets, 1))
    q = [0.0] * len(fdr)
    running = float("inf")
    for i in range(len(fdr) - 1, -1, -1):
        running = min(running, fdr[i])
        q[i] = running
    counts = []
    for level in FDR_LEVELS:
        accepted = [(key, value) for (key, value), qv in zip(ordered, q) if qv <= level and not key[2]]
        counts.append("%d/%d/%d" % (len(accepted), len({key[1] for key, _ in accepted}),
                                    sum(1 for _, (_, kind) in accepted if kind == "entrapment")))
    # Scans that identify two peptides or more at the widest level: what co-isolation can add.
    per_scan = {}
    for (scan, _, _), _ in accepted:
        per_scan[scan] = per_scan.get(scan, 0) + 1
    counts.append(sum(1 for n in per_scan.values() if n >= 2))
    return counts


def bsa_at(hits, expect):
    return len({scan for scan, _, score, kind in hits if kind == "bsa" and score < expect})


# ---------------------------------------------------------------- rows

class Row:
    def __init__(self, run, state, method, mgfs, table=None):
        self.run, self.state, self.method, self.mgfs, self.table = run, state, method, mgfs, table
        self.counts = {}


def isotope_moves(table):
    """Scans of the Pos set moved by an isotope step, from an --assignments table."""
    if not table or not os.path.exists(table):
        return ""
    with open(table) as f:
        header = f.readline().rstrip("\n").split("\t")
        column = next((c for c in ("isotope_steps", "shift_isotopes") if c in header), None)
        if column is None:
            return ""
        steps, scan, kind = header.index(column), header.index("scan"), header.index("set")
        moved = set()
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) > steps and cells[kind] == "Pos" and cells[steps] not in ("", "NA", "0"):
                moved.add(cells[scan])
    return str(len(moved))


def second_features(table):
    """Pos scans given more than one feature, from an --assignments table."""
    if not table or not os.path.exists(table):
        return 0
    rows = {}
    with open(table) as f:
        header = f.readline().rstrip("\n").split("\t")
        scan, kind = header.index("scan"), header.index("set")
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) > kind and cells[kind] == "Pos":
                rows[cells[scan]] = rows.get(cells[scan], 0) + 1
    return sum(1 for n in rows.values() if n >= 2)


def pos_scans(mgf):
    return len({scan_of(t) for t in spectra_titles(mgf)} - {None})


def pelorin_rows(args, work, name, state, data, features_dv, featurexml):
    """Pelorin's configurations on one run: (method, features, options)."""
    configurations = [
        ("Pelorin one-step, no flags", data, []),
        ("Pelorin one-step --hires", data, ["--hires"]),
        ("Pelorin one-step --no-hires", data, ["--no-hires"]),
    ] + [("Pelorin one-step --hires --co-isolation %s" % f, data, ["--hires", "--co-isolation", f])
         for f in CO_ISOLATION] + [
        ("Pelorin two-step, pelorin-features", features_dv, []),
        ("Pelorin two-step, pelorin-features, --hires", features_dv, ["--hires"]),
        ("Pelorin two-step, OpenMS features", featurexml, []),
        ("Pelorin two-step, OpenMS features, --hires", featurexml, ["--hires"]),
    ]
    rows = []
    for method, features, options in configurations:
        tag = "%s.%s.%s" % (name, state, re.sub(r"[^A-Za-z0-9.]+", "_", method))
        pos, neg = os.path.join(work, tag + ".pos.mgf"), os.path.join(work, tag + ".neg.mgf")
        table = os.path.join(work, tag + ".assignments.tsv")
        status = run([args.pelorin] + options + ["--assignments", table, features, data, pos, neg],
                     os.path.join(work, tag + ".pelorin.log"))
        row = Row(name, state, method, [pos, neg] if status == 0 else [], table)
        if status != 0:
            row.counts["note"] = "pelorin exit %d" % status
        rows.append(row)
    return rows


def openms_rows(work, name, state, data, featurexml):
    rows = []
    for method, options in (("OpenMS FFC + HighResPrecursorMassCorrector", []),
                            ("OpenMS FFC + HighResPrecursorMassCorrector, rt_tolerance 30 s",
                             ["-feature:rt_tolerance", "30"])):
        tag = "%s.%s.%s" % (name, state, "hrpmc" + ("_rt30" if options else ""))
        corrected = os.path.join(work, tag + ".mzML")
        must(["HighResPrecursorMassCorrector", "-in", data, "-feature:in", featurexml, "-out", corrected,
              "-no_progress"] + options, os.path.join(work, tag + ".log"))
        mgf = os.path.join(work, tag + ".mgf")
        must(["msconvert", corrected, "--mgf", "-o", work, "--outfile", os.path.basename(mgf)],
             os.path.join(work, tag + ".msconvert.log"))
        rows.append(Row(name, state, method, [mgf]))
    return rows


def search_row(work, database, row):
    if not row.mgfs:
        return row
    joined = os.path.join(work, "%s.%s.%s.searched.mgf" % (row.run, row.state,
                                                          re.sub(r"[^A-Za-z0-9.]+", "_", row.method)))
    with open(joined, "w", encoding="latin-1") as out:
        for mgf in row.mgfs:
            with open(mgf, encoding="latin-1") as f:
                shutil.copyfileobj(f, out)
    tag = os.path.basename(joined)[:-len(".searched.mgf")]
    x = tandem(work, database, joined, tag)
    s = simple_search(work, database, joined, tag)
    row.counts.update({"xt": at_fdr(x), "sse": at_fdr(s), "bsa01": bsa_at(x, 0.01)})
    if row.table:
        row.counts["charged"] = str(pos_scans(row.mgfs[0]))
        row.counts["moved"] = isotope_moves(row.table)
        row.counts["second"] = "%d/%d" % (second_features(row.table), row.counts["xt"][-1])
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pelorin", default=os.path.join(ROOT, "build", "pelorin"))
    parser.add_argument("--features", default=os.path.join(ROOT, "build", "tools", "pelorin-features",
                                                           "pelorin-features"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "identifications"))
    parser.add_argument("--runs", help="comma-separated run names (default: every run found)")
    parser.add_argument("--jobs", type=int, default=4, help="searches at once (each on 2 threads)")
    parser.add_argument("--tsv", help="where to write the table (default: WORK/identifications.tsv)")
    args = parser.parse_args()
    for tool in ("tandem", "msconvert", "SimpleSearchEngine", "FeatureFinderCentroided",
                 "HighResPrecursorMassCorrector", "FileFilter"):
        if shutil.which(tool) is None:
            sys.exit("%s not found: install tandem-mass, topp, libpwiz-tools and openms-doc" % tool)
    if not os.path.exists(DATABASE):
        sys.exit("no %s: install openms-doc" % DATABASE)
    args.pelorin = os.path.abspath(args.pelorin)
    args.features = os.path.abspath(args.features)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    database = os.path.join(work, "target_decoy.fasta")
    write_database(database)

    runs = find_runs()
    if args.runs:
        runs = {n: p for n, p in runs.items() if n in args.runs.split(",")}
    rows = []
    for name, source in runs.items():
        intact = os.path.join(work, name + ".intact.mzML")
        shutil.copyfile(source, intact)
        degraded = os.path.join(work, name + ".degraded.mzML")
        degrade(source, degraded)
        # One set of features serves both states: degrading changes MS/MS precursors only.
        ms1 = os.path.join(work, name + ".ms1.mzML")
        featurexml = os.path.join(work, name + ".featureXML")
        if not os.path.exists(featurexml):
            must(["FileFilter", "-in", intact, "-out", ms1, "-peak_options:level", "1", "-no_progress"],
                 os.path.join(work, name + ".filefilter.log"))
            must(["FeatureFinderCentroided", "-in", ms1, "-out", featurexml, "-no_progress"],
                 os.path.join(work, name + ".featurefinder.log"))
        features_dv = os.path.join(work, name + ".dv")
        must([args.features, intact, features_dv], os.path.join(work, name + ".pelorin-features.log"))
        for state, data in (("intact", intact), ("degraded", degraded)):
            instrument = os.path.join(work, "%s.%s.instrument.mgf" % (name, state))
            must(["msconvert", data, "--mgf", "-o", work, "--outfile", os.path.basename(instrument)],
                 os.path.join(work, "%s.%s.instrument.log" % (name, state)))
            rows.append(Row(name, state, "instrument", [instrument]))
            rows += openms_rows(work, name, state, data, featurexml)
            rows += pelorin_rows(args, work, name, state, data, features_dv, featurexml)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        rows = list(pool.map(lambda r: search_row(work, database, r), rows))

    columns = ["run", "state", "method", "XT 1%", "XT 5%", "XT BSA e<0.01", "SSE 1%", "SSE 5%",
               "charged", "moved", "2+ features / 2+ peptides", "note"]
    lines = []
    for r in rows:
        xt, sse = r.counts.get("xt", ["", "", ""])[:2], r.counts.get("sse", ["", "", ""])[:2]
        lines.append([r.run, r.state, r.method, *xt, str(r.counts.get("bsa01", "")), *sse,
                      r.counts.get("charged", ""), r.counts.get("moved", ""), r.counts.get("second", ""),
                      r.counts.get("note", "")])
    tsv = args.tsv or os.path.join(work, "identifications.tsv")
    with open(tsv, "w") as f:
        f.write("\t".join(columns) + "\n")
        for line in lines:
            f.write("\t".join(line) + "\n")
    print("| " + " | ".join(columns[:-1]) + " |")
    print("|" + "---|" * (len(columns) - 1))
    for line in lines:
        note = " (%s)" % line[-1] if line[-1] else ""
        print("| " + " | ".join(line[:2] + [line[2] + note] + line[3:-1]) + " |")
    print()
    print("XT: X! Tandem, SSE: OpenMS SimpleSearchEngine. Each 1% and 5% cell: target PSMs / distinct")
    print("peptides / entrapment PSMs (Sorangium proteins alone) at that FDR, by target-decoy q-values")
    print("over the row's PSMs (scan and peptide pairs). BSA e<0.01: scans whose best X! Tandem hit")
    print("is BSA at expect < 0.01. charged: scans of Pelorin's Pos file; moved: Pos scans moved by")
    print("an isotope step; 2+ features / 2+ peptides: Pos scans given two features or more, and")
    print("scans that identify two peptides or more at 5%% FDR with X! Tandem. TSV: %s" % tsv)


if __name__ == "__main__":
    main()
