"""Reads the run summary that Pelorin prints at the end of its standard output."""
import re

CHARGES = range(1, 10)


class SummaryError(ValueError):
    """The text holds no whole, consistent summary: the run stopped early or printed its usage."""


def _last_number(text, pattern, what):
    found = re.findall(pattern, text, re.MULTILINE)
    if not found:
        raise SummaryError("no '%s' line" % what)
    return int(found[-1])


def parse_summary(text):
    """Returns the counts of one run as a dict.

    Keys: features (after the mass filter), scans, pos, neg, single, multiple and
    charge_1 .. charge_9. The numbers are checked against each other, so that a
    summary cut short or mixed with another run's is refused rather than misread.
    """
    counts = {
        "features": _last_number(text, r"^From range \S+ to \S+: (\d+)$", "From range"),
        "no_match": _last_number(text, r"^(\d+) scans had no visible parental distribution\.$",
                                 "no visible parental distribution"),
        "single": _last_number(text, r"^(\d+) scans had a single parental distribution\.$",
                               "a single parental distribution"),
        "multiple": _last_number(text, r"^(\d+) scans had multiple possible parental distributions\.$",
                                 "multiple possible parental distributions"),
        "unknown": _last_number(text, r"^Unknown charge: (\d+)$", "Unknown charge"),
    }
    for z in CHARGES:
        counts["charge_%d" % z] = _last_number(text, r"^\+%d: (\d+)$" % z, "+%d" % z)
    singles = _last_number(text, r"^(\d+) singles and \d+ doubles total\.$", "singles and doubles")

    # The block lines: walked so far, then the Neg and Pos counts of the block.
    lines = text.splitlines()
    if "Scan:\tNeg\tPos" not in lines:
        raise SummaryError("no 'Scan:\tNeg\tPos' line")
    start = len(lines) - lines[::-1].index("Scan:\tNeg\tPos")
    blocks = []
    for line in lines[start:]:
        match = re.fullmatch(r"(\d+)\t(\d+)\t(\d+)", line)
        if not match:
            break
        blocks.append([int(n) for n in match.groups()])
    if not blocks:
        raise SummaryError("no block line after 'Scan:\tNeg\tPos'")

    scans = blocks[-1][0]
    neg = sum(block[1] for block in blocks)
    pos = sum(block[2] for block in blocks)
    if (neg + pos != scans or neg != counts["no_match"] or neg != counts["unknown"]
            or pos != counts["single"] + counts["multiple"] or singles != counts["single"]):
        raise SummaryError("counts that do not add up (scans %d, Neg %d, Pos %d)" % (scans, neg, pos))

    del counts["no_match"], counts["unknown"]
    counts.update(scans=scans, pos=pos, neg=neg)
    return counts


def assigned_share(counts):
    """The share of MS/MS scans that went to the Pos file, as text; NA for a run without scans."""
    if counts["scans"] == 0:
        return "NA"
    return "%.4f" % (counts["pos"] / counts["scans"])


# Messages by which a program says that it could not read an input, or not all of it:
# such a run is not a result, whatever its exit status. They may follow progress text
# on the same line. A scan kept with a message ("ERROR: Scan N of ...") is not one.
READ_FAILURE = re.compile(r"(ERROR: Failure [^\n]*|Error! (?:Damaged|Cannot) [^\n]*|"
                          r"^Problem reading file\.$|^Warning: no MS/MS scan was read[^\n]*)", re.MULTILINE)


def first_problem(text):
    """The first message by which a program told that an input could not be read, or None."""
    found = READ_FAILURE.search(text)
    return found.group(1).strip() if found else None


def check_run(text, allow_empty=False):
    """Refuses the standard output of a run that ended with status 0 but did not do its work:
    an input that could not be read (a features file Pelorin could not read, or that gave
    no usable feature, sends every scan to the Neg file), no whole summary, no MS/MS scan
    read, or, unless allow_empty, no feature left after the filters."""
    head = text.split("Sorting Dorvane results...")[0].splitlines()
    if "Problem reading file." in head:
        raise SummaryError("the features file could not be read")
    if any(line.startswith("No usable feature in ") for line in head):
        raise SummaryError("the features file gave no usable feature")
    problem = first_problem(text)
    if problem and not problem.startswith("Warning"):
        raise SummaryError(problem)
    counts = parse_summary(text)
    if counts["scans"] == 0:
        raise SummaryError(problem or "no MS/MS scan was read from the data file")
    if counts["features"] == 0 and not allow_empty:
        raise SummaryError("no feature left after the filters (allow_empty_runs: true accepts such a run)")
    return counts


def check_finder(text):
    """Refuses the output of a feature finder that ended with status 0 but could not read its data."""
    problem = first_problem(text)
    if problem:
        raise SummaryError(problem)
