#!/usr/bin/env bash
# Renders a Pelorin report in headless Chromium (Debian package `chromium`) to a
# PNG at 1280 px, so that a person can look at it; also prints it to PDF.
#   scripts/render_report.sh [report.html [out.png]]
# Without arguments it runs Pelorin on the example with --report and renders that.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
report=${1:-}
if [ -z "$report" ]; then
  [ -x "$build/pelorin" ] || { cmake -S . -B "$build" >/dev/null && cmake --build "$build" -j"$(nproc)" --target pelorin >/dev/null; }
  mkdir -p out
  "$build/pelorin" --report out/example.report.html --assignments out/example.assignments.tsv \
    examples/example.dv examples/example.ms2 out/example.pos.ms2 out/example.neg.ms2 >/dev/null
  report=out/example.report.html
fi
png=${2:-${report%.html}.png}
pdf=${png%.png}.pdf
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is not installed (apt-get install chromium)" >&2; exit 1; }
url="file://$(realpath "$report")"
height=${HEIGHT:-2600}
# --no-sandbox: Chromium refuses to run as root otherwise (CI containers).
flags=(--headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run --disable-extensions
       --user-data-dir="$(mktemp -d)")
"$browser" "${flags[@]}" --window-size=1280,"$height" --screenshot="$(realpath -m "$png")" "$url" 2>/dev/null
"$browser" "${flags[@]}" --no-pdf-header-footer --print-to-pdf="$(realpath -m "$pdf")" "$url" 2>/dev/null
echo "$png"
echo "$pdf"
