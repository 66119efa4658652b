/*
 * Builds a chart as SVG text by appending to three strings, for axes, marks and overlay, which
 * svg() joins in that order so that later parts paint over earlier ones. The axis setters store
 * the data range, and x() and y() then turn data values into SVG units. Coordinates are written
 * out at once, so a mark drawn before its axis is set keeps the position given by the default
 * range of 0 to 1. Titles, labels and tips pass through xmlText(), while CSS class names and path
 * data go in as given.
 */
#include "record/SvgChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char* const kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[i] that XML allows, or 0.
size_t utf8Length(const std::string& text, size_t i) {
  // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the end
  // of the text fails the checks below.
  const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  const unsigned char c = at(0);
  // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2.
  if (c >= 0xC2 && c <= 0xDF) return continuation(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char c1 = at(1);
    if (!continuation(c1) || !continuation(at(2))) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;                      // overlong
    if (c == 0xED && c1 > 0x9F) return 0;                      // surrogates
    if (c == 0xEF && c1 == 0xBF && at(2) >= 0xBE) return 0;    // U+FFFE and U+FFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char c1 = at(1);
    if (!continuation(c1) || !continuation(at(2)) || !continuation(at(3))) return 0;
    // A second byte below 90 would be an overlong form; after F4, one above 8F would pass
    // U+10FFFF, the last code point.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

std::string number(double v) { return fixed(v, 1); }

// Decimals needed to tell ticks of this spacing apart: 0.5 gives ceil(0.301) = 1, and 20 gives 0.
// The 1e-9 stops rounding noise in a step such as 0.01 from turning 2 into 3.
int decimalsFor(double step) {
  if (!(step < 1)) return 0;
  return std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

}  // namespace

std::string xmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
          // allows.
          if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') out += kReplacement;
          else out += static_cast<char>(c);
      }
      i++;
      continue;
    }
    const size_t n = utf8Length(text, i);
    if (n == 0) {
      out += kReplacement;
      // Skips one byte only, so that valid text right after a broken sequence survives: E2 82 41
      // becomes two replacement characters and "A".
      i++;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // Tests the rounded text, not the value: -0.04 at one decimal prints as "-0.0" and becomes
  // "0.0", while "-0.1" keeps its sign.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::vector<double> niceTicks(double& lo, double& hi, int count) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    lo = 0;
    hi = 1;
  }
  if (!(hi > lo)) {
    // Wide enough to be told apart from lo even where whole numbers are far apart.
    const double pad = std::max(0.5, std::fabs(lo) * 1e-6);
    lo -= pad;
    hi = lo + 2 * pad;
  }
  // The raw spacing is rounded to 1, 2, 5 or 10 times its power of ten. For 0 to 37 with count 8,
  // raw is 4.625, the step 5, first 0 and last 8, so hi widens to 40 with nine ticks.
  const double raw = (hi - lo) / std::max(count, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
  // The tolerance keeps an end that already lies on a tick from gaining an extra step through
  // division error.
  const double first = std::floor(lo / step + 1e-9), last = std::ceil(hi / step - 1e-9);
  // A range too wide or too fine for round ticks (data from a damaged file) keeps
  // its ends as the only ticks.
  if (!std::isfinite(step) || !(step > 0) || !std::isfinite(first) || !std::isfinite(last) ||
      last - first > 4.0 * std::max(count, 1) + 4 || (first + 1) * step == first * step)
    return hi > lo ? std::vector<double>{lo, hi} : std::vector<double>{};
  lo = first * step;
  // At least one step wide, so that x() and y() do not divide by zero.
  hi = std::max(last, first + 1) * step;
  std::vector<double> ticks;
  const long n = static_cast<long>(last - first);
  // Multiplying from a whole number avoids the error that repeated adding of the step would build
  // up.
  for (long k = 0; k <= n; k++) ticks.push_back((first + static_cast<double>(k)) * step);
  return ticks;
}

// The margins hold the title and legend above, the y labels at the left and the x labels below.
// The left edge of 70 must match the initial legendX in the class.
SvgChart::SvgChart(int w, int h, const std::string& chartTitle)
    : width(w), height(h), left(70), right(w - 16), top(58), bottom(h - 48), title(chartTitle) {}

void SvgChart::setX(double lo, double hi, const std::string& label, int ticks) {
  // Widens lo and hi in place, so the range is stored afterwards, and before x() is used for the
  // ticks.
  const std::vector<double> values = niceTicks(lo, hi, ticks);
  xLo = lo;
  xHi = hi;
  const int decimals = values.size() > 1 ? decimalsFor(values[1] - values[0]) : 0;
  for (double v : values) {
    const double px = x(v);
    axes += "<line class=\"tick\" x1=\"" + number(px) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(px) +
            "\" y2=\"" + number(bottom + 5) + "\"/>";
    xTickLabel(px, fixed(v, decimals));
  }
  xAxisLabel(label);
}

void SvgChart::xTickLabel(double px, const std::string& text) {
  axes += "<text class=\"tl\" x=\"" + number(px) + "\" y=\"" + number(bottom + 18) + "\" text-anchor=\"middle\">" +
          xmlText(text) + "</text>";
}

void SvgChart::xAxisLabel(const std::string& label) {
  axes += "<text class=\"al\" x=\"" + number((left + right) / 2) + "\" y=\"" + number(height - 8) +
          "\" text-anchor=\"middle\">" + xmlText(label) + "</text>";
}

// The range is 0 to the number of names, so slot i spans the data values i to i + 1 and bar() can
// be used with them. An empty list counts as one slot to keep the divisor above zero.
void SvgChart::setXCategories(const std::vector<std::string>& names, const std::string& label) {
  categories = names.size();
  xLo = 0;
  xHi = static_cast<double>(std::max<size_t>(categories, 1));
  for (size_t i = 0; i < names.size(); i++) xTickLabel(slotLeft(i) + slotWidth() / 2, names[i]);
  xAxisLabel(label);
}

// With counts set, a range of 0 to 3 and six ticks becomes 0 to 6, so the step cannot fall below
// 1.
void SvgChart::setY(double lo, double hi, const std::string& label, int ticks, bool counts) {
  // Counts step by whole numbers at least.
  if (counts && hi - lo < ticks) hi = lo + ticks;
  const std::vector<double> values = niceTicks(lo, hi, ticks);
  yLo = lo;
  yHi = hi;
  const int decimals = values.size() > 1 ? decimalsFor(values[1] - values[0]) : 0;
  for (double v : values) {
    const double py = y(v);
    axes += "<line class=\"grid\" x1=\"" + number(left) + "\" y1=\"" + number(py) + "\" x2=\"" + number(right) +
            "\" y2=\"" + number(py) + "\"/>";
    axes += "<text class=\"tl\" x=\"" + number(left - 6) + "\" y=\"" + number(py + 4) + "\" text-anchor=\"end\">" +
            fixed(v, decimals) + "</text>";
  }
  const double mid = (top + bottom) / 2;
  axes += "<text class=\"al\" x=\"16\" y=\"" + number(mid) + "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " +
          number(mid) + ")\">" + xmlText(label) + "</text>";
}

// Neither mapping clamps: a value outside the range lands outside the plot. y() subtracts from
// bottom because SVG y grows downwards.
double SvgChart::x(double value) const { return left + (value - xLo) / (xHi - xLo) * (right - left); }
double SvgChart::y(double value) const { return bottom - (value - yLo) / (yHi - yLo) * (bottom - top); }

double SvgChart::slotWidth() const { return (right - left) / std::max<size_t>(categories, 1); }
double SvgChart::slotLeft(size_t i) const { return left + slotWidth() * static_cast<double>(i); }

void SvgChart::bar(double x0, double x1, double y0, double y1, const std::string& cssClass, const std::string& tip) {
  // Sorting the edges lets callers give either end first, and is needed for y, where the larger
  // value has the smaller coordinate.
  const double px0 = std::min(x(x0), x(x1)), px1 = std::max(x(x0), x(x1));
  const double py0 = std::min(y(y0), y(y1)), py1 = std::max(y(y0), y(y1));
  // The minimum width keeps very narrow bars visible; height has no minimum, so a zero count shows
  // nothing.
  marks += "<rect class=\"" + cssClass + "\" x=\"" + number(px0) + "\" y=\"" + number(py0) + "\" width=\"" +
           number(std::max(px1 - px0, 0.5)) + "\" height=\"" + number(py1 - py0) + "\">";
  if (!tip.empty()) marks += "<title>" + xmlText(tip) + "</title>";
  marks += "</rect>";
}

// Label rows follow the order of calls, not the x position, and the fourth marker returns to the
// first row.
void SvgChart::marker(double xValue, const std::string& label, const std::string& cssClass) {
  const double px = x(xValue);
  // Labels of neighbouring lines step down a row each, so that they do not overlap.
  const double labelY = top + 10 + 12 * (markerCount++ % 3);
  overlay += "<line class=\"" + cssClass + "\" x1=\"" + number(px) + "\" y1=\"" + number(top) + "\" x2=\"" +
             number(px) + "\" y2=\"" + number(bottom) + "\"/>";
  // Labels near the right edge go to the line's left, so they stay inside the chart.
  const bool leftSide = px > right - 40;
  overlay += "<text class=\"ml\" x=\"" + number(leftSide ? px - 3 : px + 3) + "\" y=\"" + number(labelY) + "\"" +
             (leftSide ? " text-anchor=\"end\"" : "") + ">" + xmlText(label) + "</text>";
}

void SvgChart::path(const std::string& data, const std::string& cssClass) {
  if (!data.empty()) marks += "<path class=\"" + cssClass + "\" d=\"" + data + "\"/>";
}

void SvgChart::legend(const std::string& label, const std::string& cssClass) {
  // One row under the title, left to right; the width of a label is estimated
  // from its length (about 6.6 units a character at the legend's size).
  const double width = 17 + 6.6 * static_cast<double>(label.size()) + 18;
  // The gap of 18 after an entry is not counted against the right edge. An entry that starts a row
  // never wraps, so an overlong label leaves no empty row. Rows start at 30 and 45; a third, at
  // 60, would reach into the plot.
  if (legendX > left && legendX + width - 18 > right) {
    legendX = left;
    legendY += 15;
  }
  const double ly = legendY;
  overlay += "<rect class=\"" + cssClass + "\" x=\"" + number(legendX) + "\" y=\"" + number(ly) +
             "\" width=\"12\" height=\"10\"/>";
  overlay += "<text class=\"lg\" x=\"" + number(legendX + 17) + "\" y=\"" + number(ly + 9.5) + "\">" +
             xmlText(label) + "</text>";
  legendX += width;
}

void SvgChart::label(double xValue, double yValue, const std::string& text) {
  overlay += "<text class=\"vl\" x=\"" + number(x(xValue)) + "\" y=\"" + number(y(yValue) - 3) +
             "\" text-anchor=\"middle\">" + xmlText(text) + "</text>";
}

void SvgChart::note(const std::string& text) {
  overlay += "<text class=\"al\" x=\"" + number((left + right) / 2) + "\" y=\"" + number((top + bottom) / 2) +
             "\" text-anchor=\"middle\">" + xmlText(text) + "</text>";
}

std::string SvgChart::svg() const {
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w +
                  "\" height=\"" + h + "\" role=\"img\" aria-label=\"" + xmlText(title) + "\">";
  s += "<text class=\"ct\" x=\"" + number(left) + "\" y=\"22\">" + xmlText(title) + "</text>";
  s += axes + marks;
  // The axis lines come after the marks so that bars do not cover them.
  s += "<line class=\"axis\" x1=\"" + number(left) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(right) +
       "\" y2=\"" + number(bottom) + "\"/>";
  s += "<line class=\"axis\" x1=\"" + number(left) + "\" y1=\"" + number(top) + "\" x2=\"" + number(left) +
       "\" y2=\"" + number(bottom) + "\"/>";
  s += overlay + "</svg>";
  return s;
}
