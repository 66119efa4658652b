/*
 * Turns a finished run into one HTML page with its styles and SVG charts inside. runReport builds
 * a ReportPage, whose constructor counts the record once, and html() joins the sections in page
 * order. Tables and charts read the record, the store of persistent features and the options;
 * ppmTolerance, rtTolerance and bMatchPrecursorOnly come from outside the class and must still
 * hold the run's values. The histograms follow one pattern: gather values, find their range, fill
 * bins, set the axes, then draw bars and legend. Without values they show axes and a note.
 */
#include "record/RunReport.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "cli/OutputFormat.h"
#include "FormatTable.h"
#include "match/Matcher.h"
#include "record/SvgChart.h"

namespace {

// Beyond these, the map shows every k-th mark so that the page stays small.
constexpr size_t kMapFeatures = 20000;
constexpr size_t kMapPrecursors = 20000;
constexpr int kSmallWidth = 580, kSmallHeight = 330;

// The class names here are the ones the charts pass as strings ("pos", "inst", "s0", "dense"), so
// a rename has to be made in both places. The text holds no < or &, which lets html() insert it
// unescaped.
const char* const kStyle =
    "body{margin:0;background:#f5f6f8;color:#1c2430;"
    "font:14px/1.45 system-ui,-apple-system,'Segoe UI',Roboto,'DejaVu Sans',Arial,sans-serif}"
    "main{max-width:1200px;margin:0 auto;padding:24px 32px 40px}"
    "h1{font-size:24px;margin:0 0 2px}"
    ".sub{color:#586273;margin:0 0 18px}"
    "h2{font-size:17px;margin:26px 0 10px;padding-bottom:4px;border-bottom:1px solid #d8dce2}"
    ".cards{display:grid;grid-template-columns:repeat(6,1fr);gap:12px}"
    ".card{background:#fff;border:1px solid #dce0e5;border-radius:6px;padding:10px 14px}"
    ".card .n{font-size:26px;font-weight:600;font-variant-numeric:tabular-nums}"
    ".card .l{color:#586273;font-size:12.5px}"
    ".cols{display:grid;grid-template-columns:1fr 1fr;gap:20px;align-items:start}"
    "table{border-collapse:collapse;background:#fff;width:100%;border:1px solid #dce0e5}"
    "th,td{text-align:left;padding:4px 10px;border-bottom:1px solid #eceef1;vertical-align:top}"
    "th{background:#f0f2f5;font-weight:600}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    ".file{font-family:ui-monospace,'DejaVu Sans Mono',monospace;font-size:12.5px;word-break:break-all}"
    ".dim{color:#586273}"
    "pre{background:#fff;border:1px solid #dce0e5;border-radius:6px;padding:10px 14px;margin:0;"
    "font-size:12.5px;line-height:1.35;tab-size:8}"
    "#summary{max-height:34em;overflow:auto}"
    ".charts{display:grid;grid-template-columns:1fr 1fr;gap:16px}"
    "figure{margin:0;background:#fff;border:1px solid #dce0e5;border-radius:6px;padding:6px 8px}"
    "figure.wide{grid-column:1/-1}"
    "figcaption{color:#586273;font-size:12.5px;padding:2px 6px 4px}"
    "svg{display:block;width:100%;height:auto}"
    ".ct{font-size:14px;font-weight:600;fill:#1c2430}"
    ".tl,.ml,.vl{font-size:11px;fill:#4a5361}"
    ".al,.lg{font-size:12px;fill:#1c2430}"
    ".grid{stroke:#eceef1}.axis,.tick{stroke:#8a93a0}"
    ".pos{fill:#0072b2}.neg{fill:#e69f00}.inst{fill:#a3abb5}.resid{fill:#56b4e9}"
    ".s0{fill:#009e73}.s1{fill:#0072b2}.s2{fill:#cc79a7}.s3{fill:#d55e00}.sp{fill:#e69f00}.feat{fill:#b9c0c9}"
    ".mark{stroke:#1c2430;stroke-width:1;stroke-dasharray:4 3}"
    ".fl{stroke:#a9b1bb;stroke-width:2;fill:none}"
    ".dp,.dn{stroke-width:5;stroke-linecap:round;fill:none}.dp{stroke:#0072b2}.dn{stroke:#e69f00}"
    ".dense{stroke-width:2.6;stroke-opacity:.75}.fl.dense{stroke-width:1.4}"
    "@media (max-width:980px){.cols,.charts{grid-template-columns:1fr}.cards{grid-template-columns:repeat(2,1fr)}}"
    "@media print{body{background:#fff;font-size:11px}main{max-width:none;padding:0}"
    ".charts{grid-template-columns:1fr}figure,table,.cards{break-inside:avoid}h2{break-after:avoid}"
    "#summary{max-height:none;overflow:visible}}";

std::string formatName(MSFileFormat format) { return formatRow(format).name; }

// A setting as the count lines of a run print numbers (C++ stream defaults).
std::string streamed(double value) {
  // The default is six significant digits without trailing zeros: 10.0 gives 10, 0.5 gives 0.5 and
  // 1234567.0 gives 1.23457e+06.
  std::ostringstream s;
  s << value;
  return s.str();
}

// The text goes in as it is, so that a caller may pass markup. Text that can hold < or &, such as
// a file name, has to go through xmlText first, as fileCell does.
std::string cell(const std::string& text, const char* cssClass = nullptr) {
  return cssClass ? "<td class=\"" + std::string(cssClass) + "\">" + text + "</td>" : "<td>" + text + "</td>";
}

std::string row(const std::string& head, const std::string& cells) { return "<tr><th>" + head + "</th>" + cells + "</tr>"; }

std::string fileCell(const char* name) { return cell(xmlText(name ? name : ""), "file"); }

// The three count lines of the persistence phase, from the store it left: the
// rejects are the contaminants (too long an elution) and then those outside the mass range.
struct PersistenceCounts {
  size_t persistent, afterContaminants, inRange;
};

// Works backwards from what the store holds at the end. With 70 features kept and 30 rejects, 10
// of them eluting longer than getCONTAM(), the three numbers are 100, 90 and 70. A reject that is
// both too long and out of the mass range counts as a contaminant.
PersistenceCounts persistenceCounts(cPersistPep& store) {
  const std::vector<realPep>& rejects = store.getRejects();
  size_t contaminants = 0;
  for (const realPep& p : rejects)
    if (static_cast<double>(p.lastRTime - p.firstRTime) > store.getCONTAM()) contaminants++;
  const size_t inRange = static_cast<size_t>(store.size());
  const size_t persistent = inRange + rejects.size();
  return {persistent, persistent - contaminants, inRange};
}

// Starts inverted, so empty() holds until the first finite value arrives. NaN and infinities are
// skipped because one of them would spoil the axis. A single value gives lo equal to hi, which is
// not empty but has no width.
struct Range {
  double lo = INFINITY, hi = -INFINITY;
  void add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
};

// Counts of values in equal bins over [lo, hi]; the last bin holds hi.
size_t binOf(double v, double lo, double hi, size_t bins) {
  // With 40 bins over 0 to 10, the value 5 falls in bin 20, and 10 would give 40, which is brought
  // back to 39. Values below lo land in bin 0. Both limits are tested before the cast, since
  // converting a NaN or an out-of-range double to an integer is undefined.
  const double f = (v - lo) / (hi - lo) * static_cast<double>(bins);
  if (!(f > 0)) return 0;  // NaN too
  return f >= static_cast<double>(bins) ? bins - 1 : static_cast<size_t>(f);
}

// A chart with its axes and a note in place of marks.
std::string emptyChart(SvgChart& chart, double xLo, double xHi, const std::string& xLabel, const std::string& yLabel,
                       const std::string& note) {
  chart.setX(xLo, xHi, xLabel);
  chart.setY(0, 1, yLabel);
  chart.note(note);
  return chart.svg();
}

// Holds references to the run's data, so an object must not outlive them; runReport uses it as a
// temporary and keeps just the returned string. The methods that build sections are const and do
// not depend on one another, so a section can be moved or dropped in html() alone.
class ReportPage {
 public:
  ReportPage(const RunFiles& f, const RunOptions& o, cPersistPep& s, const RunRecord& r)
      : files(f), options(o), store(s), record(r), counts(countRecord(r)) {
    // This chooses the wording only. The charts plot retention times in the data file's own unit
    // without converting them, so the label has to follow the format.
    const bool seconds = givesSeconds(record.getDataFormat());
    timeUnit = seconds ? "s" : "min";
    timeWord = seconds ? "seconds" : "minutes";
  }

  std::string html() {
    // The page declares the XHTML namespace and closes its empty tags, so markup added here should
    // stay well-formed XML as well as HTML.
    std::string page = "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head>"
                       "<meta charset=\"utf-8\"/>"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"
                       "<title>Pelorin report: " + xmlText(files.dataFile) + "</title><style>" + kStyle +
                       "</style></head>\n<body><main>\n";
    page += "<h1>Pelorin run report</h1><p class=\"sub\"><span class=\"file\">" + xmlText(files.dataFile) +
            "</span> &#183; pelorin 1.26 &#183; <span id=\"started\">" + xmlText(startedText()) + "</span></p>\n";
    page += runSection() + summarySection() + chargeSection() + chartsSection();
    page += "</main></body></html>\n";
    return page;
  }

 private:
  std::string startedText() const {
    const std::time_t when = record.getStartTime();
    // A start time of 0, the record's default, leaves the text empty instead of showing 1970. The
    // time is given in UTC, so the text does not depend on the machine's time zone: 86400 would
    // read 1970-01-02 00:00:00 UTC.
    std::tm utc{};
    char text[64] = "";
    if (when > 0 && gmtime_r(&when, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
  }

  std::string chargeSection() const {
    return "<h2>Charges and the Neg file</h2><div class=\"cols\">" + chargeTable() + negTable() + "</div>\n";
  }

  std::string runSection() const {
    std::string inputs = "<table><tr><th colspan=\"2\">Run</th></tr>";
    inputs += row("Run name", cell(xmlText(record.getRunName()), "file"));
    inputs += row("Started", "<td class=\"file\" id=\"run-started\">" + xmlText(startedText()) + "</td>");
    inputs += row("Version", cell("pelorin 1.26"));
    inputs += row("Command line", "<td class=\"file\" id=\"run-command\">" + xmlText(record.getCommandLine()) + "</td>");
    inputs += "<tr><th colspan=\"2\">Files</th></tr>";
    inputs += row("Features", fileCell(files.dvFile));
    // A row with an empty head continues the row above it, here with where the features came from.
    inputs += row("", cell(options.featureSource, "dim"));
    inputs += row("Data file", fileCell(files.dataFile));
    inputs += row("", cell(formatName(record.getDataFormat()) + ", retention times in " + timeWord, "dim"));
    inputs += row("Pos file", fileCell(files.posFile));
    // The formats of the two outputs are worked out from their file names, while the data file's
    // format was stored in the record.
    inputs += row("", cell(formatName(getFileFormat(files.posFile)) + ": matched scans with their features' charges", "dim"));
    inputs += row("Neg file", fileCell(files.negFile));
    inputs += row("", cell(formatName(getFileFormat(files.negFile)) + ": the other scans as they came", "dim"));
    inputs += row("Assignments", options.assignmentsFile.empty() ? cell("not written", "dim")
                                                                 : fileCell(options.assignmentsFile.c_str()));
    inputs += "</table>";

    std::string settings = "<table><tr><th>Flag</th><th>Setting</th><th>Value</th></tr>";
    // Flag and description go in unescaped, as does the value through cell(), so the calls below
    // pass literals and streamed numbers. Text from the user would need xmlText.
    const auto setting = [&settings](const char* flag, const char* what, const std::string& value) {
      settings += "<tr><td>" + std::string(flag) + "</td><td>" + what + "</td>" + cell(value, "num") + "</tr>";
    };
    setting("-p", "exact-search tolerance", streamed(ppmTolerance) + " ppm");
    // Given in minutes; a run in seconds compares 60 times the value.
    const std::string inSeconds = timeUnit == "s" ? " (" + streamed(rtTolerance) + " s)" : "";
    setting("-t", "retention-time tolerance", streamed(options.rtToleranceMinutes) + " min" + inSeconds);
    setting("-e", "exact mode (no wide windows)", bMatchPrecursorOnly ? "on" : "off");
    setting("-r", "persistence tolerance", streamed(store.getPPM()) + " ppm");
    setting("-s", "sightings a feature needs", streamed(store.getPERSIST()));
    setting("-g", "gap allowed", streamed(store.getGAP()) + " scans");
    // As with -t, the minutes are the option's value, and the bracket shows the limit the store
    // holds, in the unit of the data file's times.
    setting("-c", "longest elution (contaminants)",
            streamed(options.contamMinutes) + " min" + (timeUnit == "s" ? " (" + streamed(store.getCONTAM()) + " s)" : ""));
    setting("-n, -m", "mass range", streamed(store.getMINMASS()) + " to " + streamed(store.getMAXMASS()) + " Da");
    setting("--hires", "isotope-aware matching", options.hires ? "on" : "off");
    setting("--threads", "threads", options.threads > 0 ? streamed(options.threads) : "the CPUs this process may use");
    setting("--co-isolation", "features from the isolation window",
            options.coIsolation > 0 ? "at least " + streamed(options.coIsolation) + " of the match" : "off");
    settings += "</table>";
    return "<h2>Run</h2><div class=\"cols\">" + inputs + settings + "</div>\n";
  }

  std::string summarySection() const {
    // Counts features, not scans: a scan with three features adds three, so this card can exceed
    // the number of matched scans.
    size_t assigned = 0;
    for (size_t i = 0; i < record.size(); i++) assigned += record.featureCount(i);
    const auto card = [](const char* id, const std::string& number, const char* label) {
      return "<div class=\"card\"><div class=\"n\" id=\"" + std::string(id) + "\">" + number + "</div><div class=\"l\">" +
             label + "</div></div>";
    };
    std::string s = "<h2>Summary</h2><div class=\"cards\">";
    s += card("count-scans", std::to_string(record.size()), "MS/MS scans read");
    s += card("count-pos", std::to_string(counts.singleMatch + counts.multiMatch), "matched scans (Pos file)");
    s += card("count-neg", std::to_string(counts.noMatch), "unmatched scans (Neg file)");
    s += card("count-assigned", std::to_string(assigned), "features assigned to scans");
    s += card("count-features", std::to_string(store.size()), "persistent features searched");
    const int pos = counts.singleMatch + counts.multiMatch;
    // Without scans the share would be 0 / 0, so a dash is shown. Otherwise it is by scan, not by
    // feature: 45 matched of 60 read gives 75%, however many features the 45 carry.
    s += card("share-assigned", record.size() > 0 ? fixed(100.0 * pos / static_cast<double>(record.size()), 1) + "%" : "-",
              "of the scans assigned a feature");
    s += "</div>\n";

    // The printed lines are rebuilt from the store and the counts, not captured while the run
    // printed them, so a change to the run's wording has to be repeated here or in summaryText.
    const PersistenceCounts p = persistenceCounts(store);
    std::string printed = "Persistent PIDs: " + std::to_string(p.persistent) +
                          "\nAfter removing contaminants: " + std::to_string(p.afterContaminants) + "\nFrom range " +
                          streamed(store.getMINMASS()) + " to " + streamed(store.getMAXMASS()) + ": " +
                          std::to_string(p.inRange) + "\n";
    s += "<h2>As printed on standard output</h2><div class=\"cols\"><pre id=\"persistence\">" + xmlText(printed) +
         "</pre><pre id=\"summary\">" + xmlText(summaryText(counts)) + "</pre></div>\n";
    return s;
  }

  std::string chartsSection() const {
    std::string s = "<h2>What the run found</h2><div class=\"charts\">";
    s += figure(chargeChart(),
                "Grey: the charge states the data file gave the MS/MS scans (a scan given +2 and +3 counts "
                "twice; unknown: scans given none). Blue: the charges of the assigned features, the numbers of the "
                "summary (unknown: the unmatched scans).",
                false);
    s += figure(timeChart(), "MS/MS scans per retention-time bin, matched (Pos) and unmatched (Neg), stacked.", false);
    s += figure(shiftChart(),
                "Assigned monoisotopic m/z minus the instrument's precursor m/z. Colours and dashed lines (at each "
                "group's median) mark the isotope steps, round(shift \u00d7 z / 1.00335): a bar away from 0 is a "
                "precursor the instrument took on a heavier isotope peak, which the assignment corrects.",
                false);
    s += figure(featureErrorChart(),
                "The instrument's precursor m/z against the nearest isotope peak of the feature assigned to it, "
                "in ppm of that peak (the table's feature_error_ppm): the mass accuracy of the run.",
                false);
    s += figure(mapChart(),
                "Persistent features as lines over their elution at their monoisotopic m/z, and the MS/MS "
                "precursors at their retention time and instrument m/z.",
                true);
    s += "</div>\n";
    return s;
  }

  static std::string figure(const std::string& svg, const std::string& caption, bool wide) {
    // The caption is plain text and gets escaped here; the svg is finished markup and must go in
    // untouched.
    return std::string(wide ? "<figure class=\"wide\">" : "<figure>") + svg + "<figcaption>" + xmlText(caption) +
           "</figcaption></figure>\n";
  }

  std::string chargeChart() const {
    // Slots: unknown, +1 to +9, other.
    constexpr size_t kSlots = 11;
    std::vector<double> instrument(kSlots, 0), assigned(kSlots, 0);
    for (size_t i = 0; i < record.size(); i++) {
      // A scan without charge states still adds one to "unknown", while a scan with two adds one
      // to each of its slots. The grey bars can therefore sum to more than the number of scans.
      if (record.chargeCount(i) == 0) instrument[0]++;
      for (size_t k = 0; k < record.chargeCount(i); k++) {
        const int z = record.charge(i, k);
        // Charge 0 shares slot 0 with the scans given none. A charge of 12 or -1 goes to slot 10,
        // "other", and cannot index outside the vector.
        instrument[z >= 0 && z <= 9 ? static_cast<size_t>(z) : kSlots - 1]++;
      }
      // This loop fills the "other" slot alone, because countRecord leaves out charges outside 0
      // to 9. Slots 0 to 9 are taken from its counts below, so no feature is counted twice.
      for (size_t k = 0; k < record.featureCount(i); k++) {
        const int z = record.feature(i, k).charge;
        if (z < 0 || z > 9) assigned[kSlots - 1]++;
      }
    }
    // Assigning instead of adding is right because the loop above left these slots at zero.
    // kChargeSlots (10) must stay below kSlots (11), or "other" would be overwritten.
    for (int z = 0; z < RecordedCounts::kChargeSlots; z++) assigned[static_cast<size_t>(z)] = counts.chargeCounts[z];
    std::vector<std::string> names = {"unknown"};
    for (int z = 1; z <= 9; z++) names.push_back("+" + std::to_string(z));
    names.push_back("other");
    // Starting at 1 keeps the height of the y axis above zero when no charge was counted.
    double top = 1;
    for (size_t i = 0; i < kSlots; i++) top = std::max({top, instrument[i], assigned[i]});
    SvgChart chart(kSmallWidth, kSmallHeight, "Charge states: instrument and assigned");
    chart.setXCategories(names, "charge");
    // The extra 12% leaves room for the number above the tallest bar: a top of 100 asks for an
    // axis up to 112.
    chart.setY(0, top * 1.12, "charge states / features");
    for (size_t i = 0; i < kSlots; i++) {
      const double slot = static_cast<double>(i);
      // A category spans one unit on the x axis, and its two bars meet in the middle: in slot 2
      // the grey one runs from 2.12 to 2.5 with its number centred at 2.31, the blue one from 2.5
      // to 2.88. A count of zero draws neither bar nor number.
      const auto bars = [&](double from, double to, double value, const char* css, const char* who) {
        if (value <= 0) return;
        const std::string n = fixed(value, 0);
        chart.bar(slot + from, slot + to, 0, value, css, names[i] + " " + who + ": " + n);
        chart.label(slot + (from + to) / 2, value, n);
      };
      bars(0.12, 0.5, instrument[i], "inst", "instrument");
      bars(0.5, 0.88, assigned[i], "pos", "assigned");
    }
    chart.legend("instrument (data file)", "inst");
    chart.legend("assigned (features)", "pos");
    return chart.svg();
  }

  std::string timeChart() const {
    SvgChart chart(kSmallWidth, kSmallHeight, "Matched and unmatched MS/MS scans along the run");
    Range rt;
    for (size_t i = 0; i < record.size(); i++) rt.add(record.scan(i).rTime);
    if (rt.empty()) return emptyChart(chart, 0, 1, "retention time (" + timeUnit + ")", "MS/MS scans", "No MS/MS scans were read.");
    double lo = rt.lo, hi = rt.hi;
    // Called before the binning, so that the bins, the bar edges and the axis all work from the
    // same lo and hi.
    niceTicks(lo, hi, 8);
    const size_t bins = 40;
    std::vector<double> pos(bins, 0), neg(bins, 0);
    for (size_t i = 0; i < record.size(); i++) {
      const RecordedScan& s = record.scan(i);
      // The range skipped such a time too. Without this test binOf would put a NaN into the first
      // bin and show a scan where there was none.
      if (!std::isfinite(s.rTime)) continue;
      (s.pos ? pos : neg)[binOf(s.rTime, lo, hi, bins)]++;
    }
    double top = 1;
    // The two counts are stacked, so the axis has to fit their sum in a bin, not the larger of
    // them.
    for (size_t b = 0; b < bins; b++) top = std::max(top, pos[b] + neg[b]);
    chart.setX(lo, hi, "retention time (" + timeUnit + ")");
    chart.setY(0, top * 1.15, "MS/MS scans per bin");
    const double width = (hi - lo) / bins;
    for (size_t b = 0; b < bins; b++) {
      // The bar stops at 92% of its bin to leave a gap to the next, while the tooltip names the
      // full bin. Over 0 to 80 minutes a bin is 2 minutes wide, and bin 10 is drawn from 20 to
      // 21.84 but labelled 20 to 22.
      const double x0 = lo + width * static_cast<double>(b), x1 = x0 + width * 0.92;
      const std::string when = fixed(x0, 2) + "-" + fixed(x0 + width, 2) + " " + timeUnit;
      if (pos[b] > 0) chart.bar(x0, x1, 0, pos[b], "pos", when + ": " + fixed(pos[b], 0) + " matched");
      if (neg[b] > 0) chart.bar(x0, x1, pos[b], pos[b] + neg[b], "neg", when + ": " + fixed(neg[b], 0) + " unmatched");
    }
    // The legend takes its numbers from the whole record, so a scan without a finite time is
    // counted here though no bar shows it.
    chart.legend("matched (" + std::to_string(counts.singleMatch + counts.multiMatch) + ")", "pos");
    chart.legend("unmatched (" + std::to_string(counts.noMatch) + ")", "neg");
    return chart.svg();
  }

  struct Shift {
    double ppm;
    double residualPpm;
    long long steps;
  };

  // Gives one entry per assigned feature, not per scan, so a scan with two features appears twice.
  // Pairs that precursorShift cannot judge, such as a scan whose precursor m/z is 0, are left out,
  // and an empty result makes the chart show its note.
  std::vector<Shift> shifts() const {
    std::vector<Shift> out;
    for (size_t i = 0; i < record.size(); i++) {
      const double mz = record.scan(i).precursorMZ;
      for (size_t k = 0; k < record.featureCount(i); k++) {
        const AssignedFeature& f = record.feature(i, k);
        const PrecursorShift s = precursorShift(mz, f);
        if (!s.known) continue;
        const double stepPpm = static_cast<double>(s.isotopeSteps) * kIsotopeStep / f.charge / mz * 1e6;
        out.push_back({s.ppm, s.ppm - stepPpm, s.isotopeSteps});
      }
    }
    return out;
  }

  // Isotope-step groups: 0, -1, -2, -3 or fewer, +1 or more.
  static size_t stepGroup(long long steps) {
    if (steps == 0) return 0;
    if (steps == -1) return 1;
    if (steps == -2) return 2;
    if (steps < -2) return 3;
    return 4;
  }

  std::string shiftChart() const {
    SvgChart chart(kSmallWidth, kSmallHeight, "Precursor shift");
    const std::string xLabel = "assigned minus instrument m/z (ppm)";
    const std::vector<Shift> all = shifts();
    if (all.empty()) return emptyChart(chart, -10, 10, xLabel, "assigned features", "No features were assigned.");
    Range r;
    for (const Shift& s : all) r.add(s.ppm);
    // A margin on both sides, so that the bars at the ends stay clear of the frame.
    const double margin = std::max(10.0, (r.hi - r.lo) * 0.04);
    // Shifts from -1000 to 0 ppm get a margin of 40 and so a range of -1040 to 40. When the shifts
    // are all equal, the minimum margin of 10 still leaves 20 ppm, so the bins have a width.
    double lo = r.lo - margin, hi = r.hi + margin;
    niceTicks(lo, hi, 8);
    const size_t bins = 60;
    constexpr size_t kGroups = 5;
    // Both arrays are indexed by the result of stepGroup, so their order must match its cases: -3
    // steps or fewer return 3 and get "s3" and "-3 or less". A new group needs an entry in both, a
    // larger kGroups and a colour in kStyle.
    const char* const css[kGroups] = {"s0", "s1", "s2", "s3", "sp"};
    const char* const names[kGroups] = {"0 steps", "-1", "-2", "-3 or less", "+1 or more"};
    std::vector<std::vector<double>> bars(kGroups, std::vector<double>(bins, 0));
    std::vector<std::vector<double>> members(kGroups);
    for (const Shift& s : all) {
      const size_t g = stepGroup(s.steps);
      bars[g][binOf(s.ppm, lo, hi, bins)]++;
      members[g].push_back(s.ppm);
    }
    double top = 1;
    for (size_t b = 0; b < bins; b++) {
      double sum = 0;
      for (size_t g = 0; g < kGroups; g++) sum += bars[g][b];
      top = std::max(top, sum);
    }
    chart.setX(lo, hi, xLabel);
    chart.setY(0, top * 1.2, "assigned features per bin");
    const double width = (hi - lo) / bins;
    for (size_t b = 0; b < bins; b++) {
      const double x0 = lo + width * static_cast<double>(b);
      // base climbs by the height of each group drawn: with 5 features at 0 steps and 3 at -1, the
      // bars run from 0 to 5 and from 5 to 8. Skipped groups leave it unchanged.
      double base = 0;
      for (size_t g = 0; g < kGroups; g++) {
        if (bars[g][b] <= 0) continue;
        chart.bar(x0, x0 + width * 0.92, base, base + bars[g][b], css[g],
                  fixed(x0, 0) + " to " + fixed(x0 + width, 0) + " ppm, " + names[g] + ": " + fixed(bars[g][b], 0));
        base += bars[g][b];
      }
    }
    for (size_t g = 0; g < kGroups; g++) {
      if (members[g].empty()) continue;
      std::vector<double>& m = members[g];
      // nth_element puts the middle value in place without a full sort. For an even count it is
      // the upper of the two middle values: of four members, the third smallest. The members are
      // reordered, which does no harm since just their number is used afterwards.
      std::nth_element(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(m.size() / 2), m.end());
      const double median = m[m.size() / 2];
      // The marker's label is the name up to its first space: "0 steps" becomes "0" and "-3 or
      // less" becomes "-3". "-1" has no space, so find returns npos and substr keeps it whole.
      chart.marker(median, std::string(names[g]).substr(0, std::string(names[g]).find(' ')), "mark");
      chart.legend(std::string(names[g]) + " (" + std::to_string(m.size()) + ")", css[g]);
    }
    return chart.svg();
  }

  // The instrument's precursor against the nearest isotope peak of its feature:
  // the mass accuracy of the run, which a user checks first.
  std::string featureErrorChart() const {
    SvgChart chart(kSmallWidth, kSmallHeight, "Mass accuracy: precursor against its feature");
    const std::string xLabel = "precursor m/z minus the feature's nearest isotope peak (ppm)";
    std::vector<double> errors;
    for (size_t i = 0; i < record.size(); i++) {
      const double mz = record.scan(i).precursorMZ;
      for (size_t k = 0; k < record.featureCount(i); k++) {
        const FeatureError e = featureError(mz, record.feature(i, k));
        if (e.known) errors.push_back(e.ppm);
      }
    }
    if (errors.empty()) return emptyChart(chart, -10, 10, xLabel, "assigned features", "No features were assigned.");
    // The bulk of the errors sets the scale; the few beyond it stand in the end bins.
    std::vector<double> sizes;
    for (double e : errors) sizes.push_back(std::fabs(e));
    // Integer division keeps the index below the size for any non-empty list: 1 error gives 0, 50
    // give 49 and 200 give 196. The empty list has already returned above.
    const size_t at = sizes.size() * 98 / 100;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(at), sizes.end());
    // The axis reaches at least 20% past the -p tolerance: with 10 ppm and a 98% size of 4 ppm,
    // the candidates are 12, 4.4 and 1, and 12 wins. The floor of 1 keeps the range open when both
    // tolerance and errors are 0.
    double reach = std::max({1.2 * ppmTolerance, sizes[at] * 1.1, 1.0});
    double lo = -reach, hi = reach;
    niceTicks(lo, hi, 8);
    const size_t bins = 40;
    std::vector<double> bars(bins, 0);
    size_t beyond = 0;
    for (double e : errors) {
      // An error outside the axis is counted first and then clamped to the nearer end, so the bars
      // still add up to the number of errors and the legend can say how many were moved.
      if (e < lo || e > hi) beyond++;
      bars[binOf(std::min(std::max(e, lo), hi), lo, hi, bins)]++;
    }
    const double top = std::max(1.0, *std::max_element(bars.begin(), bars.end()));
    chart.setX(lo, hi, xLabel);
    chart.setY(0, top * 1.15, "assigned features per bin");
    const double width = (hi - lo) / bins;
    for (size_t b = 0; b < bins; b++) {
      const double x0 = lo + width * static_cast<double>(b);
      if (bars[b] > 0)
        chart.bar(x0, x0 + width * 0.92, 0, bars[b], "resid",
                  fixed(x0, 1) + " to " + fixed(x0 + width, 1) + " ppm: " + fixed(bars[b], 0));
    }
    // The median is taken from the errors as measured, not from the clamped values that fill the
    // end bins.
    std::vector<double> middle = errors;
    std::nth_element(middle.begin(), middle.begin() + static_cast<std::ptrdiff_t>(middle.size() / 2), middle.end());
    const double median = middle[middle.size() / 2];
    chart.marker(median, "median", "mark");
    chart.legend("median " + fixed(median, 2) + " ppm of " + std::to_string(errors.size()) +
                     (beyond > 0 ? " (" + std::to_string(beyond) + " beyond, in the end bins)" : ""),
                 "resid");
    return chart.svg();
  }

  // Instrument charge states (as the data file gave them, per scan) against the
  // charges assigned: a Neg scan counts under Neg, a Pos scan once per feature.
  std::string chargeTable() const {
    // This local map hides the member of the same name. Its outer key is the scan's instrument
    // charges as text, its inner key the assigned charge.
    std::map<std::string, std::map<int, size_t>> counts;  // assigned charge 0 stands for Neg
    std::map<std::string, size_t> rowTotals;
    std::set<int> assignedCharges;
    for (size_t i = 0; i < record.size(); i++) {
      std::string key;
      // Charges are joined in the order the file gave them, so a scan with +2 and +3 gets the key
      // "2,3", and one listing them the other way round gets a row of its own.
      for (size_t k = 0; k < record.chargeCount(i); k++) key += (k > 0 ? "," : "") + std::to_string(record.charge(i, k));
      if (key.empty()) key = "none";
      // Row totals count scans, while the cells count features for Pos scans. A scan with two
      // features adds one here and two in the cells, so a row's cells can sum to more than its
      // total.
      rowTotals[key]++;
      if (!record.scan(i).pos) {
        counts[key][0]++;
        continue;
      }
      for (size_t k = 0; k < record.featureCount(i); k++) {
        const int z = record.feature(i, k).charge;
        counts[key][z]++;
        assignedCharges.insert(z);
      }
    }
    if (counts.empty()) return "<p class=\"dim\">No MS/MS scans were read.</p>";
    std::vector<std::pair<size_t, std::string>> rows;
    for (const auto& r : rowTotals) rows.push_back({r.second, r.first});
    // Most frequent first, and equal counts by name, so the same record gives the same table: "2"
    // with 120 scans, then "3" and "none" with 80 each.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    std::string t = "<table id=\"charge-table\"><tr><th>instrument \\ assigned</th><th>Neg</th>";
    // The header and the cells below walk the same ordered set, which keeps the columns aligned. A
    // charge that a row lacks still gets a cell, left blank.
    for (int z : assignedCharges) t += "<th>" + (z > 0 ? "+" + std::to_string(z) : std::to_string(z)) + "</th>";
    t += "</tr>";
    for (const auto& r : rows) {
      // A Pos scan without features adds to the row totals but not to this map. operator[] then
      // creates an empty entry, and the row shows blank cells.
      const std::map<int, size_t>& c = counts[r.second];
      const auto number = [&c](int z) {
        const auto it = c.find(z);
        return it == c.end() ? std::string("") : std::to_string(it->second);
      };
      t += "<tr><th>" + xmlText(r.second) + "</th>" + cell(number(0), "num");
      for (int z : assignedCharges) t += cell(number(z), "num");
      t += "</tr>";
    }
    return t + "</table>";
  }

  // Why each Neg scan found no feature. "In mass": the precursor lies within a
  // feature's m/z reach (its wide window, its base peak within -p, its isotope
  // peaks); "in time": the scan lies within its elution widened by -t.
  struct NegReasons {
    // A Neg scan adds to exactly one of these, so together they make up the number of Neg scans.
    size_t noPrecursor = 0, outsideRange = 0, noFeatureInTime = 0, noneInMass = 0, notChosen = 0;
  };

  // The m/z interval already includes the tolerance. The elution times are the feature's own, and
  // reached() widens them by rtTolerance when it compares.
  struct Reach {
    double low, high;
    float first, last;
  };

  static std::vector<Reach> reaches(const std::vector<const realPep*>& features) {
    std::vector<Reach> out;
    for (const realPep* f : features) {
      // The m/z below divides by the charge, so a feature without a positive one has no reach.
      if (f->charge <= 0) continue;
      const double mono = (f->monoMass + kProtonMass * f->charge) / f->charge;
      const double tol = ppmTolerance > 0 ? ppmTolerance * 1e-6 : 0;
      // For a mass of 1000 at charge 2 the monoisotopic peak is near 501.007, and eight isotope
      // steps of about 0.502 bring the upper end near 505.021. A base peak outside this span
      // stretches it, and the tolerance is applied last: 10 ppm adds about 0.005 on either side.
      double low = std::min(mono, f->basePeak) * (1 - tol), high = std::max(mono + 8 * kIsotopeStep / f->charge, f->basePeak) * (1 + tol);
      double wideLow, wideHigh;
      // wideLow and wideHigh are read only when wideWindow returns true; they have no value before
      // that. The window can widen the reach but not shrink it.
      if (wideWindow(f->charge, f->monoMass, wideLow, wideHigh)) {
        low = std::min(low, wideLow);
        high = std::max(high, wideHigh);
      }
      // A NaN would break the ordering that the sort relies on, and an infinite end would make the
      // widest reach infinite, so that each search would start at the first entry.
      if (std::isfinite(low) && std::isfinite(high)) out.push_back({low, high, f->firstRTime, f->lastRTime});
    }
    // reached() finds its starting point by binary search on low, so the list must leave here in
    // this order.
    std::sort(out.begin(), out.end(), [](const Reach& a, const Reach& b) { return a.low < b.low; });
    return out;
  }

  // What the reaches say of a precursor: 0 none in mass, 1 in mass only, 2 in mass and time.
  static int reached(const std::vector<Reach>& sorted, double widest, double mz, float rTime) {
    int best = 0;
    // A reach that holds mz cannot begin more than the widest width below it, so earlier entries
    // can be skipped. With a widest of 5 and an mz of 500, the scan starts at a low of 495 and
    // stops once low passes 500.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), mz - widest,
                               [](const Reach& r, double v) { return r.low < v; });
    for (; it != sorted.end() && it->low <= mz; ++it) {
      // The list is ordered by low, not by high, so a narrow reach that ends too early says
      // nothing about the next one and the loop has to go on.
      if (it->high < mz) continue;
      best = 1;
      // Both time limits are exclusive. Nothing ranks above 2, so the search can end here; a match
      // in mass alone goes on looking for one that also fits in time.
      if (it->first - rtTolerance < rTime && rTime < it->last + rtTolerance) return 2;
    }
    return best;
  }

  NegReasons negReasons() const {
    // These pointers refer to elements held by the store, so it must not change until reaches()
    // has read them. The Reach entries hold copies and do not need them afterwards.
    std::vector<const realPep*> kept, outOfRange;
    for (int i = 0; i < store.size(); i++) kept.push_back(&store.at(static_cast<unsigned int>(i)));
    for (const realPep& p : store.getRejects())
      if (p.monoMass < store.getMINMASS() || p.monoMass > store.getMAXMASS()) outOfRange.push_back(&p);
    const std::vector<Reach> keptReach = reaches(kept), rangeReach = reaches(outOfRange);
    // The width is the bound that reached() needs to search safely backwards. Kept and
    // out-of-range features get one each, so a very wide reach in one list does not slow the
    // search in the other. An empty list gives 0.
    const auto widest = [](const std::vector<Reach>& r) {
      double w = 0;
      for (const Reach& x : r) w = std::max(w, x.high - x.low);
      return w;
    };
    const double keptWidest = widest(keptReach), rangeWidest = widest(rangeReach);
    NegReasons n;
    for (size_t i = 0; i < record.size(); i++) {
      const RecordedScan& s = record.scan(i);
      if (s.pos) continue;
      // Written as a negated comparison so that NaN is caught along with 0 and negative values;
      // isfinite then catches infinity.
      if (!(s.precursorMZ > 0) || !std::isfinite(s.precursorMZ)) {
        n.noPrecursor++;
      } else if (reached(rangeReach, rangeWidest, s.precursorMZ, s.rTime) == 2) {
        // The rejected features are asked first, so a scan that fits both a feature outside the
        // mass range and a kept one counts here. A reject that fits in mass but not in time does
        // not count, and the kept features decide.
        n.outsideRange++;
      } else {
        // A result of 2 means that a kept feature lay near in mass and time and the scan still
        // went to Neg, so it was not chosen. 1 means the time did not fit, 0 that no reach held
        // the m/z.
        const int k = reached(keptReach, keptWidest, s.precursorMZ, s.rTime);
        (k == 2 ? n.notChosen : k == 1 ? n.noFeatureInTime : n.noneInMass)++;
      }
    }
    return n;
  }

  std::string negTable() const {
    const NegReasons n = negReasons();
    std::string t = "<table id=\"neg-reasons\"><tr><th>Why a scan went to the Neg file</th><th>scans</th></tr>";
    const auto line = [&t](const char* id, const char* why, size_t count) {
      t += "<tr><td>" + std::string(why) + "</td><td class=\"num\" id=\"" + id + "\">" + std::to_string(count) +
           "</td></tr>";
    };
    line("neg-no-time", "features near in mass, none eluting at the scan", n.noFeatureInTime);
    line("neg-no-mass", "no feature near in mass", n.noneInMass);
    line("neg-range", "its feature was left out by the mass range (-n, -m)", n.outsideRange);
    line("neg-no-precursor", "no precursor m/z", n.noPrecursor);
    line("neg-not-chosen", "features near in mass and time, none close enough", n.notChosen);
    return t + "</table>";
  }

  std::string mapChart() const {
    SvgChart chart(1160, 520, "Features and MS/MS precursors: retention time by m/z");
    // Only marks with finite, placeable values: a damaged file must not blank the map.
    const auto featureMZ = [](const realPep& f) {
      return f.charge > 0 ? (f.monoMass + kProtonMass * f.charge) / f.charge : std::nan("");
    };
    const auto featureOnMap = [&featureMZ](const realPep& f) {
      return std::isfinite(featureMZ(f)) && std::isfinite(f.firstRTime) && std::isfinite(f.lastRTime);
    };
    const auto scanOnMap = [](const RecordedScan& s) {
      return std::isfinite(s.precursorMZ) && s.precursorMZ > 0 && std::isfinite(s.rTime);
    };
    // The ranges are taken over every placeable feature and scan before any thinning, so the axes
    // do not depend on which marks are skipped.
    Range rt, mz;
    const size_t featureCount = static_cast<size_t>(store.size());
    for (size_t i = 0; i < featureCount; i++) {
      const realPep& f = store.at(static_cast<unsigned int>(i));
      if (!featureOnMap(f)) continue;
      rt.add(f.firstRTime);
      rt.add(f.lastRTime);
      mz.add(featureMZ(f));
    }
    for (size_t i = 0; i < record.size(); i++) {
      if (!scanOnMap(record.scan(i))) continue;
      rt.add(record.scan(i).rTime);
      mz.add(record.scan(i).precursorMZ);
    }
    const std::string xLabel = "retention time (" + timeUnit + ")";
    if (rt.empty() || mz.empty()) return emptyChart(chart, 0, 1, xLabel, "m/z (Th)", "No features and no MS/MS precursors.");
    // chart.x() and chart.y() below turn values into drawing positions, so both scales must be set
    // before the first mark is placed.
    chart.setX(rt.lo, rt.hi, xLabel, 12);
    chart.setY(mz.lo, mz.hi, "m/z (Th)", 8, false);

    // Adding 1 keeps the stride at least 1 and the number of marks at or below the limit: 19999
    // features give 1, 20000 give 2, and 50000 give 3, which leaves 16667 lines.
    const size_t featureStride = featureCount / kMapFeatures + 1;
    std::string lines;
    size_t shownFeatures = 0;
    for (size_t i = 0; i < featureCount; i += featureStride) {
      const realPep& f = store.at(static_cast<unsigned int>(i));
      if (!featureOnMap(f)) continue;
      const double y = chart.y(featureMZ(f));
      // A feature seen at a single time would have no length, so its line is made at least 1.5
      // drawing units long.
      const double x0 = chart.x(f.firstRTime), x1 = std::max(chart.x(f.lastRTime), x0 + 1.5);
      // M moves to the start and H draws a horizontal line to x1. The features share one path
      // element, which costs far less than an element for each line.
      lines += "M" + fixed(x0, 1) + " " + fixed(y, 1) + "H" + fixed(x1, 1);
      shownFeatures++;
    }
    const std::string dense = shownFeatures > 2000 ? " dense" : "";
    chart.path(lines, "fl" + dense);

    size_t posScans = 0, negScans = 0;
    for (size_t i = 0; i < record.size(); i++) (record.scan(i).pos ? posScans : negScans)++;
    // Matched and unmatched scans are thinned separately, so many of one kind do not hide the
    // other: 60000 matched give a stride of 4, while 3000 unmatched keep a stride of 1.
    const size_t posStride = posScans / kMapPrecursors + 1, negStride = negScans / kMapPrecursors + 1;
    // A precursor is written as a move followed by h0, a line of no length. It shows as a dot
    // because the dp and dn styles have round line caps; without those it would be invisible.
    std::string posDots, negDots;
    size_t posSeen = 0, negSeen = 0, shownPos = 0, shownNeg = 0;
    for (size_t i = 0; i < record.size(); i++) {
      const RecordedScan& s = record.scan(i);
      // The counters advance for scans that cannot be placed as well, because the strides were
      // worked out from the full numbers. The first scan of either kind is kept, since 0 % stride
      // is 0.
      const bool keep = s.pos ? posSeen++ % posStride == 0 : negSeen++ % negStride == 0;
      if (!keep || !scanOnMap(s)) continue;
      (s.pos ? posDots : negDots) += "M" + fixed(chart.x(s.rTime), 1) + " " + fixed(chart.y(s.precursorMZ), 1) + "h0";
      (s.pos ? shownPos : shownNeg)++;
    }
    // The unmatched ones on top: they are fewer, and the ones to look at.
    const std::string crowded = shownPos + shownNeg > 2000 ? " dense" : "";
    chart.path(posDots, "dp" + crowded);
    chart.path(negDots, "dn" + crowded);
    // A thinned group reads "16667 of 50000 shown". With a stride of 1 the full number is given,
    // even if a few marks had no finite position and were left out.
    const auto shown = [](size_t n, size_t stride, size_t all) {
      return stride > 1 ? std::to_string(n) + " of " + std::to_string(all) + " shown" : std::to_string(all);
    };
    chart.legend("features (" + shown(shownFeatures, featureStride, featureCount) + ")", "feat");
    chart.legend("matched precursors (" + shown(shownPos, posStride, posScans) + ")", "pos");
    chart.legend("unmatched precursors (" + shown(shownNeg, negStride, negScans) + ")", "neg");
    return chart.svg();
  }

  const RunFiles& files;
  const RunOptions& options;
  cPersistPep& store;
  const RunRecord& record;
  // Filled from the constructor's argument and const afterwards, so the cards, the summary text
  // and the chart legends cannot disagree.
  const RecordedCounts counts;
  std::string timeUnit, timeWord;
};

}  // namespace

std::string runReport(const RunFiles& files, const RunOptions& options, cPersistPep& store, const RunRecord& record) {
  return ReportPage(files, options, store, record).html();
}
