#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors and runs every
# test; then builds again with AddressSanitizer and UBSan and runs every test again,
# so that a memory fault on a bad file fails the run even where the results look right.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-deps.sh
build=${BUILD_DIR:-build}
jobs=${PELORIN_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELORIN_WERROR=ON -DPELORIN_TESTS=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
bash scripts/skipped_tests.sh "$build"

# The installed package works on its own: install to a temporary prefix, build
# velomar-convert in a separate build that only does find_package(Velomar), and
# run it once.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
cmake -S tools/velomar-convert -B "$prefix/convert-build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix/usr" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$prefix/convert-build" -j"$jobs" >/dev/null
convert="$prefix/convert-build/velomar-convert"
"$convert" examples/example.ms2 "$prefix/direct.ms2" 2>/dev/null
"$convert" examples/example.ms2 "$prefix/example.cms2" 2>/dev/null
"$convert" "$prefix/example.cms2" "$prefix/through-cms2.ms2" 2>/dev/null
cmp "$prefix/direct.ms2" "$prefix/through-cms2.ms2"
echo "installed package: velomar-convert built with find_package(Velomar) and run"
# pelorin-features the same way (its finder library comes from features/), giving
# the DV file of the installed program.
cmake -S tools/pelorin-features -B "$prefix/features-build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix/usr" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$prefix/features-build" -j"$jobs" >/dev/null
ms1=tests/data/xml/six.mzXML
"$prefix/features-build/pelorin-features" --threads 2 "$ms1" "$prefix/alone.dv" >/dev/null
"$prefix/usr/bin/pelorin-features" "$ms1" "$prefix/installed.dv" >/dev/null
cmp "$prefix/alone.dv" "$prefix/installed.dv"
test -s "$prefix/alone.dv"
echo "installed package: pelorin-features built with find_package(Velomar) and run"

# The Python modules as the install put them, under Debian's python3 (the one the
# build found: the python3 first on PATH may be another); pytest's status 5 (no test
# collected) counts as skipped. Left out when pybind11 is missing.
python_dir=$(sed -n 's/^PELORIN_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
python=$(sed -n 's/^Python_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
real_data=$(sed -n 's/^PELORIN_REAL_DATA:PATH=//p' "$build/CMakeCache.txt")
if [ -n "$python_dir" ] && [ -f "$prefix/usr/$python_dir/velomar/__init__.py" ]; then
  status=0
  (cd "$prefix" && PYTHONPATH="$prefix/usr/$python_dir" "$python" -c \
    'import velomar, pelorin, sys; sys.exit(not velomar.__file__.startswith(sys.argv[1]))' "$prefix") || status=$?
  [ "$status" = 0 ] || { echo "the installed Python modules do not import"; exit 1; }
  PYTHONPATH="$prefix/usr/$python_dir" PYTHONDONTWRITEBYTECODE=1 PELORIN_REAL_DATA="$real_data" \
    PELORIN_BINARY="$build/pelorin" \
    VELOMAR_CONVERT_BINARY="$build/tools/velomar-convert/velomar-convert" \
    "$python" -m pytest -q -p no:cacheprovider tests/python || status=$?
  [ "$status" = 0 ] || [ "$status" = 5 ] || exit "$status"
  echo "installed Python modules: imported and tested with $python"
fi

# Then every test again under AddressSanitizer and UBSan, so that a memory fault on
# a bad file fails the run even where the results look right. With clang the same
# build also makes the fuzz targets, which replay their seed corpus once (a few
# seconds, not a fuzzing run). -O1 with line tables builds in a third of the time
# of -O2 -g and keeps the reports readable.
if [ "${PELORIN_SKIP_SANITIZE:-0}" != 1 ]; then
  # A folder of its own: a build-sanitize left by g++ would keep its compiler.
  sanitize="$build-asan"
  flags="-O1 -gline-tables-only"
  fuzz=OFF
  if command -v clang++ >/dev/null 2>&1 && [ "${PELORIN_SKIP_FUZZ:-0}" != 1 ]; then
    export CC=clang CXX=clang++
    fuzz=ON
  else
    flags="-O1 -g1"
  fi
  cmake -S . -B "$sanitize" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DPELORIN_WERROR=ON -DPELORIN_TESTS=ON -DPELORIN_SANITIZE=ON -DPELORIN_FUZZ="$fuzz"
  cmake --build "$sanitize" -j"$jobs"
  ctest --test-dir "$sanitize" --output-on-failure -j"$jobs"

  if [ "$fuzz" = ON ]; then
    targets=()
    for source in fuzz/*_fuzz.cpp; do
      name=$(basename "$source" _fuzz.cpp)
      if [ ! -d "fuzz/corpus/$name" ]; then
        echo "fuzz_$name has no seed corpus in fuzz/corpus/$name"
        exit 1
      fi
      mapfile -t seeds < <(find "fuzz/corpus/$name" -type f)
      "$sanitize/fuzz/fuzz_$name" "${seeds[@]}" >/dev/null 2>&1 || {
        echo "fuzz_$name fails on its corpus"
        exit 1
      }
      targets+=("fuzz_$name")
    done
    echo "fuzz targets replayed their corpus: ${targets[*]}"
  fi
fi
