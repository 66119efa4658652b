#!/usr/bin/env bash
# Cross-check of mzML input: Pelorin's match run on BSA1.mzML in several forms
# (made here with msconvert and OpenMS, which must be installed) against the same
# run converted to mzXML. Prints one row per form: the Pos and Neg scans must be
# the same, line for line, but for the retention-time text, which the mzXML
# carries rounded to 0.01 s (so the figures may differ by up to 0.006 s).
#   bench/crosscheck_mzml.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pelorin=$build/pelorin
real=../shared/data/real
work=$(mktemp -d /tmp/pelorin-crosscheck.XXXXXX)
trap 'rm -rf "$work"' EXIT
for tool in msconvert FileConverter FeatureFinderCentroided python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

FeatureFinderCentroided -in "$real/BSA1.mzML" -out "$work/BSA1.featureXML" -threads 2 >/dev/null 2>&1
cp "$real/BSA1.mzML" "$work/plain.mzML"
msconvert "$real/BSA1.mzML" --mzML --32 -o "$work" --outfile idx32.mzML >/dev/null 2>&1
msconvert "$real/BSA1.mzML" --mzML --64 -z --noindex -o "$work" --outfile noindex64zlib.mzML >/dev/null 2>&1
msconvert "$real/BSA1.mzML" --mzML --numpressLinear -o "$work" --outfile numpress.mzML >/dev/null 2>&1
FileConverter -in "$real/BSA1.mzML" -out "$work/openms.mzML" >/dev/null 2>&1
gzip -c "$real/BSA1.mzML" >"$work/plain.mzML.gz"
# The scan start times in minutes, the rest unchanged.
python3 - "$real/BSA1.mzML" "$work/minutes.mzML" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="latin-1").read()
def minutes(m):
    return 'value="%.12g" unitAccession="UO:0000031" unitName="minute"' % (float(m.group(1)) / 60)
text = re.sub(r'value="([^"]*)" unitAccession="UO:0000010" unitName="second"', minutes, text)
open(sys.argv[2], "w", encoding="latin-1").write(text)
PY

"$pelorin" "$work/BSA1.featureXML" "$real/BSA1.msconvert.idx32.mzXML" "$work/ref.pos.ms2" "$work/ref.neg.ms2" >/dev/null 2>&1
printf '%-22s %10s %8s %8s %s\n' form bytes pos neg "same as the mzXML run"
for form in plain.mzML idx32.mzML noindex64zlib.mzML minutes.mzML openms.mzML plain.mzML.gz numpress.mzML; do
  "$pelorin" "$work/BSA1.featureXML" "$work/$form" "$work/out.pos.ms2" "$work/out.neg.ms2" >/dev/null 2>"$work/err.txt" || true
  python3 - "$work" "$form" <<'PY'
import os, sys
work, form = sys.argv[1], sys.argv[2]
def scans(path):
    return sum(1 for line in open(path) if line.startswith("S\t"))
verdict, worst = "yes", 0.0
for kind in ("pos", "neg"):
    a = open(f"{work}/out.{kind}.ms2").read().split("\n")
    b = open(f"{work}/ref.{kind}.ms2").read().split("\n")
    if len(a) != len(b):
        verdict = "no: %d lines against %d" % (len(a), len(b))
        break
    for x, y in zip(a, b):
        if x == y:
            continue
        if x.startswith("I\tRTime\t") and y.startswith("I\tRTime\t"):
            worst = max(worst, abs(float(x.split("\t")[2]) - float(y.split("\t")[2])))
        else:
            verdict = "no: " + x[:40] + " | " + y[:40]
            break
if verdict == "yes":
    verdict = "yes (RTime within %.4f min)" % worst
refused = sum(1 for line in open(f"{work}/err.txt") if "MS-Numpress" in line)
if refused:
    verdict += "; %d spectra refused as MS-Numpress" % refused
print("%-22s %10d %8d %8d %s" % (form, os.path.getsize(f"{work}/{form}"), scans(f"{work}/out.pos.ms2"),
                                 scans(f"{work}/out.neg.ms2"), verdict))
PY
done
