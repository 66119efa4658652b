"""The pelorin module: a run in process writes what the program writes, and its
record is the assignments table."""
import csv
import math
import subprocess

import pytest

np = pytest.importorskip("numpy")
import pelorin  # noqa: E402  (built with the project: a failed import is a fault)

from conftest import EXAMPLES, FIXTURES  # noqa: E402

DV = EXAMPLES / "example.dv"
DATA = EXAMPLES / "example.ms2"


def command_line(binary, flags, features, data, folder):
    outputs = [folder / "cli.pos.ms2", folder / "cli.neg.ms2", folder / "cli.tsv"]
    done = subprocess.run([binary] + flags + ["--assignments", str(outputs[2]), str(features), str(data),
                                              str(outputs[0]), str(outputs[1])],
                          capture_output=True, text=True, check=True)
    return outputs, done.stdout


def assert_record_is_table(record, table):
    with open(table, newline="") as f:
        rows = list(csv.reader(f, delimiter="\t"))
    header, rows = rows[0], rows[1:]
    assert list(record) == header
    for name, column in record.items():
        assert len(column) == len(rows)
        cells = [row[header.index(name)] for row in rows]
        for cell, value in zip(cells, column.tolist()):
            if column.dtype.kind in "fi":
                assert (cell == "" and math.isnan(value)) or float(cell) == value, (name, cell, value)
            else:
                assert cell == value, (name, cell, value)


@pytest.mark.parametrize("flags, options", [
    ([], {}),
    (["-t", "0.4", "-e", "--threads", "2"], {"t": 0.4, "e": True, "threads": 2}),
    (["--hires", "-p", "20"], {"hires": True, "p": 20}),
])
def test_run_writes_what_the_program_writes(flags, options, tmp_path, pelorin_binary):
    (cli_pos, cli_neg, cli_table), cli_out = command_line(pelorin_binary, flags, DV, DATA, tmp_path)
    pos, neg = tmp_path / "py.pos.ms2", tmp_path / "py.neg.ms2"
    record = pelorin.run(DV, DATA, pos, neg, quiet=True, **options)
    assert pos.read_bytes() == cli_pos.read_bytes()
    assert neg.read_bytes() == cli_neg.read_bytes()
    assert record.stdout == cli_out
    assert_record_is_table(record, cli_table)
    counts = record.counts
    assert counts["pos"] + counts["neg"] == len(set(record["scan"].tolist()))
    assert counts["pos"] == len(set(record["scan"][record["set"] == "Pos"].tolist()))
    assert counts["no_feature"] + counts["one_feature"] + counts["several_features"] == counts["pos"] + counts["neg"]


def test_record_types_and_a_named_table(tmp_path):
    table = tmp_path / "mine.tsv"
    record = pelorin.run(DV, DATA, assignments=table, quiet=True)
    assert table.exists()
    assert record["scan"].dtype == np.int64
    assert record["precursor_mz"].dtype == np.float64
    assert set(record["set"].tolist()) == {"Pos", "Neg"}
    neg = record["set"] == "Neg"
    assert np.isnan(record["charge"][neg]).all() and not np.isnan(record["charge"][~neg]).any()
    assert record.status == 0


def test_record_is_a_pandas_table():
    pandas = pytest.importorskip("pandas")
    record = pelorin.run(DV, DATA, quiet=True)
    table = pandas.DataFrame(record)
    assert list(table.columns) == list(record) and len(table) == len(record["scan"])


def test_feature_table_in_place_of_a_dv_file(tmp_path):
    record = pelorin.run(FIXTURES / "features" / "run.dinosaur.tsv", FIXTURES / "features" / "run.ms2", quiet=True)
    assert record.counts["persistent_features"] > 0
    assert len(record["scan"]) > 0


def test_output_goes_to_sys_stdout_unless_quiet(capsys):
    pelorin.run(DV, DATA)
    shown = capsys.readouterr().out
    assert "Persistent PIDs: 7" in shown and "singles and" in shown
    pelorin.run(DV, DATA, quiet=True)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("call, error, says", [
    (dict(bogus=1), TypeError, "Unknown option --bogus"),
    (dict(x=1), TypeError, "unknown flag"),
    (dict(t=True), TypeError, "takes a value"),
    (dict(e=2), TypeError, "True or False"),
    (dict(pos="matches.mzXML"), ValueError, "not acceptable"),
    (dict(pos="/no/such/folder/p.ms2"), OSError, "could not be written"),
])
def test_refused_runs_raise_with_the_reason(call, error, says):
    with pytest.raises(error, match=says):
        pelorin.run(DV, DATA, quiet=True, **call)


def test_runs_one_after_another_give_the_same(tmp_path):
    first = pelorin.run(DV, DATA, tmp_path / "a.ms2", tmp_path / "b.ms2", quiet=True, t=0.4, e=True)
    second = pelorin.run(DV, DATA, tmp_path / "c.ms2", tmp_path / "d.ms2", quiet=True, t=0.4, e=True)
    plain = pelorin.run(DV, DATA, quiet=True)
    assert (tmp_path / "a.ms2").read_bytes() == (tmp_path / "c.ms2").read_bytes()
    assert first.counts == second.counts != plain.counts  # the settings of one run do not stay
    assert all(np.array_equal(first[k], second[k], equal_nan=first[k].dtype.kind == "f") for k in first)
