"""Spectrum files into numpy arrays, and spectra into files, with the Velomar library."""
import os
from typing import Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, os.PathLike]

READABLE_FORMATS: Tuple[str, ...]
WRITABLE_FORMATS: Tuple[str, ...]

class DamagedScanWarning(UserWarning):
    """A scan that could not be read (and was skipped), or a value of it that was left
    out; the message is the reader's."""

class Spectrum:
    """One scan: its attributes, and its peaks as numpy arrays."""

    def __init__(
        self,
        scan: int,
        mz: npt.ArrayLike,
        intensity: npt.ArrayLike,
        *,
        ms_level: int = 2,
        rt: float = 0.0,
        rt_unit: str = "min",
        precursor_mz: float = 0.0,
        charges: Sequence[Tuple[int, float]] = ...,
        activation: Optional[str] = None,
        filter: str = "",
        end_scan: int = 0,
        centroid: bool = True,
    ) -> None: ...
    @property
    def scan(self) -> int: ...
    @property
    def end_scan(self) -> int: ...
    @property
    def ms_level(self) -> int:
        """1, 2 or 3; 0 when the file does not say."""
    @property
    def rt(self) -> float:
        """Retention time in rt_unit."""
    @property
    def rt_unit(self) -> str:
        """"s" (mzXML, mzData, mzML) or "min" (the other formats)."""
    @property
    def rt_seconds(self) -> float: ...
    @property
    def rt_minutes(self) -> float: ...
    precursor_mz: float
    charges: List[Tuple[int, float]]
    """Charge states proposed for the precursor: (charge, M+H)."""
    @property
    def ez_states(self) -> List[Tuple[int, float, float, float]]:
        """(charge, M+H, precursor rt, precursor area)."""
    @property
    def activation(self) -> Optional[str]:
        """"CID", "ECD", "ETD", "PQD", "HCD", or None when not known."""
    @property
    def filter(self) -> str: ...
    @property
    def tic(self) -> float: ...
    @property
    def bpi(self) -> float: ...
    @property
    def bpm(self) -> float: ...
    @property
    def ion_injection_time(self) -> float: ...
    @property
    def isolation_width(self) -> float: ...
    centroid: bool
    mz: npt.NDArray[np.float64]
    intensity: npt.NDArray[np.float32]
    def __len__(self) -> int: ...

class Reader(Iterator[Spectrum]):
    """An open spectrum file: iterate it for its spectra in file order, or reader[scan]."""

    def __init__(self, path: str, ms_level: Optional[int] = None, threads: int = 1) -> None: ...
    def __iter__(self) -> "Reader": ...
    def __next__(self) -> Spectrum: ...
    def __getitem__(self, scan: int) -> Spectrum:
        """The scan of this number; KeyError when there is none at the reader's level."""
    def __len__(self) -> int:
        """The number of spectra, once the reader has read to the end of the file (TypeError before)."""
    def __enter__(self) -> "Reader": ...
    def __exit__(self, *args: object) -> None: ...
    def close(self) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def format(self) -> str: ...
    @property
    def ms_level(self) -> Optional[int]: ...
    @property
    def rt_unit(self) -> str: ...
    @property
    def header(self) -> List[str]: ...
    @property
    def threads(self) -> int: ...
    @property
    def closed(self) -> bool: ...

def open(path: _Path, ms_level: Optional[int] = None, *, threads: int = 1) -> Reader:
    """Opens a spectrum file for reading (OSError, ValueError when it cannot be read)."""

def write(
    path: _Path, spectra: Iterable[Spectrum], header: Optional[Iterable[str]] = None, *, mzml_zlib: bool = False
) -> int:
    """Writes the spectra to a new file in the format its name ends in; returns the count."""

def convert(
    src: _Path, dst: _Path, ms_level: Optional[int] = None, *, threads: int = 1, mzml_zlib: bool = False
) -> int:
    """Converts the scans of src into dst; returns the count written."""
