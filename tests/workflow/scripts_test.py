"""Tests of the workflow's helper scripts (workflow/scripts): run with python3 -m unittest."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "workflow", "scripts"))
from atomic_run import RunFailed, run_atomically, status_reason  # noqa: E402
from pelorin_summary import SummaryError, assigned_share, check_finder, check_run, parse_summary  # noqa: E402
from run_table import failed_table, index_page, summary_table, write_atomically, write_summary  # noqa: E402
from samples import SampleError, find_runs, read_samples  # noqa: E402
from settings import SettingError, flag_arguments, grown, option_list  # noqa: E402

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

    def test_runs_that_ended_with_status_0_but_failed(self):
        no_scans = RUN_OUTPUT.replace("2100\t80\t20", "0\t0\t0").replace("1000\t700\t300\n2000\t720\t280\n", "")
        for old, new in (("1500 scans", "0 scans"), ("580 scans", "0 scans"), ("20 scans", "0 scans"),
                         ("Unknown charge: 1500", "Unknown charge: 0"), ("580 singles", "0 singles")):
            no_scans = no_scans.replace(old, new)
        no_features = RUN_OUTPUT.replace("From range 600 to 8000: 45", "From range 600 to 8000: 0")
        cases = {
            # The message follows the progress text on its line.
            "cut data file": (RUN_OUTPUT.replace("Matching MS/MS...0", "Matching MS/MS...0ERROR: Failure indexing"
                                                 " a.mzXML: no element found at byte 1500\n"), "ERROR: Failure indexing"),
            "unreadable data file": ("ERROR: Failure reading input file a.mzML: not an mzML file\n" + RUN_OUTPUT,
                                     "ERROR: Failure reading input file a.mzML"),
            "damaged scan": (RUN_OUTPUT + "Error! Damaged scan record in a.cms2 at byte 10: cut. Reading stops.\n",
                             "Error! Damaged scan record"),
            "no MS/MS scan": (no_scans + "Warning: no MS/MS scan was read from a.ms2: it is empty.\n",
                              "Warning: no MS/MS scan was read from a.ms2"),
            "no MS/MS scan, no message": (no_scans, "no MS/MS scan was read"),
            "no feature": (no_features, "no feature left after the filters"),
        }
        for name, (text, reason) in cases.items():
            with self.subTest(name), self.assertRaises(SummaryError) as refused:
                check_run(text)
            self.assertIn(reason, str(refused.exception))
        self.assertEqual(check_run(no_features, allow_empty=True)["features"], 0)
        with self.assertRaises(SummaryError):
            check_run(no_scans, allow_empty=True)
        # A scan kept with a message is a result.
        check_run(RUN_OUTPUT.replace("Matching MS/MS...", "ERROR: Scan 7 of a.ms2: precursor charge 0 is not"
                                     " a charge; the scan is kept without it\nMatching MS/MS..."))
        with self.assertRaises(SummaryError):
            check_finder("ERROR: Failure reading input file a.mzML: not an mzML file\n")
        check_finder("Found 120 isotope distributions in 10 MS1 scans.\n")

    def test_reasons_of_a_non_zero_status(self):
        cases = [
            (1, "pelorin: cannot read DV file a.dv: No such file\n", "pelorin ended with status 1 (an input could not "
             "be read): pelorin: cannot read DV file a.dv: No such file"),
            (2, "Usage: pelorin [flags]\n", "pelorin ended with status 2 (a command-line error)"),
            (4, "", "pelorin ended with status 4 (out of memory)"),
            (3, "Matching...0ERROR: Failure reading scan 5 of a.ms2: cut\n",
             "pelorin ended with status 3: ERROR: Failure reading scan 5 of a.ms2: cut"),
            (-9, "", "pelorin was killed by signal 9"),
        ]
        for status, text, reason in cases:
            with self.subTest(status):
                self.assertEqual(status_reason("pelorin", status, text), reason)


class Settings(unittest.TestCase):
    def test_flags_as_numbers_or_text_give_the_same_arguments(self):
        cases = [
            ({}, []),
            (None, []),
            ({"t": 1, "c": 300}, ["-c", "300", "-t", "1"]),
            ({"c": "300", "t": "1"}, ["-c", "300", "-t", "1"]),  # --config gives text
            ({"p": 5.5, "e": True, "g": 2}, ["-e", "-g", "2", "-p", "5.5"]),
            ({"e": "true", "s": "3", "t": "1e-3"}, ["-e", "-s", "3", "-t", "1e-3"]),
            ({"e": False, "n": " 400 "}, ["-n", "400"]),
        ]
        for flags, arguments in cases:
            with self.subTest(flags):
                self.assertEqual(flag_arguments(flags), arguments)

    def test_bad_flags_are_refused(self):
        cases = [{"x": 1}, {"pp": 5}, {"t": "1m"}, {"t": "nan"}, {"t": True}, {"g": 1.5}, {"s": "3.0"},
                 {"e": "yes please"}, {"t": [1]}, [("t", 1)], "t=1"]
        for flags in cases:
            with self.subTest(flags), self.assertRaises(SettingError):
                flag_arguments(flags)

    def test_option_lists(self):
        self.assertEqual(option_list(["--co-isolation", 0.3], "o"), ["--co-isolation", "0.3"])
        self.assertEqual(option_list("--ppm 5", "o"), ["--ppm", "5"])
        self.assertEqual(option_list(None, "o"), [])
        with self.assertRaises(SettingError):
            option_list({"ppm": 5}, "o")

    def test_resources_grow_with_the_attempt_up_to_a_cap(self):
        memory = grown(2000, 5000)
        self.assertEqual([memory(None, attempt) for attempt in (1, 2, 3)], [2000, 4000, 5000])
        # A cap below the first attempt's need does not shrink it.
        self.assertEqual(grown(8000, 5000)(None, 2), 8000)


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
                self.assertEqual(sorted(os.listdir(os.path.dirname(self.out))), ["a.txt.failed", "a.txt.reason"])
        with open(self.stdout + ".reason") as reason:
            self.assertEqual(reason.read(), "no summary\n")
        self.run_shell('echo whole > "$1"')
        self.assertFalse(os.path.exists(self.stdout + ".failed"))
        self.assertFalse(os.path.exists(self.stdout + ".reason"))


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
        self.assertNotIn("Failed runs", page)

    def test_failed_runs_are_listed_beside_the_others(self):
        counts = parse_summary(RUN_OUTPUT)
        runs = [("a", counts), ("b", None)]
        table = summary_table(runs).splitlines()
        self.assertEqual(table[2].split("\t"), ["b"] + ["NA"] * 16)
        failed = [("b", "pelorin", "ERROR: Failure reading input file <b.mzML>")]
        self.assertEqual(failed_table(failed), "run\tstep\treason\nb\tpelorin\tERROR: Failure reading input file <b.mzML>\n")
        page = index_page(runs, {}, failed)
        self.assertIn("<p>1 runs.", page)
        self.assertIn("<tr><td>b</td><td>pelorin</td><td>ERROR: Failure reading input file &lt;b.mzML&gt;</td></tr>", page)

    def test_summary_of_a_results_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            def put(path, text):
                os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
                with open(os.path.join(folder, path), "w") as out:
                    out.write(text)
            put("done/done.pelorin.txt", RUN_OUTPUT)
            put("bad/bad.pelorin.txt.reason", "ERROR: Failure reading input file bad.mzML\n")
            put("nofind/nofind.features.txt.reason", "pelorin-features ended with status 1\n")
            outputs = {"pos": folder + "/{run}/{run}.pos.ms2", "stdout": folder + "/{run}/{run}.pelorin.txt"}
            table, page = os.path.join(folder, "summary.tsv"), os.path.join(folder, "index.html")
            failed = write_summary(table, page, ["done", "bad", "nofind", "waiting"], outputs,
                                   folder + "/{run}/{run}.features.txt")
            self.assertEqual(failed, [("bad", "pelorin", "ERROR: Failure reading input file bad.mzML"),
                                      ("nofind", "features", "pelorin-features ended with status 1"),
                                      ("waiting", "pelorin", "not run")])
            with open(table) as text:
                self.assertEqual([line.split("\t")[:2] for line in text.read().splitlines()],
                                 [["run", "scans"], ["done", "2100"], ["bad", "NA"], ["nofind", "NA"], ["waiting", "NA"]])
            with open(page) as text:
                self.assertIn('<a href="done/done.pos.ms2">pos</a>', text.read())
            self.assertTrue(os.path.exists(os.path.join(folder, "failed.tsv")))
            # Once every run is done, the list of failed runs goes.
            write_summary(table, page, ["done"], outputs, folder + "/{run}/{run}.features.txt")
            self.assertFalse(os.path.exists(os.path.join(folder, "failed.tsv")))

    def test_tables_get_the_mode_of_the_users_umask(self):
        with tempfile.TemporaryDirectory() as folder:
            for mask, mode in ((0o022, 0o644), (0o027, 0o640), (0o002, 0o664)):
                old = os.umask(mask)
                try:
                    write_atomically(os.path.join(folder, "summary.tsv"), "run\n")
                finally:
                    os.umask(old)
                with self.subTest(oct(mask)):
                    self.assertEqual(os.stat(os.path.join(folder, "summary.tsv")).st_mode & 0o777, mode)


class Profiles(unittest.TestCase):
    def test_the_snakemake_8_profile_is_the_snakemake_7_one(self):
        try:
            import yaml
        except ImportError:
            self.skipTest("PyYAML is not installed")
        profiles = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "workflow", "profiles")

        def load(name):
            with open(os.path.join(profiles, name, "config.yaml")) as text:
                return yaml.safe_load(text)
        seven, eight = load("slurm"), load("slurm-8")
        self.assertEqual(eight.pop("executor"), "cluster-generic")
        for old, new in (("cluster", "submit-cmd"), ("cluster-status", "status-cmd"), ("cluster-cancel", "cancel-cmd")):
            self.assertEqual(eight.pop("cluster-generic-" + new), seven.pop(old))
        self.assertEqual(eight, seven)
        for script in ("submit.sh", "job.sh", "status.sh"):
            with self.subTest(script):
                self.assertTrue(os.path.samefile(os.path.join(profiles, "slurm-8", script),
                                                 os.path.join(profiles, "slurm", script)))
                self.assertTrue(os.access(os.path.join(profiles, "slurm", script), os.X_OK))


if __name__ == "__main__":
    unittest.main()
