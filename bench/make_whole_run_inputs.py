#!/usr/bin/env python3
"""Writes the inputs of bench/whole_run.sh: a DV file of persistent features and an ms2
and an indexed mzXML file whose MS/MS scans match a good share of them.
  make_whole_run_inputs.py FOLDER MS2_SCANS MZXML_SCANS FEATURES [MZML]
writes FOLDER/whole.dv, FOLDER/whole.ms2 and FOLDER/whole.mzXML (0 scans: no file),
and with a fifth argument of 1 FOLDER/whole.mzML: the mzXML's scans as an indexed
mzML (64-bit m/z, 32-bit intensities, no compression, seconds).
At the defaults of whole_run.sh (60,000, 150,000, 100,000) the ms2 is 575 MB,
the mzXML 1.05 GB, the mzML 1.9 GB and the DV 49 MB.

Both data files share one time scale (the mzXML's seconds, written as plain numbers in
the ms2), so the one DV file matches both. 60% of the scans take their precursor from a
feature that elutes at their time; the rest are random. About 55% end in Pos.
Peaks come from a pool of pre-made blocks so that writing a gigabyte stays quick."""
import base64
import bisect
import hashlib
import random
import struct
import sys

PROTON = 1.00727649
TIME_SPAN = 6000.0       # retention-time range of every file, in the data's unit
MS1_STEP = 1.0           # one DV scan per time unit
BLOCKS = 1000            # peak blocks in the pool
PEAKS_LOW, PEAKS_HIGH = 400, 760
MATCHED_SHARE = 0.6


def make_features(rng, count):
    """(start time, observations, charge, mono mass), sorted by start time."""
    features = []
    while len(features) < count:
        z = rng.choice((1, 2, 2, 2, 3, 3, 4))
        mz = rng.uniform(350, 1800)
        mass = mz * z - z * PROTON
        if not 600 <= mass <= 8000:
            continue
        start = float(rng.randrange(int(TIME_SPAN / MS1_STEP) - 8)) * MS1_STEP
        features.append((start, rng.randint(4, 8), z, mass))
    features.sort()
    return features


def write_dv(path, rng, features):
    per_scan = {}
    for start, observations, z, mass in features:
        first = int(start / MS1_STEP)
        isotope = rng.randint(0, 1) * 1.003355 / z
        for k in range(observations):
            per_scan.setdefault(first + k, []).append((mass, z, isotope))
    with open(path, "w") as dv:
        for scan in range(int(TIME_SPAN / MS1_STEP)):
            lines = ["S\t%d\t%.4f\twhole\n" % (scan + 1, scan * MS1_STEP)]
            peptides = per_scan.get(scan, [])
            # One-off sightings that never persist, as a feature finder reports them.
            for _ in range(20):
                z = rng.randint(1, 4)
                peptides.append((rng.uniform(600, 6000), z, 0.0))
            for mass, z, isotope in peptides:
                m = mass * (1 + rng.uniform(-2e-6, 2e-6))
                mz = (m + z * PROTON) / z
                lines.append("P\t%.4f\t%d\t%.1f\t%.4f\t%.4f-%.4f\t0.0000\t_\t%.4f\n"
                             % (m, z, rng.uniform(1e3, 1e6), mz + isotope, mz - 0.3, mz + 3.0 / z,
                                rng.uniform(0.5, 1)))
            dv.write("".join(lines))


def make_blocks(rng):
    """Each block: (peak-line text, base64 of network-order float pairs, low, high,
    base peak m/z, base peak intensity, total intensity, peak count)."""
    blocks = []
    for _ in range(BLOCKS):
        n = rng.randint(PEAKS_LOW, PEAKS_HIGH)
        mzs = sorted(rng.uniform(100, 2000) for _ in range(n))
        intensities = [rng.uniform(0, 5000) for _ in range(n)]
        # Round through float32 so that both files hold the same kind of values.
        pairs = struct.unpack(">%df" % (2 * n), struct.pack(">%df" % (2 * n), *[
            v for pair in zip(mzs, intensities) for v in pair]))
        text = "".join("%.4f %.1f\n" % (pairs[2 * i], pairs[2 * i + 1]) for i in range(n))
        packed = base64.b64encode(struct.pack(">%df" % (2 * n), *pairs)).decode("ascii")
        best = max(range(n), key=lambda i: pairs[2 * i + 1])
        blocks.append((text, packed, pairs[0], pairs[2 * n - 2], pairs[2 * best], pairs[2 * best + 1],
                       sum(pairs[1::2]), n))
    return blocks


def precursors(rng, features, scans):
    """(time, precursor m/z, charge) per scan; a matched scan takes a feature that
    started at most 3 time units before it (every feature lasts at least 4 scans)."""
    starts = [f[0] for f in features]
    step = (TIME_SPAN - 12.0) / scans
    result = []
    for s in range(scans):
        t = 4.0 + s * step
        lo, hi = bisect.bisect_left(starts, t - 3.0), bisect.bisect_right(starts, t)
        if hi > lo and rng.random() < MATCHED_SHARE:
            _, _, z, mass = features[rng.randrange(lo, hi)]
            mz = (mass + z * PROTON) / z + rng.uniform(-0.02, 0.5 / z)
        else:
            z = rng.randint(2, 3)
            mz = rng.uniform(350, 1800)
        result.append((t, mz, z))
    return result


def write_ms2(path, rng, blocks, scans):
    with open(path, "w") as ms2:
        ms2.write("H\tCreationDate\twhole\nH\tExtractor\tmake_whole_run_inputs.py\n")
        for s, (t, mz, _) in enumerate(scans, 1):
            block = blocks[rng.randrange(BLOCKS)]
            ms2.write("S\t%06d\t%06d\t%.4f\nI\tRTime\t%.4f\nZ\t2\t%.4f\nZ\t3\t%.4f\n%s"
                      % (s, s, mz, t, 2 * mz - PROTON, 3 * mz - 2 * PROTON, block[0]))


MZXML_HEAD = """<?xml version="1.0" encoding="ISO-8859-1"?>
<mzXML xmlns="http://sashimi.sourceforge.net/schema_revision/mzXML_3.2"
       xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
       xsi:schemaLocation="http://sashimi.sourceforge.net/schema_revision/mzXML_3.2 http://sashimi.sourceforge.net/schema_revision/mzXML_3.2/mzXML_idx_3.2.xsd">
  <msRun scanCount="%d" startTime="PT%.4fS" endTime="PT%.4fS">
    <msInstrument msInstrumentID="1">
      <msManufacturer category="msManufacturer" value="Generic"/>
      <msModel category="msModel" value="Generic"/>
      <msIonisation category="msIonisation" value="nanoelectrospray"/>
      <msMassAnalyzer category="msMassAnalyzer" value="orbitrap"/>
      <msDetector category="msDetector" value="inductive detector"/>
      <software type="acquisition" name="make_whole_run_inputs.py" version="1"/>
    </msInstrument>
    <dataProcessing centroided="1">
      <software type="conversion" name="make_whole_run_inputs.py" version="1"/>
    </dataProcessing>
"""

MZXML_SCAN = """    <scan num="%d"
          centroided="1"
          msLevel="2"
          peaksCount="%d"
          polarity="+"
          retentionTime="PT%.4fS"
          collisionEnergy="35.0"
          lowMz="%.12g"
          highMz="%.12g"
          basePeakMz="%.12g"
          basePeakIntensity="%.12g"
          totIonCurrent="%.12g"
          msInstrumentID="1">
      <precursorMz precursorIntensity="0" precursorCharge="%d" activationMethod="CID" windowWideness="2.0">%.12g</precursorMz>
      <peaks compressionType="none"
             compressedLen="0"
             precision="32"
             byteOrder="network"
             contentType="m/z-int">%s</peaks>
    </scan>
"""


def write_mzxml(path, rng, blocks, scans):
    sha = hashlib.sha1()
    offset = 0
    offsets = []
    with open(path, "wb") as out:
        def put(text):
            nonlocal offset
            data = text.encode("ascii")
            sha.update(data)
            out.write(data)
            offset += len(data)
        put(MZXML_HEAD % (len(scans), scans[0][0], scans[-1][0]))
        for s, (t, mz, z) in enumerate(scans, 1):
            _, packed, low, high, base_mz, base_int, total, n = blocks[rng.randrange(BLOCKS)]
            offsets.append(offset + 4)  # the scan element starts after its indent
            put(MZXML_SCAN % (s, n, t, low, high, base_mz, base_int, total, z, mz, packed))
        put("  </msRun>\n")
        index_offset = offset + 2
        put("  <index name=\"scan\">\n" + "".join(
            "    <offset id=\"%d\">%d</offset>\n" % (s, o) for s, o in enumerate(offsets, 1)))
        put("  </index>\n  <indexOffset>%d</indexOffset>\n  <sha1>" % index_offset)
        put("%s</sha1>\n</mzXML>\n" % sha.hexdigest())


MZML_HEAD = """<?xml version="1.0" encoding="utf-8"?>
<indexedmzML xmlns="http://psi.hupo.org/ms/mzml" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <mzML xmlns="http://psi.hupo.org/ms/mzml" id="whole" version="1.1.0">
    <cvList count="2">
      <cv id="MS" fullName="Proteomics Standards Initiative Mass Spectrometry Ontology" version="4.1.0" URI="https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo"/>
      <cv id="UO" fullName="Unit Ontology" version="releases/2020-03-10" URI="http://ontologies.berkeleybop.org/uo.obo"/>
    </cvList>
    <fileDescription>
      <fileContent>
        <cvParam cvRef="MS" accession="MS:1000580" name="MSn spectrum" value=""/>
      </fileContent>
    </fileDescription>
    <softwareList count="1">
      <software id="make_whole_run_inputs" version="1"/>
    </softwareList>
    <instrumentConfigurationList count="1">
      <instrumentConfiguration id="IC1"/>
    </instrumentConfigurationList>
    <dataProcessingList count="1">
      <dataProcessing id="none">
        <processingMethod order="0" softwareRef="make_whole_run_inputs"/>
      </dataProcessing>
    </dataProcessingList>
    <run id="whole" defaultInstrumentConfigurationRef="IC1">
      <spectrumList count="%d" defaultDataProcessingRef="none">
"""

MZML_SPECTRUM = """        <spectrum index="%d" id="scan=%d" defaultArrayLength="%d">
          <cvParam cvRef="MS" accession="MS:1000511" name="ms level" value="2"/>
          <cvParam cvRef="MS" accession="MS:1000580" name="MSn spectrum" value=""/>
          <cvParam cvRef="MS" accession="MS:1000127" name="centroid spectrum" value=""/>
          <cvParam cvRef="MS" accession="MS:1000130" name="positive scan" value=""/>
          <cvParam cvRef="MS" accession="MS:1000504" name="base peak m/z" value="%.12g"/>
          <cvParam cvRef="MS" accession="MS:1000505" name="base peak intensity" value="%.12g"/>
          <cvParam cvRef="MS" accession="MS:1000285" name="total ion current" value="%.12g"/>
          <scanList count="1">
            <cvParam cvRef="MS" accession="MS:1000795" name="no combination" value=""/>
            <scan>
              <cvParam cvRef="MS" accession="MS:1000016" name="scan start time" value="%.4f" unitCvRef="UO" unitAccession="UO:0000010" unitName="second"/>
            </scan>
          </scanList>
          <precursorList count="1">
            <precursor>
              <isolationWindow>
                <cvParam cvRef="MS" accession="MS:1000827" name="isolation window target m/z" value="%.12g"/>
                <cvParam cvRef="MS" accession="MS:1000828" name="isolation window lower offset" value="1.0"/>
                <cvParam cvRef="MS" accession="MS:1000829" name="isolation window upper offset" value="1.0"/>
              </isolationWindow>
              <selectedIonList count="1">
                <selectedIon>
                  <cvParam cvRef="MS" accession="MS:1000744" name="selected ion m/z" value="%.12g" unitCvRef="MS" unitAccession="MS:1000040" unitName="m/z"/>
                  <cvParam cvRef="MS" accession="MS:1000041" name="charge state" value="%d"/>
                </selectedIon>
              </selectedIonList>
              <activation>
                <cvParam cvRef="MS" accession="MS:1000133" name="collision-induced dissociation" value=""/>
                <cvParam cvRef="MS" accession="MS:1000045" name="collision energy" value="35.0" unitCvRef="UO" unitAccession="UO:0000266" unitName="electronvolt"/>
              </activation>
            </precursor>
          </precursorList>
          <binaryDataArrayList count="2">
            <binaryDataArray encodedLength="%d">
              <cvParam cvRef="MS" accession="MS:1000523" name="64-bit float" value=""/>
              <cvParam cvRef="MS" accession="MS:1000576" name="no compression" value=""/>
              <cvParam cvRef="MS" accession="MS:1000514" name="m/z array" value="" unitCvRef="MS" unitAccession="MS:1000040" unitName="m/z"/>
              <binary>%s</binary>
            </binaryDataArray>
            <binaryDataArray encodedLength="%d">
              <cvParam cvRef="MS" accession="MS:1000521" name="32-bit float" value=""/>
              <cvParam cvRef="MS" accession="MS:1000576" name="no compression" value=""/>
              <cvParam cvRef="MS" accession="MS:1000515" name="intensity array" value="" unitCvRef="MS" unitAccession="MS:1000131" unitName="number of detector counts"/>
              <binary>%s</binary>
            </binaryDataArray>
          </binaryDataArrayList>
        </spectrum>
"""


def mzml_arrays(blocks):
    """Per block: the base64 of its little-endian 64-bit m/z and 32-bit intensities."""
    arrays = []
    for _, packed, *_rest in blocks:
        pairs = struct.unpack(">%df" % (len(base64.b64decode(packed)) // 4), base64.b64decode(packed))
        mzs = base64.b64encode(struct.pack("<%dd" % (len(pairs) // 2), *pairs[0::2])).decode("ascii")
        intensities = base64.b64encode(struct.pack("<%df" % (len(pairs) // 2), *pairs[1::2])).decode("ascii")
        arrays.append((mzs, intensities))
    return arrays


def write_mzml(path, rng, blocks, scans):
    """The scans as write_mzxml writes them when given the same generator state."""
    arrays = mzml_arrays(blocks)
    offset = 0
    offsets = []
    with open(path, "wb") as out:
        def put(text):
            nonlocal offset
            data = text.encode("ascii")
            out.write(data)
            offset += len(data)
        put(MZML_HEAD % len(scans))
        for s, (t, mz, z) in enumerate(scans, 1):
            k = rng.randrange(BLOCKS)
            _, _, low, high, base_mz, base_int, total, n = blocks[k]
            mzs, intensities = arrays[k]
            offsets.append(offset + 8)  # the spectrum element starts after its indent
            put(MZML_SPECTRUM % (s - 1, s, n, base_mz, base_int, total, t, mz, mz, z, len(mzs), mzs,
                                 len(intensities), intensities))
        put("      </spectrumList>\n    </run>\n  </mzML>\n")
        index_offset = offset + 2
        put("  <indexList count=\"1\">\n    <index name=\"spectrum\">\n" + "".join(
            "      <offset idRef=\"scan=%d\">%d</offset>\n" % (s, o) for s, o in enumerate(offsets, 1)))
        put("    </index>\n  </indexList>\n  <indexListOffset>%d</indexListOffset>\n</indexedmzML>\n" % index_offset)


def main():
    folder = sys.argv[1]
    ms2_scans, mzxml_scans, feature_count = (int(v) for v in sys.argv[2:5])
    with_mzml = len(sys.argv) > 5 and sys.argv[5] == "1"
    rng = random.Random(17)
    features = make_features(rng, feature_count)
    write_dv(folder + "/whole.dv", rng, features)
    blocks = make_blocks(rng)
    if ms2_scans > 0:
        write_ms2(folder + "/whole.ms2", rng, blocks, precursors(rng, features, ms2_scans))
    if mzxml_scans > 0:
        scans = precursors(rng, features, mzxml_scans)
        state = rng.getstate()
        write_mzxml(folder + "/whole.mzXML", rng, blocks, scans)
        if with_mzml:
            rng.setstate(state)
            write_mzml(folder + "/whole.mzML", rng, blocks, scans)


if __name__ == "__main__":
    main()
