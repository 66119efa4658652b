"""Pelorin runs from Python: a whole match run, and its record as numpy arrays.

    import pelorin
    record = pelorin.run("run.dv", "run.ms2", "matched.ms2", "rest.ms2", t=0.5, threads=4)
    print(record.counts["one_feature"], "scans with one feature")
    pos = record["set"] == "Pos"
    print(record["scan"][pos], record["charge"][pos])

The record is a dict of numpy arrays, one per column of the --assignments table, so
pandas.DataFrame(record) gives the table.
"""
import math
import os
import re
import sys
import tempfile

import numpy as np

from . import _pelorin

__all__ = ["run", "Run", "read_table"]

# Flags of one letter and whether each takes a value.
_FLAGS = {"c": True, "e": False, "g": True, "m": True, "n": True, "p": True, "r": True, "s": True, "t": True}

# Columns whose cells are text, and columns of whole numbers; every other column is
# read as real numbers (NaN where a cell is empty), or as text when a cell is not a
# number. A column of whole numbers with an empty cell is read as real numbers with
# NaN there, as pandas reads it.
_TEXT_COLUMNS = {"set", "instrument_charges", "native_id", "run"}
_WHOLE_COLUMNS = {"scan", "charge", "shift_isotopes", "isotope_steps", "feature_id"}

# What the run prints, read back into counts: (name, pattern, group).
_COUNT_LINES = [
    ("persistent_features", re.compile(r"^Persistent PIDs: (\d+)", re.M)),
    ("after_contaminants", re.compile(r"^After removing contaminants: (\d+)", re.M)),
    ("in_mass_range", re.compile(r"^From range \S+ to \S+: (\d+)", re.M)),
    ("no_feature", re.compile(r"^(\d+) scans had no visible parental distribution", re.M)),
    ("one_feature", re.compile(r"^(\d+) scans had a single parental distribution", re.M)),
    ("several_features", re.compile(r"^(\d+) scans had multiple possible parental distributions", re.M)),
    ("unknown_charge", re.compile(r"^Unknown charge: (\d+)", re.M)),
    ("singles", re.compile(r"^(\d+) singles and \d+ doubles total", re.M)),
    ("doubles", re.compile(r"^\d+ singles and (\d+) doubles total", re.M)),
]
_CHARGE_LINE = re.compile(r"^\+(\d+): (\d+)$", re.M)
_SCAN_TABLE_ROW = re.compile(r"^\d+\t(\d+)\t(\d+)$", re.M)
_BANNER_LINES = 3


class Run(dict):
    """The record of a run: column name -> numpy array, one row per MS/MS scan and
    assigned feature, as the --assignments table has them.

    Attributes:
      counts: the counts the run printed (persistent_features, after_contaminants,
        in_mass_range, no_feature, one_feature, several_features, neg, pos,
        unknown_charge, charge_1 ... charge_9, singles, doubles), those it printed.
      status: the program's exit status (0).
      stdout, stderr: what the run printed.
    """

    counts: dict
    status: int
    stdout: str
    stderr: str


def _writes_to(stream, fd):
    try:
        return stream.fileno() == fd
    except (AttributeError, OSError, ValueError):
        return False


def _arguments(options):
    args = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        if len(name) == 1:
            if name not in _FLAGS:
                raise TypeError("run() got an unknown flag %r (flags: %s)" % (name, " ".join(sorted(_FLAGS))))
            takes_value = _FLAGS[name]
            if takes_value == (value is True):
                raise TypeError("flag %s %s" % (name, "takes a value" if takes_value else "is True or False"))
            args.append("-" + name)
            if takes_value:
                args.append(_text(value))
        else:
            option = "--" + name.replace("_", "-")
            args.append(option if value is True else option + "=" + _text(value))
    return args


def _text(value):
    if isinstance(value, (str, bytes, os.PathLike)):
        return os.fsdecode(value)
    return repr(value) if isinstance(value, float) else str(value)


def _column(name, cells):
    cells = np.asarray(cells, dtype=str)
    if name in _TEXT_COLUMNS:
        return cells
    empty = cells == ""
    if name in _WHOLE_COLUMNS and not empty.any():
        try:
            return cells.astype(np.int64)
        except ValueError:
            return cells
    try:
        return np.where(empty, "nan", cells).astype(np.float64)
    except ValueError:
        return cells


def read_table(path):
    """Reads a tab-separated table with one header line into name -> numpy array."""
    with open(path, encoding="utf-8", newline="") as table:
        lines = table.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        return {}
    names = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:]]
    for number, row in enumerate(rows, start=2):
        if len(row) != len(names):
            raise ValueError("%s: line %d has %d cells, the header %d" % (path, number, len(row), len(names)))
    columns = list(zip(*rows)) if rows else [() for _ in names]
    return {name: _column(name, cells) for name, cells in zip(names, columns)}


def _counts(text):
    counts = {}
    for name, pattern in _COUNT_LINES:
        found = pattern.search(text)
        if found:
            counts[name] = int(found.group(1))
    rows = _SCAN_TABLE_ROW.findall(text)
    if rows:
        counts["neg"] = sum(int(neg) for neg, _ in rows)
        counts["pos"] = sum(int(pos) for _, pos in rows)
    for charge, count in _CHARGE_LINE.findall(text):
        counts["charge_%s" % charge] = int(count)
    return counts


_PROGRESS = re.compile(r"^Matching MS/MS\.\.\.[0-9]*(Done!)?")


def _explanation(out, err, first_line=False):
    """The lines of a run's output that say why it stopped: not the banner, the
    counts or the progress."""
    lines = []
    for line in out.splitlines()[_BANNER_LINES:] + err.splitlines():
        line = _PROGRESS.sub("", line).strip()
        if not line or line.endswith("...Done!") or any(p.match(line) for _, p in _COUNT_LINES):
            continue
        lines.append(line)
    return lines[0] if first_line and lines else "\n".join(lines)


def run(features, data, pos=None, neg=None, *, quiet=False, **options):
    """Runs Pelorin on a feature file (DV, featureXML or a feature table) and a data file.

    pos, neg: the Pos and Neg files to write (their names choose ms2, bms2, cms2 or mgf);
      None writes the file to a temporary folder and removes it.
    options: the flags and long options of the command line, by name: one-letter flags
      (c=30, e=True, g=2, m=8000, n=600, p=10, r=5, s=3, t=0.5) and long options with
      "_" for "-" (hires=True, threads=4, co_isolation=0.3, report="run.html",
      assignments="run.tsv"). True gives a flag without a value; False and None leave
      it out.
    quiet: True prints nothing; otherwise what the run prints goes to sys.stdout and
      sys.stderr (as it goes, when they are the process's own).

    Returns a Run: a dict of numpy arrays with the columns of the assignments table,
    with .counts, .status, .stdout and .stderr. Raises TypeError for an unknown
    option, ValueError for a refused output name, OSError when an input cannot be read
    or an output cannot be written, MemoryError when the run runs out of memory; each
    with the lines the run printed about it.

    The run is in this process: runs wait for one another, and whatever else writes
    to the process's standard output meanwhile is caught with the run's output.
    """
    args = _arguments(options)
    with tempfile.TemporaryDirectory(prefix="pelorin-") as work:
        table = options.get("assignments")
        if table is None or table is False:
            table = os.path.join(work, "assignments.tsv")
            args.append("--assignments=" + table)
        names = [os.fsdecode(features), os.fsdecode(data),
                 os.fsdecode(pos) if pos is not None else os.path.join(work, "pos.ms2"),
                 os.fsdecode(neg) if neg is not None else os.path.join(work, "neg.ms2")]
        live_out = not quiet and _writes_to(sys.stdout, 1)
        live_err = not quiet and _writes_to(sys.stderr, 2)
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (AttributeError, OSError, ValueError):
                pass
        status, out, err = _pelorin.run_program(args + names, live_out, live_err)
        out = out.decode("utf-8", "replace")
        err = err.decode("utf-8", "replace")
        if not quiet:
            if not live_out:
                sys.stdout.write(out)
            if not live_err:
                sys.stderr.write(err)
        if status == 2:
            raise TypeError(_explanation(out, err, first_line=True))
        if status in (254, -2):
            raise ValueError(_explanation(out, err))
        if status in (1, 3):  # an input that cannot be read, an output not written
            raise OSError(_explanation(out, err))
        if status == 4:
            raise MemoryError(_explanation(out, err))
        if status != 0:
            raise RuntimeError("pelorin ended with status %d: %s" % (status, _explanation(out, err)))
        record = Run(read_table(os.fsdecode(table)) if os.path.exists(table) else {})
    record.counts = _counts(out)
    record.status = status
    record.stdout = out
    record.stderr = err
    return record
