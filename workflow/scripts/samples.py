"""The runs of a workflow: from a samples sheet or from a folder pattern."""
import csv
import glob
import os
import re

# A run name becomes a folder and part of file names, on every cluster file system.
RUN_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*")


class SampleError(ValueError):
    """A samples sheet or pattern that cannot give a list of runs."""


class Run:
    def __init__(self, name, data, features):
        self.name = name
        self.data = data
        self.features = features  # None: our own finder makes them

    def __repr__(self):
        return "Run(%r, %r, %r)" % (self.name, self.data, self.features)


def _check_name(name, where):
    if not RUN_NAME.fullmatch(name):
        raise SampleError("%s: run name %r: use letters, digits, '.', '_' and '-', "
                          "starting with a letter or digit" % (where, name))


def _check_unique(runs):
    seen = set()
    for run in runs:
        if run.name in seen:
            raise SampleError("run %r is named twice" % run.name)
        seen.add(run.name)


def read_samples(sheet):
    """Reads a tab-separated sheet: a header line, then run, data file, optional features file.

    Relative file names are taken from the sheet's folder, so that a sheet and its data
    can move together. Lines starting with '#' and blank lines are skipped.
    """
    if not os.path.isfile(sheet):
        raise SampleError("samples sheet %s does not exist" % sheet)
    folder = os.path.dirname(sheet)
    # utf-8-sig: a sheet saved from a spreadsheet may begin with a byte-order mark.
    with open(sheet, newline="", encoding="utf-8-sig") as handle:
        rows = [(number, row) for number, row in enumerate(csv.reader(handle, delimiter="\t"), 1)
                if row and any(cell.strip() for cell in row) and not row[0].startswith("#")]
    if not rows:
        raise SampleError("%s: no header line" % sheet)
    header = [cell.strip().lower() for cell in rows[0][1]]
    if header[:2] != ["run", "data"] or header[2:] not in ([], ["features"]):
        raise SampleError("%s: the header line must be 'run<TAB>data<TAB>features' "
                          "(features optional), not %r" % (sheet, "\t".join(rows[0][1])))
    runs = []
    for number, row in rows[1:]:
        where = "%s line %d" % (sheet, number)
        cells = [cell.strip() for cell in row]
        if len(cells) > len(header) or len(cells) < 2 or not cells[1]:
            raise SampleError("%s: expected %d tab-separated columns" % (where, len(header)))
        _check_name(cells[0], where)
        features = cells[2] if len(cells) > 2 and cells[2] else None
        runs.append(Run(cells[0], os.path.normpath(os.path.join(folder, cells[1])),
                        os.path.normpath(os.path.join(folder, features)) if features else None))
    if not runs:
        raise SampleError("%s: no runs" % sheet)
    _check_unique(runs)
    return runs


def find_runs(pattern, features_pattern=""):
    """Runs from a pattern such as 'data/{run}.ms2'; a run's features file is
    features_pattern with its name filled in, when that file exists."""
    if pattern.count("{run}") != 1:
        raise SampleError("pattern %r must hold {run} once" % pattern)
    if features_pattern and features_pattern.count("{run}") < 1:
        raise SampleError("features pattern %r must hold {run}" % features_pattern)
    prefix, suffix = pattern.split("{run}")
    runs = []
    for path in sorted(glob.glob(glob.escape(prefix) + "*" + glob.escape(suffix))):
        name = path[len(prefix):len(path) - len(suffix)]
        _check_name(name, path)
        features = features_pattern.replace("{run}", name) if features_pattern else None
        runs.append(Run(name, path, features if features and os.path.exists(features) else None))
    if not runs:
        raise SampleError("pattern %r matches no data file" % pattern)
    return runs
