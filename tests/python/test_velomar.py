"""The velomar module: reading every format into numpy arrays, writing, converting,
damage as warnings, and readers on threads."""
import gzip
import shutil
import subprocess
import threading
import warnings

import pytest

np = pytest.importorskip("numpy")
import velomar  # noqa: E402  (built with the project: a failed import is a fault)

from conftest import EXAMPLES, FIXTURES, REAL  # noqa: E402

READABLE_ENDINGS = (".ms1", ".ms2", ".cms1", ".cms2", ".bms1", ".bms2", ".mzXML", ".mzData", ".mzML")
REAL_FILES = sorted(p.name for p in REAL.glob("*") if p.name.endswith(READABLE_ENDINGS)) if REAL.is_dir() else []


def real(name):
    path = REAL / name
    if not path.exists():
        pytest.skip("real data file %s is absent" % name)
    return path


def same_spectrum(a, b):
    assert (a.scan, a.ms_level, a.rt, a.rt_unit, a.precursor_mz) == (b.scan, b.ms_level, b.rt, b.rt_unit, b.precursor_mz)
    assert a.charges == b.charges
    assert a.activation == b.activation
    assert np.array_equal(a.mz, b.mz) and np.array_equal(a.intensity, b.intensity)


@pytest.mark.parametrize("name", REAL_FILES)
@pytest.mark.parametrize("level, ending", [(1, "ms1"), (2, "ms2")])
def test_real_file_reads_as_velomar_convert_writes_it(name, level, ending, tmp_path, convert_binary):
    """What Python reads of a file, written as text, is what velomar-convert makes of it:
    the same scans, times, charge states and peaks, byte for byte."""
    source = real(name)
    expected = tmp_path / ("convert." + ending)
    done = subprocess.run([convert_binary, str(source), str(expected)], capture_output=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", velomar.DamagedScanWarning)
        with velomar.open(source, ms_level=level) as reader:
            spectra = list(reader)
            header = reader.header
            assert len(reader) == len(spectra)
        ours = tmp_path / ("python." + ending)
        if done.returncode != 0:
            # Only a format velomar-convert does not read (mzML, before it does) may
            # differ; the module's own conversion in C++ stands in for it there.
            assert b"not a scan file of a kind read here" in done.stderr, done.stderr
            velomar.convert(source, expected)
    for s in spectra:
        assert s.ms_level == level
        assert s.mz.dtype == np.float64 and s.intensity.dtype == np.float32
        assert s.mz.shape == s.intensity.shape == (len(s),)
    assert velomar.write(ours, spectra, header=header) == len(spectra)
    assert ours.read_bytes() == expected.read_bytes()


def model_spectra(level, unit):
    rng = np.random.default_rng(level)
    spectra = []
    for k in range(3):
        n = [5, 0, 40][k]
        mz = np.sort(np.round(rng.uniform(100, 2000, n), 4))
        intensity = np.round(rng.uniform(1, 1e5, n), 1).astype(np.float32)
        precursor = 500.125 + k if level == 2 else 0.0
        # M+H of each charge state as the precursor's m/z gives it.
        charges = [(z, precursor * z - (z - 1) * 1.00727649) for z in (2, 3)] if level == 2 else []
        spectra.append(velomar.Spectrum(10 + k, mz, intensity, ms_level=level, rt=1.25 * (k + 1), rt_unit=unit,
                                        precursor_mz=precursor, charges=charges))
    return spectra


@pytest.mark.parametrize("ending", [f for f in velomar.WRITABLE_FORMATS if f in velomar.READABLE_FORMATS])
def test_round_trip_of_each_writable_format(ending, tmp_path):
    level = 1 if ending.endswith("1") else 2
    spectra = model_spectra(level, "min")
    path = tmp_path / ("run." + ending)
    assert velomar.write(path, spectra, header=["CreationDate\ttoday"]) == 3
    with velomar.open(path) as reader:
        back = list(reader)
        if ending in ("ms1", "ms2"):
            assert reader.header == ["CreationDate\ttoday"]
    assert [s.scan for s in back] == [10, 11, 12]
    for a, b in zip(spectra, back):
        # Each format keeps its own unit (mzML seconds, the others minutes).
        assert (b.ms_level, b.rt_minutes) == (level, pytest.approx(a.rt_minutes, abs=5e-5))
        assert b.precursor_mz == pytest.approx(a.precursor_mz, abs=5e-5)
        # mzML gives one selected ion per charge state, and the reader reads each.
        assert [z for z, _ in b.charges] == [z for z, _ in a.charges]
        assert np.allclose([m for _, m in b.charges], [m for _, m in a.charges], rtol=0, atol=5e-5)
        assert np.allclose(b.mz, a.mz, rtol=0, atol=5e-5)
        assert np.allclose(b.intensity, a.intensity, rtol=1e-6, atol=0.05)
    # What was read back writes the same bytes again (not mzML: its times come back
    # in seconds, and are written in the unit they come in).
    if ending == "mzML":
        return
    again = tmp_path / ("again." + ending)
    velomar.write(again, back, header=["CreationDate\ttoday"])
    assert again.read_bytes() == path.read_bytes()


def test_mgf_is_written_with_times_in_seconds(tmp_path):
    path = tmp_path / "run.mgf"
    velomar.write(path, model_spectra(2, "s"))
    text = path.read_text()
    assert text.count("BEGIN IONS") == 3 == text.count("END IONS")
    assert "RTINSECONDS=1.25" in text or "RTINSECONDS=1.2" in text


@pytest.mark.parametrize("source", [EXAMPLES / "example.ms2", FIXTURES / "xml" / "six.mzXML"], ids=lambda p: p.name)
def test_mgf_is_what_velomar_convert_writes(source, tmp_path, convert_binary):
    expected = tmp_path / "convert.mgf"
    subprocess.run([convert_binary, str(source), str(expected)], capture_output=True, check=True)
    with velomar.open(source, ms_level=2) as reader:
        velomar.write(tmp_path / "python.mgf", reader, header=reader.header)
    assert (tmp_path / "python.mgf").read_bytes() == expected.read_bytes()


def test_times_follow_the_first_spectrum_unit(tmp_path):
    seconds = velomar.Spectrum(1, [100.0], [10.0], rt=90.0, rt_unit="s")
    minutes = velomar.Spectrum(2, [100.0], [10.0], rt=2.0, rt_unit="min")
    path = tmp_path / "mixed.ms2"
    velomar.write(path, [seconds, minutes])
    back = list(velomar.open(path))
    assert [round(s.rt_minutes, 4) for s in back] == [1.5, 2.0]
    assert back[0].rt_seconds == pytest.approx(90.0, abs=0.01)


def test_edited_attributes_are_written(tmp_path):
    s = next(velomar.open(EXAMPLES / "example.ms2"))
    s.charges = [(4, 2000.5)]
    s.precursor_mz = 500.875
    s.mz = s.mz[:3] + 1.0
    s.intensity = [1.5, 2.5, 3.5]
    velomar.write(tmp_path / "edited.bms2", [s])
    back = next(velomar.open(tmp_path / "edited.bms2"))
    assert (back.charges, back.precursor_mz) == ([(4, 2000.5)], 500.875)
    assert back.mz.tolist() == s.mz.tolist() and back.intensity.tolist() == [1.5, 2.5, 3.5]


def test_convert_keeps_the_level_of_the_output(tmp_path):
    source = FIXTURES / "xml" / "six.mzXML"
    assert velomar.convert(source, tmp_path / "six.ms2") == 3
    assert velomar.convert(source, tmp_path / "six.ms1") == 3
    assert velomar.convert(source, tmp_path / "six.cms2", ms_level=1) == 3
    assert [s.scan for s in velomar.open(tmp_path / "six.ms2")] == [2, 4, 6]
    assert [s.scan for s in velomar.open(tmp_path / "six.ms1")] == [1, 3, 5]
    if "mzML" in velomar.WRITABLE_FORMATS:  # a format of every level keeps every level
        assert velomar.convert(source, tmp_path / "six.mzML") == 6
        assert [s.ms_level for s in velomar.open(tmp_path / "six.mzML")] == [1, 2, 1, 2, 1, 2]
    with pytest.raises(ValueError, match="is the input file"):
        velomar.convert(tmp_path / "six.ms2", tmp_path / "six.ms2")


def by_number_cases():
    cases = [EXAMPLES / "example.ms2", EXAMPLES / "example.cms2", FIXTURES / "xml" / "six.mzXML",
             FIXTURES / "xml" / "six-noindex.mzXML", FIXTURES / "xml" / "six.mzData"]
    if REAL.is_dir():
        cases += [REAL / "BSA1.mzML", REAL / "Ecoli_MS2_small.ms2", REAL / "BSA1.msconvert.idx64.zlib.mzXML"]
    return [c for c in cases if c.exists()]


@pytest.mark.parametrize("path", by_number_cases(), ids=lambda p: p.name)
def test_reading_by_scan_number(path):
    with velomar.open(path) as reader:
        first = next(reader)
        every = [first] + list(reader)
    with velomar.open(path) as reader:
        first_again = next(reader)
        # In reverse, and one scan twice: each is the scan of that number.
        for s in reversed(every[:: max(1, len(every) // 7)]):
            same_spectrum(reader[s.scan], s)
        same_spectrum(reader[every[-1].scan], every[-1])
        with pytest.raises(KeyError):
            reader[every[-1].scan + 100000]
        # Reading by number leaves the iteration where it was.
        assert [s.scan for s in reader] == [s.scan for s in every[1:]]
    same_spectrum(first_again, first)


def test_level_filter_applies_to_reading_by_number():
    with velomar.open(FIXTURES / "xml" / "six.mzXML", ms_level=2) as reader:
        assert reader[4].scan == 4
        with pytest.raises(KeyError):
            reader[3]
        assert [s.scan for s in reader] == [2, 4, 6]


def test_spectrum_attributes():
    with velomar.open(FIXTURES / "xml" / "six.mzXML") as reader:
        scans = {s.scan: s for s in reader}
    s = scans[2]
    assert (s.ms_level, s.rt, s.rt_unit, s.rt_minutes) == (2, 120.5, "s", pytest.approx(120.5 / 60))
    assert s.precursor_mz == 500.0 and s.activation == "HCD"
    assert [z for z, _ in s.charges] == [2]
    assert s.charges[0][1] == pytest.approx(2 * 500.0 - 1.00727649)
    assert s.mz.tolist() == [100.5, 101.5] and s.intensity.tolist() == [200.0, 201.0]
    with velomar.open(FIXTURES / "text" / "two_scans.ms2") as reader:
        t = next(reader)
    assert (t.scan, t.rt, t.rt_unit, t.rt_seconds) == (1, 1.5, "min", 90.0)
    assert t.charges == [(2, 999.49), (3, 1498.73)]
    assert t.ez_states == [(2, 999.49, pytest.approx(1.4), pytest.approx(3000.5))]
    assert (t.tic, t.bpi, t.bpm) == (pytest.approx(123456.78), 1000.25, pytest.approx(300.1234))


def test_arrays_own_their_memory_past_the_reader():
    with velomar.open(EXAMPLES / "example.ms2") as reader:
        arrays = [(s.mz, s.intensity) for s in reader]
    del reader
    expected = list(velomar.open(EXAMPLES / "example.ms2"))
    for (mz, intensity), s in zip(arrays, expected):
        assert mz.base is not None  # a view of memory the library filled, not a Python copy
        assert np.array_equal(mz, s.mz) and np.array_equal(intensity, s.intensity)


def damaged_mzxml(tmp_path):
    text = (FIXTURES / "xml" / "six-noindex.mzXML").read_text()
    good = "QskAAEOWAABCywAAQ5aAAELNAABDlwAA"  # scan 3's peaks
    assert good in text
    path = tmp_path / "damaged.mzXML"
    path.write_text(text.replace(good, "QskAAEOW!!!!ywAAQ5aAAELNAABDlwAA"))
    return path, [1, 2, 4, 5, 6]


def damaged_ms2(tmp_path):
    text = (EXAMPLES / "example.ms2").read_text().split("\n")
    peak = next(i for i, line in enumerate(text) if line[:1].isdigit())
    text[peak] = "123.4 nan"
    path = tmp_path / "damaged.ms2"
    path.write_text("\n".join(text))
    return path, [s.scan for s in velomar.open(EXAMPLES / "example.ms2")]


@pytest.mark.parametrize("make, says", [(damaged_mzxml, "Failure reading scan 3"), (damaged_ms2, "Damaged line")])
def test_damage_is_a_warning_and_the_intact_scans_come(make, says, tmp_path):
    path, intact = make(tmp_path)
    with pytest.warns(velomar.DamagedScanWarning, match=says) as caught:
        scans = [s.scan for s in velomar.open(path)]
    assert scans == intact
    assert all(str(path) in str(w.message) for w in caught)
    # As an error, the warning stops the iteration with the reader's message.
    with warnings.catch_warnings():
        warnings.simplefilter("error", velomar.DamagedScanWarning)
        with pytest.raises(velomar.DamagedScanWarning, match=says):
            list(velomar.open(path))


def test_length_is_known_once_the_end_was_read(tmp_path):
    path = tmp_path / "many.cms2"
    velomar.write(path, [velomar.Spectrum(k, [100.0 + k], [1.0]) for k in range(1, 1001)])
    with velomar.open(path) as reader:
        with pytest.raises(TypeError):
            len(reader)
        for k, s in enumerate(reader, start=1):
            assert s.scan == k
        assert len(reader) == 1000
    with velomar.open(EXAMPLES / "example.ms2") as reader:
        assert len(reader) == 12  # a few scans: the end is read with the first


def test_gzip_file_reads_as_the_plain_one(tmp_path):
    packed = tmp_path / "example.ms2.gz"
    with open(EXAMPLES / "example.ms2", "rb") as plain, gzip.open(packed, "wb") as out:
        shutil.copyfileobj(plain, out)
    for a, b in zip(velomar.open(packed), velomar.open(EXAMPLES / "example.ms2"), strict=True):
        same_spectrum(a, b)


@pytest.mark.parametrize("kind, error", [
    ("missing", FileNotFoundError),
    ("folder", IsADirectoryError),
    ("junk", ValueError),
    ("mgf", ValueError),
])
def test_unreadable_files_raise(kind, error, tmp_path):
    path = {"missing": tmp_path / "none.ms2", "folder": tmp_path, "junk": tmp_path / "junk.txt",
            "mgf": tmp_path / "run.mgf"}[kind]
    if kind in ("junk", "mgf"):
        path.write_text("BEGIN IONS\nEND IONS\n")
    with pytest.raises(error):
        velomar.open(path)
    if kind != "folder":
        with pytest.raises(error):
            velomar.convert(path, tmp_path / "out.ms2")


def test_refused_writes_and_arguments(tmp_path):
    spectra = model_spectra(2, "min")
    with pytest.raises(ValueError, match="no format written here"):
        velomar.write(tmp_path / "run.mzXML", spectra)
    with pytest.raises(OSError):
        velomar.write(tmp_path / "no" / "such" / "run.ms2", spectra)
    with pytest.raises(TypeError):
        velomar.write(tmp_path / "run.ms2", [object()])
    with pytest.raises(ValueError, match="ms_level"):
        velomar.open(EXAMPLES / "example.ms2", ms_level=4)
    with pytest.raises(ValueError, match="same length"):
        velomar.Spectrum(1, [1.0, 2.0], [1.0])
    reader = velomar.open(EXAMPLES / "example.ms2")
    reader.close()
    with pytest.raises(ValueError, match="closed"):
        next(reader)


def test_two_readers_on_two_threads_give_what_one_gives():
    path = REAL / "BSA1.mzML" if (REAL / "BSA1.mzML").exists() else FIXTURES / "xml" / "six.mzXML"
    alone = [(s.scan, s.mz.copy(), s.intensity.copy()) for s in velomar.open(path)]
    results = [None, None]

    def read(k):
        results[k] = [(s.scan, s.mz, s.intensity) for s in velomar.open(path, threads=1 + k)]

    threads = [threading.Thread(target=read, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result in results:
        assert [s for s, _, _ in result] == [s for s, _, _ in alone]
        assert all(np.array_equal(a[1], b[1]) and np.array_equal(a[2], b[2]) for a, b in zip(result, alone))


def test_one_reader_shared_by_two_threads_gives_each_scan_once(tmp_path):
    path = tmp_path / "many.bms2"
    velomar.write(path, [velomar.Spectrum(k, [100.0 + k], [1.0]) for k in range(1, 2001)])
    reader = velomar.open(path)
    taken = [[], []]

    def take(k):
        taken[k].extend(s.scan for s in reader)

    threads = [threading.Thread(target=take, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(taken[0] + taken[1]) == list(range(1, 2001))
    assert all(a < b for scans in taken for a, b in zip(scans, scans[1:]))
