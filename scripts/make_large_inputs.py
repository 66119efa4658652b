#!/usr/bin/env python3
"""Writes a large DV file and a large ms2 file whose MS/MS scans match many of its
features, for whole-run comparisons (scripts/compare_outputs.sh) and timings.
  make_large_inputs.py FOLDER [SCANS]
writes FOLDER/large.dv and FOLDER/large.ms2 (about 100 bytes per peak line)."""
import random
import sys

folder = sys.argv[1]
scans = int(sys.argv[2]) if len(sys.argv) > 2 else 40000
rng = random.Random(7)
proton = 1.00727649
features = [(rng.uniform(600, 6000), rng.randint(1, 5), rng.uniform(1, scans * 0.0005)) for _ in range(4000)]
with open(folder + "/large.dv", "w") as dv:
    for s in range(0, scans, 4):
        rt = 1 + s * 0.0005
        dv.write("S\t%d\t%.4f\tlarge\n" % (s + 1, rt))
        for mass, z, start in features:
            if start <= rt <= start + 0.01 and rng.random() < 0.95:
                mz = (mass + z * proton) / z
                dv.write("P\t%.4f\t%d\t%.1f\t%.4f\t%.4f-%.4f\t0.0000\t_\t%.4f\n"
                         % (mass * (1 + rng.uniform(-2e-6, 2e-6)), z, rng.uniform(1e3, 1e6), mz, mz - 0.3,
                            mz + 3.0 / z, rng.uniform(0.5, 1)))
with open(folder + "/large.ms2", "w") as ms2:
    ms2.write("H\tCreationDate\tlarge\nH\tExtractor\tmake_large_inputs.py\n")
    for s in range(1, scans + 1):
        rt = 1 + s * 0.0005
        if rng.random() < 0.5:
            mass, z, _ = features[rng.randrange(len(features))]
        else:
            mass, z = rng.uniform(600, 6000), rng.randint(1, 4)
        mz = (mass + z * proton) / z
        ms2.write("S\t%06d\t%06d\t%.4f\nI\tRTime\t%.4f\n" % (s, s, mz, rt))
        for c in (2, 3):
            ms2.write("Z\t%d\t%.4f\n" % (c, mz * c - (c - 1) * proton))
        for _ in range(rng.randint(5, 60)):
            ms2.write("%.4f %.1f\n" % (rng.uniform(100, 2000), rng.uniform(0, 5000)))
