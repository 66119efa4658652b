#!/usr/bin/env python3
"""Checks with ProteoWizard's msconvert (Debian libpwiz-tools) that Pelorin's
outputs carry retention times that other programs read right.

For each data file (mzXML or mzData, which give seconds) it:
  1. has msconvert read the data file and write MGF: the reference time of
     every MS/MS scan, in seconds (mzData, which msconvert does not read, is
     read here with Python's standard library);
  2. makes a DV file with a persistent feature under every second MS/MS
     precursor, so that both the Pos and the Neg file receive scans;
  3. runs Pelorin with Pos/Neg outputs as ms2/ms2, bms2/cms2 and mgf/mgf;
  4. has msconvert read each output and write MGF, and compares each scan's
     RTINSECONDS with the reference.
It prints one row per data file and output: scans compared, the largest
difference in seconds, and the median ratio output/reference (1 when right,
60 when seconds were written where minutes belong).

Usage: check_rtime_msconvert.py [--pelorin BINARY] DATAFILE...
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

PROTON = 1.00727649


def scan_of(title):
    first = title.split()[0] if title.split() else ''
    m = re.search(r'scan=(\d+)', first)
    if m:
        return int(m.group(1))
    parts = first.split('.')
    # msconvert's "name.first.last.charge" and Pelorin's "test.first.last.charge".
    return int(parts[-3]) if len(parts) >= 4 and parts[-3].isdigit() else None


def mgf_blocks(path):
    """(scan, rtSeconds or None, pepmass, charge) of every ion block."""
    out = []
    block = None
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            line = line.strip()
            if line == 'BEGIN IONS':
                block = {'title': '', 'rt': None, 'mz': None, 'z': 0}
            elif line == 'END IONS' and block is not None:
                out.append((scan_of(block['title']), block['rt'], block['mz'], block['z']))
                block = None
            elif block is not None and '=' in line:
                key, value = line.split('=', 1)
                if key == 'TITLE':
                    block['title'] = value
                elif key == 'RTINSECONDS':
                    block['rt'] = float(value)
                elif key == 'PEPMASS':
                    block['mz'] = float(value.split()[0])
                elif key == 'CHARGE':
                    block['z'] = int(re.sub(r'\D', '', value.split()[0]) or 0)
    return out


def msconvert_mgf(path, folder):
    """The MGF msconvert writes from path, or None when it cannot read the file."""
    os.makedirs(folder, exist_ok=True)
    run = subprocess.run(['msconvert', path, '--mgf', '-o', folder], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=600, text=True, errors='replace')
    name = os.path.splitext(os.path.basename(path))[0]
    made = [f for f in os.listdir(folder) if f.endswith('.mgf')]
    wanted = [f for f in made if f == name + '.mgf'] or made
    if run.returncode != 0 or 'error' in run.stdout.lower() or not wanted:
        return None
    return os.path.join(folder, wanted[0])


def mzdata_reference(path):
    """msconvert does not read mzData: its MS/MS scans read here, with the time in seconds."""
    import xml.etree.ElementTree as ET
    out = []
    for spectrum in ET.parse(path).getroot().iter():
        if not spectrum.tag.endswith('spectrum') or spectrum.get('id') is None:
            continue
        level, rt, mz, z = None, None, None, 0
        for e in spectrum.iter():
            if e.tag.endswith('spectrumInstrument'):
                level = int(e.get('msLevel', '0'))
            if e.tag.endswith('cvParam'):
                name, value = e.get('name', ''), e.get('value', '')
                if name == 'TimeInSeconds':
                    rt = float(value)
                elif name == 'TimeInMinutes':
                    rt = float(value) * 60
                elif name == 'MassToChargeRatio' and mz is None:
                    mz = float(value)
                elif name == 'ChargeState':
                    z = int(float(value))
        if level is not None and level >= 2:
            out.append((int(spectrum.get('id')), rt, mz, z))
    return out


def write_dv(reference, path):
    """Features under every second precursor: three DV scans around its time."""
    sightings = {}
    for i, (_, rt, mz, z) in enumerate(sorted(reference, key=lambda b: (b[1], b[0]))):
        if i % 2 or rt is None or mz is None:
            continue
        z = z or 2
        # Past the default mass filter (600 Da), so that the feature is kept.
        while (mz - PROTON) * z < 650:
            z += 1
        for second in (int(rt) - 1, int(rt), int(rt) + 1):
            sightings.setdefault(second, []).append((mz, z))
    with open(path, 'w') as f:
        for number, second in enumerate(sorted(sightings), start=1):
            f.write('S\t%d\t%.4f\tcheck\n' % (number, second))
            for mz, z in sightings[second]:
                mono = (mz - PROTON) * z
                f.write('P\t%.4f\t%d\t1000.0\t%.4f\t%.4f-%.4f\t0.0\t_\t0.9\n' % (mono, z, mz, mz - 0.5, mz + 2))


def compare(reference, blocks):
    ref = {}
    for scan, rt, _, _ in reference:
        if scan is not None and rt is not None:
            ref.setdefault(scan, rt)
    diffs, ratios = [], []
    for scan, rt, _, _ in blocks:
        if scan in ref and rt is not None:
            diffs.append(abs(rt - ref[scan]))
            if ref[scan] > 0:
                ratios.append(rt / ref[scan])
    if not diffs:
        return 0, float('nan'), float('nan')
    return len(diffs), max(diffs), statistics.median(ratios)


def main(argv):
    pelorin = os.path.join(os.path.dirname(__file__), '..', 'build', 'pelorin')
    if len(argv) > 2 and argv[1] == '--pelorin':
        pelorin = argv[2]
        argv = argv[2:]
    files = argv[1:]
    if not files:
        print(__doc__)
        return 2
    work = tempfile.mkdtemp(prefix='pelorin-rt-')  # left in place for a closer look
    print('%-28s %-10s %7s %14s %12s' % ('data file', 'output', 'scans', 'max diff (s)', 'ratio'))
    for data in files:
        base = os.path.join(work, os.path.basename(data))
        if 'mzdata' in data.lower():
            reference = [b for b in mzdata_reference(data) if b[1] is not None]
        else:
            reference = [b for b in mgf_blocks(msconvert_mgf(data, base + '.ref') or os.devnull) if b[1] is not None]
        dv = base + '.dv'
        write_dv(reference, dv)
        for pos_ext, neg_ext in (('ms2', 'ms2'), ('bms2', 'cms2'), ('mgf', 'mgf')):
            pos, neg = base + '.pos.' + pos_ext, base + '.neg.' + neg_ext
            subprocess.run([pelorin, dv, data, pos, neg], check=True, stdout=subprocess.DEVNULL, timeout=600)
            for side, out in (('Pos', pos), ('Neg', neg)):
                label = side + ' ' + os.path.splitext(out)[1][1:]
                read = msconvert_mgf(out, out + '.read')
                if read is None:
                    print('%-28s %-10s   msconvert could not read it' % (os.path.basename(data), label))
                    continue
                n, worst, ratio = compare(reference, mgf_blocks(read))
                print('%-28s %-10s %7d %14.4f %12.4f' % (os.path.basename(data), label, n, worst, ratio))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
