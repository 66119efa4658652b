"""The table of all runs and the index page that links them."""
import html
import os
import tempfile

from pelorin_summary import CHARGES, assigned_share, parse_summary

COLUMNS = (["run", "scans", "pos", "neg", "features", "single", "multiple"]
           + ["charge_%d" % z for z in CHARGES] + ["assigned_share"])


def user_umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def write_atomically(path, text):
    """Writes text to path through a temporary file beside it, so a reader never sees half.
    The file gets the mode that the user's umask gives a new file: a temporary file is
    made for its owner alone, and a table that a group or a web server cannot read is no use."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=".partial-", dir=folder)
    try:
        with os.fdopen(handle, "w") as out:
            out.write(text)
        os.chmod(temporary, 0o666 & ~user_umask())
        os.replace(temporary, path)
    except BaseException:
        os.remove(temporary)
        raise


def summary_table(runs):
    """runs: (name, counts) pairs in the order of the samples; counts from parse_summary, or
    None for a run that failed, which gets NA in every column."""
    lines = ["\t".join(COLUMNS)]
    for name, counts in runs:
        if counts is None:
            values = [name] + ["NA"] * (len(COLUMNS) - 1)
        else:
            values = [name] + [str(counts[column]) for column in COLUMNS[1:-1]] + [assigned_share(counts)]
        lines.append("\t".join(values))
    return "\n".join(lines) + "\n"


def failed_table(failed):
    """failed: (name, step, reason) of each run that failed."""
    return "".join("%s\t%s\t%s\n" % row for row in [("run", "step", "reason")] + list(failed))


def index_page(runs, links, failed=()):
    """runs as for summary_table; links: for each run name, (label, path relative to the page)
    pairs; failed as for failed_table: listed under the table with their reasons."""
    rows = []
    for name, counts in runs:
        if counts is None:
            continue
        share = assigned_share(counts)
        width = 0 if share == "NA" else round(float(share) * 100)
        cells = ["<td>%s</td>" % html.escape(name),
                 "<td class=n>%d</td><td class=n>%d</td><td class=n>%d</td>"
                 % (counts["scans"], counts["pos"], counts["neg"]),
                 '<td class=n>%s</td><td><span class=track><span class=bar style="width:%d%%"></span></span></td>'
                 % ("NA" if share == "NA" else "%.1f%%" % (float(share) * 100), width),
                 "<td>%s</td>" % " ".join('<a href="%s">%s</a>' % (html.escape(path), html.escape(label))
                                           for label, path in links.get(name, []))]
        rows.append("<tr>%s</tr>" % "".join(cells))
    return """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Pelorin runs</title>
<style>
body { font-family: sans-serif; margin: 2em; }
table { border-collapse: collapse; }
th, td { padding: 0.2em 0.8em; border-bottom: 1px solid #ddd; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
.track { display: inline-block; width: 200px; height: 0.8em; background: #eee; }
.bar { display: block; height: 0.8em; background: #3a7; }
</style>
</head>
<body>
<h1>Pelorin runs</h1>
<p>%d runs. Assigned share: the share of MS/MS scans that a persistent feature explains (the Pos file).</p>
<table>
<tr><th>Run</th><th>Scans</th><th>Pos</th><th>Neg</th><th>Assigned</th><th></th><th>Files</th></tr>
%s
</table>
%s</body>
</html>
""" % (len(rows), "\n".join(rows), failed_section(failed))


def failed_section(failed):
    if not failed:
        return ""
    rows = "\n".join("<tr><td>%s</td><td>%s</td><td>%s</td></tr>" % tuple(html.escape(cell) for cell in row)
                     for row in failed)
    return """<h2>Failed runs</h2>
<p>%d runs failed; their standard output is kept beside their files as .failed.</p>
<table>
<tr><th>Run</th><th>Step</th><th>Reason</th></tr>
%s
</table>
""" % (len(failed), rows)


def write_summary(table, page, names, outputs, features_stdout):
    """Writes the table and the page of the runs named: counts for the runs that are done,
    NA and the reason for those that failed; and failed.tsv beside the table while any
    failed. outputs: the Pelorin outputs of a run by label, as patterns with {run};
    features_stdout: the pattern of the feature finder's standard output. Returns the
    failed runs as (name, step, reason)."""
    results = os.path.dirname(table) or "."
    runs, failed, links = [], [], {}
    for name in names:
        files = {label: pattern.format(run=name) for label, pattern in outputs.items()}
        if os.path.exists(files["stdout"]):
            with open(files["stdout"], errors="replace") as text:
                runs.append((name, parse_summary(text.read())))
            links[name] = [(label, os.path.relpath(files[label], results))
                           for label in ("report", "pos", "neg", "assignments", "stdout") if label in files]
            continue
        runs.append((name, None))
        step, reason = "pelorin", "not run"
        for step_name, log in (("pelorin", files["stdout"]), ("features", features_stdout.format(run=name))):
            if os.path.exists(log + ".reason"):
                with open(log + ".reason", errors="replace") as text:
                    step, reason = step_name, text.read().strip()
                break
        failed.append((name, step, reason))
    write_atomically(table, summary_table(runs))
    write_atomically(page, index_page(runs, links, failed))
    failed_list = os.path.join(results, "failed.tsv")
    if failed:
        write_atomically(failed_list, failed_table(failed))
    elif os.path.exists(failed_list):
        os.remove(failed_list)
    return failed
