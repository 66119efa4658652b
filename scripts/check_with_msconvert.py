#!/usr/bin/env python3
"""velomar-convert against an independent reader: every readable real file is
converted by velomar-convert (MS/MS scans to ms2, cms2 and MGF, MS1 scans to
ms1 and cms1), each output is read back by
ProteoWizard msconvert (written out as 64-bit mzXML), and the scans msconvert
finds are compared with the scans of velomar-convert's own ms2 output: the same
number of scans, in order, with the same scan numbers (ms2, cms2; MGF blocks are
numbered by msconvert), precursor m/z and peaks (m/z within 5e-5, intensity
within 0.05: the text outputs carry 4 and 1 decimals, and an intensity
below 1 as 0). Prints one line per file
and output, and ends with status 1 when any differs.
  check_with_msconvert.py VELOMAR_CONVERT [FILES...]"""
import base64
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

convert = os.path.abspath(sys.argv[1])
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
files = sys.argv[2:] or sorted(
    f for f in glob.glob(os.path.join(root, "..", "shared", "data", "real", "*"))
    if re.search(r"\.(ms1|ms2|bms1|bms2|cms1|cms2|mzXML|mzData)$", f))


def ms2_scans(path):
    scans, scan = [], None
    for line in open(path):
        f = line.split()
        if not f:
            continue
        if f[0] == "S":
            scan = {"num": int(f[1]), "mz": float(f[3]) if len(f) > 3 else 0.0, "peaks": []}
            scans.append(scan)
        elif (f[0][0].isdigit() or f[0][0] in "-.") and scan is not None:
            scan["peaks"].append((float(f[0]), float(f[1])))
    return scans


def mzxml_scans(path):
    text = open(path, encoding="latin-1").read()
    scans = []
    for m in re.finditer(r"<scan\b(.*?)</scan>", text, re.S):
        body = m.group(1)
        num = int(re.search(r'\bnum="(\d+)"', body).group(1))
        pm = re.search(r"<precursorMz[^>]*>\s*([^<\s]+)\s*<", body)
        pk = re.search(r"<peaks([^>]*)>([^<]*)</peaks>", body)
        attrs, data = pk.group(1), base64.b64decode(pk.group(2).strip() or "")
        if 'compressionType="zlib"' in attrs and data:
            data = zlib.decompress(data)
        width = 8 if 'precision="64"' in attrs else 4
        values = struct.unpack(">%d%s" % (len(data) // width, "d" if width == 8 else "f"), data)
        scans.append({"num": num, "mz": float(pm.group(1)) if pm else 0.0,
                      "peaks": list(zip(values[0::2], values[1::2]))})
    return scans


def differences(ours, theirs, numbered):
    if len(ours) != len(theirs):
        return "%d scans, msconvert reads %d" % (len(ours), len(theirs))
    for a, b in zip(ours, theirs):
        if numbered and a["num"] != b["num"]:
            return "scan %d read as scan %d" % (a["num"], b["num"])
        if abs(a["mz"] - b["mz"]) > 5.001e-5 and not (not numbered and abs(a["mz"] - b["mz"]) < 5e-7 * a["mz"]):
            return "scan %d: precursor %.6f read as %.6f" % (a["num"], a["mz"], b["mz"])
        if len(a["peaks"]) != len(b["peaks"]):
            return "scan %d: %d peaks read as %d" % (a["num"], len(a["peaks"]), len(b["peaks"]))
        for (m1, i1), (m2, i2) in zip(a["peaks"], b["peaks"]):
            # The peak-line rule writes an intensity that rounds below 1 as 0.
            close = abs(i1 - i2) <= 0.05 + 1e-6 * abs(i1) or (i1 == 0 and abs(i2) < 1)
            if abs(m1 - m2) > 5.001e-5 or not close:
                return "scan %d: peak %.6f %.4f read as %.6f %.4f" % (a["num"], m1, i1, m2, i2)
    return None


failed = False
with tempfile.TemporaryDirectory() as work:
    for path in files:
        name = os.path.basename(path)
        # MS/MS scans go to ms2, cms2 and MGF; MS1 scans to ms1 and cms1.
        for level, kinds in (("2", ("ms2", "cms2", "mgf")), ("1", ("ms1", "cms1"))):
            own = os.path.join(work, "own." + kinds[0])
            subprocess.run([convert, "--ms-level", level, path, own], stderr=subprocess.DEVNULL, check=True)
            ours = ms2_scans(own)
            if not ours:
                continue
            for ext in kinds:
                out = os.path.join(work, "out." + ext)
                subprocess.run([convert, "--ms-level", level, path, out], stderr=subprocess.DEVNULL, check=True)
                back = os.path.join(work, "back.mzXML")
                if os.path.exists(back):
                    os.remove(back)
                subprocess.run(["msconvert", out, "--mzXML", "--64", "-o", work, "--outfile", "back.mzXML"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if not os.path.exists(back):
                    print("FAIL    %s level %s -> %s: msconvert wrote nothing" % (name, level, ext))
                    failed = True
                    continue
                why = differences(ours, mzxml_scans(back), ext != "mgf")
                print("%s  %s MS%s -> %s: %d scans" % ("same  " if why is None else "DIFFER", name, level, ext,
                                                      len(ours)) + ("" if why is None else ": " + why))
                failed = failed or why is not None
sys.exit(1 if failed else 0)
