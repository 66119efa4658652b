"""Spectrum files into numpy arrays, and spectra into files, with the Velomar library.

    import velomar
    with velomar.open("run.mzML", ms_level=2) as run:
        for s in run:
            print(s.scan, s.rt_seconds, s.precursor_mz, s.charges, s.mz.size)

Formats read: READABLE_FORMATS (ms1, ms2, bms1, bms2, cms1, cms2, zs, uzs, mzXML, mzData,
mzML), each also gzip-compressed; written: WRITABLE_FORMATS (ms1, ms2, bms1, bms2, cms1,
cms2, mgf, mzML). A damaged scan
is skipped with a DamagedScanWarning that carries the reader's message. Reading and
decoding let go of the GIL, so readers on several threads run at once.
"""
import os as _os

import numpy as _numpy  # noqa: F401  (the arrays are numpy arrays: say so at import, not at the first scan)

from ._velomar import (
    READABLE_FORMATS,
    WRITABLE_FORMATS,
    DamagedScanWarning,
    Reader,
    Spectrum,
)
from . import _velomar
from ._velomar import _read_all_native  # the C++ floor of bench/python_read.py

__all__ = [
    "open",
    "write",
    "convert",
    "Reader",
    "Spectrum",
    "DamagedScanWarning",
    "READABLE_FORMATS",
    "WRITABLE_FORMATS",
]


def open(path, ms_level=None, *, threads=1):
    """Opens a spectrum file for reading; its format is known by its name, else its content.

    ms_level: 1, 2 or 3 keeps the scans of that level; None keeps every scan.
    threads: more than 1 decodes the scans ahead on that many threads (same spectra).
    Raises OSError when the file cannot be opened, ValueError when it is of no format
    read here. The reader is a context manager and an iterator of Spectrum objects;
    reader[scan] reads one scan by number (KeyError when there is none), without
    moving the iteration.
    """
    return Reader(_os.fspath(path), ms_level, threads)


def write(path, spectra, header=None, *, mzml_zlib=False):
    """Writes the spectra to a new file in the format its name ends in; returns the count.

    spectra: an iterable of Spectrum (read from a file, or made with Spectrum(...)).
    header: lines for the file's header (ms1/ms2 H lines), for example reader.header.
    Times are written in the unit of the first spectrum's file, converted for the others.
    mzml_zlib: an mzML file gets its peak arrays deflated with zlib.
    Raises ValueError for a name of no writable format, OSError when the file cannot be
    written.
    """
    return _velomar.write(_os.fspath(path), spectra, header, mzml_zlib)


def convert(src, dst, ms_level=None, *, threads=1, mzml_zlib=False):
    """Converts the scans of src into dst, each in the format of its name; returns the count.

    ms_level: the level kept; None keeps the level dst holds (1 for ms1, bms1 and cms1,
    every level for mzML, 2 for the others). mzml_zlib: as for write. Damage is reported as in reading, the scans before it are written.
    """
    return _velomar.convert(_os.fspath(src), _os.fspath(dst), ms_level, threads, mzml_zlib)
