"""Pelorin runs from Python: a whole match run, and its record as numpy arrays."""
import os
from typing import Any, Dict, Optional, Union

import numpy as np

_Path = Union[str, os.PathLike]

class Run(Dict[str, np.ndarray]):
    """Column name -> numpy array, one row per MS/MS scan and assigned feature."""

    counts: Dict[str, int]
    status: int
    stdout: str
    stderr: str

def run(
    features: _Path,
    data: _Path,
    pos: Optional[_Path] = None,
    neg: Optional[_Path] = None,
    *,
    quiet: bool = False,
    c: float = ...,
    e: bool = ...,
    g: int = ...,
    m: float = ...,
    n: float = ...,
    p: float = ...,
    r: float = ...,
    s: int = ...,
    t: float = ...,
    hires: bool = ...,
    threads: int = ...,
    co_isolation: float = ...,
    report: _Path = ...,
    assignments: _Path = ...,
    **options: Any,
) -> Run:
    """Runs Pelorin on a feature file and a data file; returns the run's record."""

def read_table(path: _Path) -> Dict[str, np.ndarray]:
    """Reads a tab-separated table with one header line into name -> numpy array."""
