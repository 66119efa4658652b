#!/usr/bin/python3
"""Compares the scans of two spectrum files: scan numbers, MS levels, retention
times, precursor charge states (charge and selected-ion m/z), centroid or profile
and peaks, within the precision the files carry (ms2 says nothing: centroids). mzML files are read with pymzml, ms2 files by the small
parser below.
  compare_scans.py [--one-ion] A B
--one-ion: B keeps one selected ion of A's per precursor (OpenMS reads no more),
so each of B's charge states must be one of A's.
Prints the first differences and exits 1 when there are any, 0 when the two hold
the same scans, 77 when pymzml is missing."""
import sys

PROTON = 1.00727649


def read_ms2(path):
    scans, scan = [], None
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0] == "H":
                continue
            if fields[0] == "S":
                scan = {"number": int(fields[1]), "level": 2, "rt": None, "ions": [], "peaks": [], "profile": False}
                scans.append(scan)
            elif fields[0] == "I" and len(fields) > 2 and fields[1] == "RTime":
                scan["rt"] = float(fields[2]) * 60
            elif fields[0] == "Z":
                z, mh = int(fields[1]), float(fields[2])
                scan["ions"].append((z, (mh + (z - 1) * PROTON) / z))
            elif fields[0][0].isdigit():
                scan["peaks"].append((float(fields[0]), float(fields[1])))
    return scans


def read_mzml(path):
    try:
        import pymzml
    except ImportError:
        sys.exit(77)
    scans = []
    for s in pymzml.run.Reader(path):
        ions = []
        for p in s.selected_precursors or []:
            if p.get("charge") is not None:
                ions.append((int(p["charge"]), float(p["mz"])))
        time, unit = s.scan_time
        rt = None if time is None else float(time) * (60 if unit == "minute" else 1)
        peaks = [(float(m), float(i)) for m, i in s.peaks("raw")]
        # The spectrum's own terms (pymzml resolves no parameter groups here).
        profile = any(c.tag.endswith("cvParam") and c.get("accession") == "MS:1000128" for c in s.element)
        scans.append({"number": int(s.ID), "level": s.ms_level, "rt": rt, "ions": sorted(ions), "peaks": peaks,
                      "profile": profile})
    return scans


def read(path):
    return read_ms2(path) if path.lower().endswith(".ms2") else read_mzml(path)


def close(a, b, absolute, relative=0.0):
    return abs(a - b) <= absolute + relative * max(abs(a), abs(b))


def same_ions(xi, yi):
    return [z for z, _ in xi] == [z for z, _ in yi] and all(close(p, q, 2e-4, 1e-8) for (_, p), (_, q) in zip(xi, yi))


def differences(a, b, one_ion=False):
    if len(a) != len(b):
        yield "%d scans against %d" % (len(a), len(b))
    for x, y in zip(a, b):
        n = x["number"]
        if x["number"] != y["number"]:
            yield "scan %d against scan %d" % (x["number"], y["number"])
            return
        if x["level"] != y["level"]:
            yield "scan %d: MS level %s against %s" % (n, x["level"], y["level"])
        if x["rt"] is not None and y["rt"] is not None and not close(x["rt"], y["rt"], 0.01):
            yield "scan %d: time %s against %s" % (n, x["rt"], y["rt"])
        if x["profile"] != y["profile"]:
            yield "scan %d: %s against %s" % (n, *("profile" if v["profile"] else "centroid" for v in (x, y)))
        xi, yi = sorted(x["ions"]), sorted(y["ions"])
        if one_ion:
            alike = len(yi) <= 1 and (len(yi) == len(xi) == 0 or any(same_ions([x], yi) for x in xi))
        else:
            alike = same_ions(xi, yi)
        if not alike:
            yield "scan %d: charge states %s against %s" % (n, xi, yi)
        if len(x["peaks"]) != len(y["peaks"]):
            yield "scan %d: %d peaks against %d" % (n, len(x["peaks"]), len(y["peaks"]))
        else:
            for (m1, i1), (m2, i2) in zip(x["peaks"], y["peaks"]):
                # ms2 peak lines give an intensity that rounds below 1 as 0.
                faint = (i1 == 0 and i2 < 1) or (i2 == 0 and i1 < 1)
                if not close(m1, m2, 5.1e-5, 1e-9) or not (faint or close(i1, i2, 0.051, 1e-6)):
                    yield "scan %d: peak %s %s against %s %s" % (n, m1, i1, m2, i2)
                    break


def main():
    args = sys.argv[1:]
    one_ion = args[:1] == ["--one-ion"]
    if one_ion:
        args = args[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    a, b = read(args[0]), read(args[1])
    if not a and not b:
        print("both files hold no scans")
    found = 0
    for d in differences(a, b, one_ion):
        print(d)
        found += 1
        if found == 10:
            break
    if found == 0:
        print("%d scans alike" % len(a))
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
