#!/usr/bin/python3
"""Reading every spectrum of an mzML file into numpy arrays: the velomar module against
pymzml (Debian python3-pymzml) and against Velomar's own C++ read of the same file.

  PYTHONPATH=build/python /usr/bin/python3 bench/python_read.py [--runs N] [--size-gb G] [--skip-large]

Inputs: BSA1.mzML of ../shared/data/real, and a generated mzML of about G GB (default 1)
made once in /tmp/pelorin-python-read from BSA1's spectra, copied with new scan numbers
and times and a fresh index. Each measurement is a fresh /usr/bin/python3 process that
times the reading loop alone; the readers take turns within each run (paired runs, the
order rotating), on a warm page cache. Prints a markdown table of the median times.

  velomar       for s in velomar.open(path): s.mz, s.intensity (float64, float32 arrays)
  velomar x4    the same with threads=4 (scans decoded ahead on 4 threads)
  2 readers     two velomar readers of the file on two Python threads at once, wall time
                (the GIL is let go while a scan is read and decoded: near one reader's time)
  pymzml        for s in pymzml.run.Reader(path): numpy.asarray(s.mz), numpy.asarray(s.i)
  C++           Velomar's MSReader loop over the file (readFile until scan 0), no Python
                objects and no arrays (velomar._read_all_native, the same library build)
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REAL = os.path.join(ROOT, "..", "shared", "data", "real")
WORK = "/tmp/pelorin-python-read"
PYTHON = "/usr/bin/python3"

READERS = {
    "velomar": """
import velomar
n = p = 0
t = time.perf_counter()
for s in velomar.open(path):
    mz, i = s.mz, s.intensity
    n += 1; p += mz.size
""",
    "velomar x4": """
import velomar
n = p = 0
t = time.perf_counter()
for s in velomar.open(path, threads=4):
    mz, i = s.mz, s.intensity
    n += 1; p += mz.size
""",
    "velomar, 2 readers on 2 threads": """
import threading, velomar
counts = []
def read():
    n = p = 0
    for s in velomar.open(path):
        mz, i = s.mz, s.intensity
        n += 1; p += mz.size
    counts.append((n, p))
t = time.perf_counter()
threads = [threading.Thread(target=read) for _ in range(2)]
for th in threads: th.start()
for th in threads: th.join()
n, p = counts[0]
""",
    "pymzml": """
import numpy, pymzml
n = p = 0
t = time.perf_counter()
for s in pymzml.run.Reader(path):
    mz, i = numpy.asarray(s.mz, dtype=numpy.float64), numpy.asarray(s.i, dtype=numpy.float32)
    n += 1; p += mz.size
""",
    "C++": """
import velomar
t = time.perf_counter()
n, p = velomar._read_all_native(path)
""",
}


def measure(reader, path):
    code = "import sys, time\npath = sys.argv[1]\n" + READERS[reader] + \
        "\nprint(time.perf_counter() - t, n, p)\n"
    done = subprocess.run([PYTHON, "-c", code, path], capture_output=True, text=True, check=True)
    seconds, spectra, peaks = done.stdout.split()
    return float(seconds), int(spectra), int(peaks)


def make_large(source, target, size_gb):
    """Copies of source's spectra, renumbered and shifted in time, until the file holds
    about size_gb GB, with an index of their offsets."""
    text = open(source, encoding="utf-8").read()
    start = text.index("<spectrumList")
    start = text.index(">", start) + 2
    end = text.rindex("</spectrumList>")
    blocks = re.findall(r"[ \t]*<spectrum .*?</spectrum>\n", text[start:end], re.S)
    per_copy = sum(len(b) for b in blocks)
    copies = max(1, int(size_gb * 1e9 / per_copy))
    head = re.sub(r'<spectrumList count="\d+"', lambda m: '<spectrumList count="%d"' % (copies * len(blocks)),
                  text[:start], count=1)
    tail = text[end:text.index("</mzML>") + len("</mzML>")] + "\n"
    offsets = []
    with open(target + ".part", "w", encoding="utf-8", newline="") as out:
        written = out.write(head)
        index = 0
        for copy in range(copies):
            def renumber(m):
                return "spectrum=%d" % (copy * 10000 + int(m.group(1)))

            def shift(m):
                return m.group(1) + repr(float(m.group(2)) + copy * 4000.0)

            for block in blocks:
                block = re.sub(r"spectrum=(\d+)", renumber, block)
                block = re.sub(r' index="\d+"', ' index="%d"' % index, block, count=1)
                block = re.sub(r'(name="scan start time" value=")([0-9.eE+-]+)', shift, block, count=1)
                spectrum_id = re.search(r'id="([^"]+)"', block).group(1)
                offsets.append((spectrum_id, written + block.index("<spectrum")))
                written += out.write(block)
                index += 1
        written += out.write(tail)
        index_offset = written
        out.write('<indexList count="1">\n\t<index name="spectrum">\n')
        for spectrum_id, offset in offsets:
            out.write('\t\t<offset idRef="%s">%d</offset>\n' % (spectrum_id, offset))
        out.write("\t</index>\n</indexList>\n<indexListOffset>%d</indexListOffset>\n"
                  "<fileChecksum>0</fileChecksum>\n</indexedmzML>\n" % index_offset)
    os.replace(target + ".part", target)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-gb", type=float, default=1.0)
    parser.add_argument("--skip-large", action="store_true")
    args = parser.parse_args()

    source = os.path.join(REAL, "BSA1.mzML")
    if not os.path.exists(source):
        sys.exit("needs %s" % source)
    inputs = [("BSA1.mzML", source)]
    if not args.skip_large:
        os.makedirs(WORK, exist_ok=True)
        large = os.path.join(WORK, "whole.mzML")
        if not os.path.exists(large):
            print("writing %s ..." % large, file=sys.stderr)
            make_large(source, large, args.size_gb)
        inputs.append(("generated %.2f GB" % (os.path.getsize(large) / 1e9), large))

    print("| File | Spectra | Peaks | Reader | Median s | Spectra/s | vs pymzml | vs C++ |")
    print("|---|---|---|---|---|---|---|---|")
    names = list(READERS)
    for label, path in inputs:
        with open(path, "rb") as f:  # a warm page cache for every reader alike
            while f.read(1 << 24):
                pass
        times = {name: [] for name in names}
        counts = {}
        for run in range(args.runs):
            order = names[run % len(names):] + names[:run % len(names)]
            for name in order:
                seconds, spectra, peaks = measure(name, path)
                times[name].append(seconds)
                counts[name] = (spectra, peaks)
        if len(set(counts.values())) != 1:
            print("readers disagree on %s: %s" % (label, counts), file=sys.stderr)
        median = {name: statistics.median(times[name]) for name in names}
        for name in names:
            spectra, peaks = counts[name]
            print("| %s | %d | %d | %s | %.3f | %.0f | %.1fx | %.2f |" % (
                label, spectra, peaks, name, median[name], spectra / median[name],
                median["pymzml"] / median[name], median[name] / median["C++"]))


if __name__ == "__main__":
    main()
