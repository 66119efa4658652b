"""Tests of the workflow's helper scripts (workflow/scripts): run with python3 -m unittest."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "workflow", "scripts"))
from atomic_run import RunFailed, run_atomically  # noqa: E402
from pelorin_summary import SummaryError, assigned_share, check_run, parse_summary  # noqa: E402
from run_table import index_page, summary_table  # noqa: E402
from samples import SampleError, find_runs, read_samples  # noqa: E402

# A whole standard output of Pelorin: 2100 scans in three blocks, progress with backspaces.
RUN_OUTPUT = """Pelorin, v1.26, Dec 31, 2009
Persistent PIDs: 50
After removing contaminants: 48
From range 600 to 8000: 45
Sorting Dorvane results...Done!
Building lookup table...Done!
Matching MS/MS...0\b1\b\b10\b\b100Done!
1500 scans had no visible parental distribution.
580 scans had a single parental distribution.
20 scans had multiple possible parental distributions.

Scan:\tNeg\tPos
1000\t700\t300
2000\t720\t280
2100\t80\t20

Unknown charge: 1500
+1: 10
+2: 400
+3: 180
+4: 30
+5: 0
+6: 0
+7: 0
+8: 0
+9: 1
580 singles and 41 doubles total.
"""


class ParseSummary(unittest.TestCase):
    def test_counts_of_a_whole_run(self):
        counts = parse_summary(RUN_OUTPUT)
        self.assertEqual((counts["scans"], counts["neg"], counts["pos"]), (2100, 1500, 600))
        self.assertEqual((counts["features"], counts["single"], counts["multiple"]), (45, 580, 20))
        self.assertEqual([counts["charge_%d" % z] for z in range(1, 10)], [10, 400, 180, 30, 0, 0, 0, 0, 1])
        self.assertEqual(assigned_share(counts), "0.2857")

    def test_run_without_scans(self):
        empty = RUN_OUTPUT.split("1500 scans")[0] + (
            "0 scans had no visible parental distribution.\n0 scans had a single parental distribution.\n"
            "0 scans had multiple possible parental distributions.\n\nScan:\tNeg\tPos\n0\t0\t0\n\n"
            "Unknown charge: 0\n" + "".join("+%d: 0\n" % z for z in range(1, 10))
            + "0 singles and 0 doubles total.\n")
        counts = parse_summary(empty)
        self.assertEqual((counts["scans"], counts["pos"]), (0, 0))
        self.assertEqual(assigned_share(counts), "NA")

    def test_refuses_what_is_not_a_whole_summary(self):
        cases = {
            "usage text": "Pelorin, v1.26\nUsage: pelorin [flags] <DV file> <Data file> <Pos file> <Neg file>\n",
            "cut before the charges": RUN_OUTPUT.split("Unknown charge")[0],
            "cut inside the blocks": RUN_OUTPUT.split("2100\t80")[0],
            "a block line lost": RUN_OUTPUT.replace("2000\t720\t280\n", ""),
            "Pos count off": RUN_OUTPUT.replace("580 scans had", "581 scans had"),
            "no block line": RUN_OUTPUT.replace("1000\t700\t300\n2000\t720\t280\n2100\t80\t20\n", ""),
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(SummaryError):
                parse_summary(text)

    def test_unreadable_features_file_is_a_failed_run(self):
        unread = RUN_OUTPUT.replace("Persistent PIDs: 50", "Problem reading file.\nPersistent PIDs: 0")
        unusable = RUN_OUTPUT.replace("Persistent PIDs: 50", "No usable feature in run.tsv.gz.\nPersistent PIDs: 0")
        for text in (unread, unusable):
            with self.assertRaises(SummaryError):
                check_run(text)
        check_run(RUN_OUTPUT)


class Samples(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def sheet(self, text, name="samples.tsv"):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def test_names_are_taken_from_the_sheet_folder(self):
        sheet = self.sheet("# comment\nrun\tdata\tfeatures\na\tdata/a.ms2\ta.dv\n\nb\t/abs/b.mzXML\t\n")
        runs = read_samples(sheet)
        self.assertEqual([(r.name, r.data, r.features) for r in runs],
                         [("a", os.path.join(self.folder.name, "data/a.ms2"), os.path.join(self.folder.name, "a.dv")),
                          ("b", "/abs/b.mzXML", None)])
        self.assertEqual(read_samples(self.sheet("run\tdata\nc\tc.ms2\n"))[0].features, None)
        # As a spreadsheet saves it: byte-order mark and CRLF line ends.
        saved = read_samples(self.sheet("\ufeffRun\tData\r\nc\tc.ms2\r\n"))[0]
        self.assertEqual((saved.name, saved.data), ("c", os.path.join(self.folder.name, "c.ms2")))

    def test_bad_sheets_are_refused_with_the_line(self):
        cases = {
            "no header": "a\ta.ms2\n",
            "unsafe name": "run\tdata\n../up\ta.ms2\n",
            "name with a blank": "run\tdata\nrun 1\ta.ms2\n",
            "twice the same run": "run\tdata\na\ta.ms2\na\tb.ms2\n",
            "no data file": "run\tdata\na\t\n",
            "a column too many": "run\tdata\na\ta.ms2\tx.dv\n",
            "no runs": "run\tdata\tfeatures\n",
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(SampleError):
                read_samples(self.sheet(text))
        with self.assertRaises(SampleError):
            read_samples(os.path.join(self.folder.name, "missing.tsv"))

    def test_pattern_finds_runs_and_their_features(self):
        for name in ("r1.ms2", "r2.ms2", "r1.dv", "other.txt"):
            open(os.path.join(self.folder.name, name), "w").close()
        runs = find_runs(os.path.join(self.folder.name, "{run}.ms2"), os.path.join(self.folder.name, "{run}.dv"))
        self.assertEqual([(r.name, r.features is not None) for r in runs], [("r1", True), ("r2", False)])
        for pattern in (os.path.join(self.folder.name, "*.ms2"), os.path.join(self.folder.name, "{run}.mzXML")):
            with self.subTest(pattern), self.assertRaises(SampleError):
                find_runs(pattern)


class AtomicRun(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.out = os.path.join(self.folder.name, "run", "a.pos.ms2")
        self.stdout = os.path.join(self.folder.name, "run", "a.txt")

    def run_shell(self, script, check=None):
        run_atomically(lambda t: ["sh", "-c", script, "sh", t[self.out]], [self.out], self.stdout, check)

    def test_outputs_appear_only_after_success(self):
        self.run_shell('echo whole > "$1"; echo done')
        with open(self.out) as out, open(self.stdout) as stdout:
            self.assertEqual((out.read(), stdout.read()), ("whole\n", "done\n"))
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.out))), ["a.pos.ms2", "a.txt"])

    def test_failures_leave_no_output_and_keep_the_log(self):
        def refuse(text):
            raise ValueError("no summary")
        cases = {
            "status": ('echo half > "$1"; echo oops; exit 3', None),
            "output missing": ("echo nothing written", None),
            "status 0 but a bad log": ('echo half > "$1"; echo usage', refuse),
        }
        for name, (script, check) in cases.items():
            with self.subTest(name):
                self.run_shell('echo old > "$1"; echo ok')  # a finished earlier run is replaced, not kept
                with self.assertRaises(RunFailed):
                    self.run_shell(script, check)
                self.assertEqual(sorted(os.listdir(os.path.dirname(self.out))), ["a.txt.failed"])
        self.run_shell('echo whole > "$1"')
        self.assertFalse(os.path.exists(self.stdout + ".failed"))


class Tables(unittest.TestCase):
    def test_table_and_page(self):
        counts = parse_summary(RUN_OUTPUT)
        table = summary_table([("a", counts), ("b<&>", dict(counts, scans=0, pos=0, neg=0))]).splitlines()
        self.assertEqual(len(table), 3)
        self.assertEqual(table[0].split("\t")[:4], ["run", "scans", "pos", "neg"])
        self.assertEqual(table[1].split("\t"), ["a", "2100", "600", "1500", "45", "580", "20",
                                                "10", "400", "180", "30", "0", "0", "0", "0", "1", "0.2857"])
        self.assertEqual(table[2].split("\t")[-1], "NA")
        page = index_page([("a", counts), ("b<&>", dict(counts, scans=0, pos=0))],
                          {"a": [("report", "a/a.report.html")]})
        self.assertIn('<a href="a/a.report.html">report</a>', page)
        self.assertIn("28.6%", page)
        self.assertIn("b&lt;&amp;&gt;", page)


if __name__ == "__main__":
    unittest.main()
