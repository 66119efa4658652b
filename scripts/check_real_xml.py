#!/usr/bin/env python3
"""Summarises mzXML and mzData files without the project's reader, using only
Python's standard library, so that the reader's tests can be checked against
numbers that came from elsewhere.

For each file it prints one line:
  name ms1 msn peaks charged zsum mzsum rtsum [broken]
ms1/msn: scans of MS level 1 and above 1; peaks: decoded peak pairs over all
scans (at most the scan's stated count); charged: scans with a precursor charge
above 0; zsum: the sum of those charges; mzsum: the sum of the first precursor
m/z of the scans above level 1; rtsum: the sum of retention times in seconds.
A file that stops being well-formed is summarised up to the last scan that
closed before the break, and the line ends in "broken".

Usage: check_real_xml.py FILE...
"""
import base64
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def local(tag):
    return tag.rsplit('}', 1)[-1]


def duration_seconds(text):
    if text is None:
        return 0.0
    m = re.fullmatch(r'\s*(-)?P(?:(\d+(?:\.\d*)?)D)?(?:T(?:(\d+(?:\.\d*)?)H)?'
                     r'(?:(\d+(?:\.\d*)?)M)?(?:(\d+(?:\.\d*)?)S)?)?\s*', text)
    if not m:
        return float(text)
    days, hours, minutes, seconds = (float(g) if g else 0.0 for g in m.groups()[1:])
    total = days * 86400 + hours * 3600 + minutes * 60 + seconds
    return -total if m.group(1) else total


def values(text, precision, big_endian, compressed):
    raw = base64.b64decode(''.join((text or '').split()))
    if compressed and raw:
        raw = zlib.decompress(raw)
    width = 8 if precision == 64 else 4
    count = len(raw) // width
    fmt = ('>' if big_endian else '<') + ('d' if width == 8 else 'f') * count
    return struct.unpack(fmt, raw[:count * width])


class Summary:
    def __init__(self):
        self.ms1 = self.msn = self.peaks = self.charged = self.zsum = 0
        self.mzsum = self.rtsum = 0.0

    def add(self, level, peaks, mz, charge, rt):
        if level == 1:
            self.ms1 += 1
        elif level > 1:
            self.msn += 1
            self.mzsum += mz
        self.peaks += peaks
        if charge > 0:
            self.charged += 1
            self.zsum += charge
        self.rtsum += rt


def mzxml_scan(scan, summary):
    level = int(scan.get('msLevel', '0'))
    stated = int(scan.get('peaksCount', '0'))
    mz, charge = 0.0, 0
    pairs = 0
    separate = {}
    for child in scan:
        tag = local(child.tag)
        if tag == 'precursorMz' and mz == 0.0 and charge == 0:
            mz = float(child.text.strip())
            charge = int(child.get('precursorCharge', '0'))
        elif tag == 'peaks':
            content = child.get('contentType', 'm/z-int')
            vals = values(child.text, int(child.get('precision', '32')),
                          child.get('byteOrder', 'network') != 'little',
                          child.get('compressionType') == 'zlib')
            if content == 'm/z-int':
                pairs = len(vals) // 2
            elif content in ('m/z', 'intensity'):
                separate[content] = len(vals)
    if separate:
        pairs = min(separate.get('m/z', 0), separate.get('intensity', 0))
    summary.add(level, min(pairs, stated), mz, charge,
                duration_seconds(scan.get('retentionTime')))


def mzdata_spectrum(spectrum, summary):
    level, rt, mz, charge, stated = 0, 0.0, None, None, 0
    counts = {}
    for instrument in spectrum.iter():
        if local(instrument.tag) != 'spectrumInstrument':
            continue
        level = int(instrument.get('msLevel', '0'))
        for param in instrument:
            if local(param.tag) == 'cvParam':
                if param.get('name') == 'TimeInMinutes':
                    rt = float(param.get('value')) * 60
                elif param.get('name') == 'TimeInSeconds':
                    rt = float(param.get('value'))
    precursors = [e for e in spectrum.iter() if local(e.tag) == 'precursor']
    if precursors:
        for param in precursors[0].iter():
            if local(param.tag) != 'cvParam':
                continue
            if param.get('name') == 'MassToChargeRatio' and mz is None:
                mz = float(param.get('value'))
            elif param.get('name') == 'ChargeState' and charge is None:
                charge = int(float(param.get('value')))
    for child in spectrum:
        tag = local(child.tag)
        if tag in ('mzArrayBinary', 'intenArrayBinary'):
            data = [d for d in child if local(d.tag) == 'data'][0]
            vals = values(data.text, int(data.get('precision', '32')),
                          data.get('endian') == 'big', False)
            counts[tag] = min(len(vals), int(data.get('length', '0')))
            if tag == 'mzArrayBinary':
                stated = int(data.get('length', '0'))
    pairs = min(counts.get('mzArrayBinary', 0), counts.get('intenArrayBinary', 0), stated)
    summary.add(level, pairs, mz or 0.0, charge or 0, rt)


def summarise(name):
    summary = Summary()
    broken = False
    try:
        for event, element in ET.iterparse(name, events=('start', 'end')):
            tag = local(element.tag)
            if tag == 'scan':
                if event == 'end':
                    mzxml_scan(element, summary)
            elif tag == 'spectrum' and event == 'end':
                mzdata_spectrum(element, summary)
                element.clear()
    except ET.ParseError:
        broken = True
    return summary, broken


def main():
    for name in sys.argv[1:]:
        s, broken = summarise(name)
        print(name.rsplit('/', 1)[-1], s.ms1, s.msn, s.peaks, s.charged, s.zsum,
              '%.4f' % s.mzsum, '%.3f' % s.rtsum, 'broken' if broken else '')


if __name__ == '__main__':
    main()
