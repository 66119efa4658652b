#!/usr/bin/env python3
"""Writes the small mzXML and mzData fixtures of the XML reader tests.

Every file holds the same six scans: MS1 scans 1, 3 and 5, each followed by
(in mzXML nested inside it) the MS2 scan 2, 4 or 6. Scan n has n peaks,
m/z 100.5 + i and intensity 100 n + i, exact in 32 bits.

  six.mzXML          mzXML 2.1, 32-bit, valid index, nested scans
  six-noindex.mzXML  CRLF line ends, attributes split over lines, no index
  six-zlib64.mzXML   mzXML 3.1, 64-bit, zlib, contentType, stale indexOffset
  six.mzData         mzData 1.05, mixed precision and byte order
  badindex.mzXML     valid indexOffset, but the offsets of scans 4 and 5 swapped

Run from this directory: python3 make_fixtures.py
"""
import base64
import struct
import zlib

# scan: (msLevel, retentionTime, precursor m/z, charge, activation)
SCANS = {
    1: (1, 'PT60S', None, 0, None),
    2: (2, 'PT120.5S', 500.0, 2, 'HCD'),
    3: (1, 'PT2M0.25S', 600.0, 0, None),  # an MS1 scan whose header has a precursor
    4: (2, 'PT2M0.5S', 450.25, 0, 'hcd'),
    5: (1, 'PT1H2M3S', None, 0, None),
    6: (2, 'PT1H2M3.5S', 700.5, 3, 'H'),
}
SECONDS = {1: 60.0, 2: 120.5, 3: 120.25, 4: 120.5, 5: 3723.0, 6: 3723.5}


def peaks(n):
    return [(100.5 + i, float(100 * n + i)) for i in range(n)]


def encode(values, fmt, compress=False):
    raw = struct.pack(fmt % len(values), *values)
    if compress:
        raw = zlib.compress(raw)
    return base64.b64encode(raw).decode('ascii')


def mzxml(variant):
    v3 = variant == 'zlib64'
    split = variant == 'noindex'
    out = ['<?xml version="1.0" encoding="ISO-8859-1"?>\n',
           '<mzXML xmlns="http://sashimi.sourceforge.net/schema_revision/mzXML_%s">\n'
           % ('3.1' if v3 else '2.1'),
           ' <msRun scanCount="6">\n']
    offsets = {}

    def pos():
        return sum(len(s.encode('latin-1')) for s in out)

    def scan(n, indent):
        level, rt, mz, charge, method = SCANS[n]
        offsets[n] = pos() + len(indent)
        sep = '\n' + indent + '      ' if split else ' '
        out.append('%s<scan num="%d"%smsLevel="%d"%speaksCount="%d"%sretentionTime="%s">\n'
                   % (indent, n, sep, level, sep, n, sep, rt))
        if mz is not None:
            attrs = ' precursorIntensity="1000"'
            if charge:
                attrs += ' precursorCharge="%d"' % charge
            if method:
                attrs += ' activationMethod="%s"' % method
            out.append('%s  <precursorMz%s>%s</precursorMz>\n' % (indent, attrs, mz))
        flat = [x for p in peaks(n) for x in p]
        if v3:
            text = encode(flat, '>%dd', compress=True)
            out.append('%s  <peaks precision="64" byteOrder="network" contentType="m/z-int" '
                       'compressionType="zlib" compressedLen="%d">%s</peaks>\n'
                       % (indent, len(base64.b64decode(text)), text))
        else:
            out.append('%s  <peaks precision="32" byteOrder="network" pairOrder="m/z-int">%s</peaks>\n'
                       % (indent, encode(flat, '>%df')))

    for ms1 in (1, 3, 5):
        scan(ms1, '  ')
        scan(ms1 + 1, '    ')
        out.append('    </scan>\n')
        out.append('  </scan>\n')
    out.append(' </msRun>\n')
    if variant in ('index', 'badindex'):
        index_at = pos()
        out.append(' <index name="scan">\n')
        for n in sorted(offsets):
            target = offsets[{4: 5, 5: 4}.get(n, n)] if variant == 'badindex' else offsets[n]
            out.append('  <offset id="%d">%d</offset>\n' % (n, target))
        out.append(' </index>\n')
        out.append(' <indexOffset>%d</indexOffset>\n' % (index_at + 1))
    elif variant == 'zlib64':
        out.append(' <indexOffset>%d</indexOffset>\n' % 12345)
    out.append('</mzXML>\n')
    text = ''.join(out)
    if variant == 'index' or variant == 'badindex':
        # index_at + 1 skips the leading blank: the offset names the '<'.
        assert text[index_at + 1:index_at + 7] == '<index'
    if split:
        text = text.replace('\n', '\r\n')
    return text


def mzdata():
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n',
           '<mzData version="1.05" accessionNumber="fixture">\n',
           ' <spectrumList count="6">\n']
    for n in range(1, 7):
        level, _, mz, charge, _ = SCANS[n]
        # Odd scans: minutes, 64-bit little-endian m/z; even scans: seconds, big-endian 32-bit.
        if n % 2:
            time = '<cvParam cvLabel="psi" accession="PSI:1000038" name="TimeInMinutes" value="%r"/>' % (
                SECONDS[n] / 60)
        else:
            time = '<cvParam cvLabel="psi" accession="PSI:1000039" name="TimeInSeconds" value="%r"/>' % SECONDS[n]
        out.append('  <spectrum id="%d">\n   <spectrumDesc>\n    <spectrumSettings>\n' % n)
        out.append('     <spectrumInstrument msLevel="%d">\n      %s\n     </spectrumInstrument>\n'
                   % (level, time))
        out.append('    </spectrumSettings>\n')
        if mz is not None and level > 1:
            out.append('    <precursorList count="2">\n     <precursor msLevel="1" spectrumRef="%d">\n'
                       '      <ionSelection>\n'
                       '       <cvParam cvLabel="psi" accession="PSI:1000040" name="MassToChargeRatio" value="%r"/>\n'
                       % (n - 1, mz))
            if charge:
                out.append('       <cvParam cvLabel="psi" accession="PSI:1000041" name="ChargeState" value="%d"/>\n'
                           '       <cvParam cvLabel="psi" accession="PSI:1000041" name="ChargeState" value="%d"/>\n'
                           % (charge, charge + 1))
            out.append('      </ionSelection>\n     </precursor>\n'
                       '     <precursor msLevel="1" spectrumRef="%d">\n      <ionSelection>\n'
                       '       <cvParam cvLabel="psi" accession="PSI:1000040" name="MassToChargeRatio" value="1.0"/>\n'
                       '      </ionSelection>\n     </precursor>\n    </precursorList>\n' % (n - 1))
        out.append('   </spectrumDesc>\n')
        mzs = [p[0] for p in peaks(n)]
        ints = [p[1] for p in peaks(n)]
        if n % 2:
            mzd = '<data precision="64" endian="little" length="%d">%s</data>' % (n, encode(mzs, '<%dd'))
            ind = '<data precision="32" endian="little" length="%d">%s</data>' % (n, encode(ints, '<%df'))
        else:
            mzd = '<data precision="32" endian="big" length="%d">%s</data>' % (n, encode(mzs, '>%df'))
            ind = '<data precision="64" endian="big" length="%d">%s</data>' % (n, encode(ints, '>%dd'))
        out.append('   <mzArrayBinary>\n    %s\n   </mzArrayBinary>\n' % mzd)
        out.append('   <intenArrayBinary>\n    %s\n   </intenArrayBinary>\n' % ind)
        out.append('  </spectrum>\n')
    out.append(' </spectrumList>\n</mzData>\n')
    return ''.join(out)


def write(name, text):
    with open(name, 'w', encoding='latin-1', newline='') as f:
        f.write(text)


if __name__ == '__main__':
    write('six.mzXML', mzxml('index'))
    write('six-noindex.mzXML', mzxml('noindex'))
    write('six-zlib64.mzXML', mzxml('zlib64'))
    write('badindex.mzXML', mzxml('badindex'))
    write('six.mzData', mzdata())
