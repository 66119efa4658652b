/*
 * Turns text fields into checked numbers, checks a finder's feature against what the store can
 * hold and converts it, collects messages on unusable rows, and cuts a file into lines. The number
 * readers, like the store check, return false with a short reason instead of printing; that reason
 * has the form a skip message takes after the field name. Whole numbers go through the real-number
 * reader first, so both obey the same syntax. Nothing reaches standard output until the held
 * messages are finished.
 */
#include "features/FeatureInput.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <system_error>

#include "features/DvInput.h"

// Narrowing a double beyond float's range is undefined in C++, so intensities and scaled times
// must already pass featureFitsStore with the same timeScale. The finder gives one mass, so first,
// last and average all take it.
realPep toPersistentFeature(const FoundFeature& found, double timeScale) {
  realPep r;
  r.charge = found.charge;
  r.monoMass = found.monoMass;
  r.basePeak = found.basePeak;
  r.numScans = found.numScans;
  r.bestIntensity = static_cast<float>(found.bestIntensity);
  r.summedIntensity = static_cast<float>(found.summedIntensity);
  r.firstRTime = static_cast<float>(found.firstRTime * timeScale);
  r.bestRTime = static_cast<float>(found.bestRTime * timeScale);
  r.lastRTime = static_cast<float>(found.lastRTime * timeScale);
  r.firstMonoMass = found.monoMass;
  r.lastMonoMass = found.monoMass;
  r.avgMonoMass = found.monoMass;
  return r;
}

bool featureFitsStore(const FoundFeature& found, double timeScale, std::string& field, std::string& why) {
  if (found.charge > kMostCharge) {
    field = "charge";
    why = "above " + std::to_string(kMostCharge) + " (" + std::to_string(found.charge) + ")";
    return false;
  }
  if (!std::isfinite(found.monoMass)) {
    field = "mass";
    why = "not finite once the m/z is times the charge";
    return false;
  }
  // Times are tested after scaling, as they will be stored: 1e37 fits a float, but times 60 it is
  // 6e38, above the limit of about 3.4e38.
  const std::pair<const char*, double> singles[] = {
      {"intensity", found.bestIntensity},           {"summed intensity", found.summedIntensity},
      {"first time", found.firstRTime * timeScale}, {"best time", found.bestRTime * timeScale},
      {"last time", found.lastRTime * timeScale},
  };
  for (const auto& value : singles) {
    // Written as "fits, so go on" because a NaN fails every comparison and so falls through to the
    // refusal, as infinity does.
    if (std::fabs(value.second) <= std::numeric_limits<float>::max()) continue;
    field = value.first;
    why = "beyond single precision";
    return false;
  }
  return true;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, valid only as long as that text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The field as the message shows it, cut so that a runaway field stays one line.
std::string shown(std::string_view text) {
  constexpr size_t kShownLength = 40;
  std::string s = "(\"" + std::string(text.substr(0, kShownLength));
  if (text.size() > kShownLength) s += "...";
  return s + "\")";
}

}  // namespace

// out is written only on success, so a caller's earlier value survives a failure.
bool readRealField(std::string_view text, double& out, std::string& why) {
  const std::string_view field = trimmed(text);
  if (field.empty()) {
    why = "empty";
    return false;
  }
  std::string_view digits = field;
  // from_chars takes no leading plus, so "+5" is read as "5". A plus before another sign stays, or
  // "+-5" would pass as -5.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double value = 0;
  const char* last = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), last, value);
  if (ec == std::errc::result_out_of_range) {
    why = "out of range " + shown(field);
    return false;
  }
  // Parsing must reach the end of the field: "12abc" stops at the "a" and is refused.
  if (ec != std::errc() || ptr != last) {
    why = "not a number " + shown(field);
    return false;
  }
  // from_chars accepts the words "nan" and "inf" as numbers, so they are refused here and below.
  if (std::isnan(value)) {
    why = "NaN " + shown(field);
    return false;
  }
  if (std::isinf(value)) {
    why = "not finite " + shown(field);
    return false;
  }
  out = value;
  return true;
}

bool readWholeField(std::string_view text, int least, int& out, std::string& why) {
  double value = 0;
  if (!readRealField(text, value, why)) return false;
  if (value != std::floor(value)) {
    why = "not a whole number " + shown(trimmed(text));
    return false;
  }
  if (value < least) {
    why = (least == 1 ? "0 or below " : "below " + std::to_string(least) + " ") + shown(trimmed(text));
    return false;
  }
  // Tested before the cast, which is undefined for a value an int cannot hold, such as 3e9.
  if (value > INT_MAX) {
    why = "too large " + shown(trimmed(text));
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

void FeatureProblems::skip(const std::string& where, const std::string& field, const std::string& why,
                           const char* what) {
  // Counts before testing, so the 21st skip is still in the total though it leaves no message.
  if (++skippedCount > kShownSkips) return;
  held.push_back(fileName + ": " + where + ": " + field + ": " + why + "; " + what + " skipped.");
}

void FeatureProblems::say(const std::string& text) { held.push_back(fileName + ": " + text); }

void FeatureProblems::finish(size_t usable) {
  for (const std::string& line : held) std::printf("%s\n", line.c_str());
  held.clear();
  // With 25 skips, 20 messages are printed, then "5 more" and "25 in all".
  if (skippedCount > kShownSkips)
    std::printf("%s: %zu more skipped without a message (%zu skipped in all).\n", fileName.c_str(),
                skippedCount - kShownSkips, skippedCount);
  if (usable == 0) std::printf("No usable feature in %s.\n", fileName.c_str());
  std::fflush(stdout);
}

// The line is a view into the buffer, which a later call may move or reallocate: use or copy it
// before calling again. A last line without a line feed is still handed out.
bool LineReader::next(std::string_view& line) {
  for (;;) {
    const char* start = buffer.data() + pos;
    const void* lf = std::memchr(start, '\n', end - pos);
    if (lf != nullptr || (fileDone && pos < end)) {
      const char* stop = lf != nullptr ? static_cast<const char*>(lf) : buffer.data() + end;
      pos = static_cast<size_t>(stop - buffer.data()) + (lf != nullptr ? 1 : 0);
      line = std::string_view(start, static_cast<size_t>(stop - start));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    if (fileDone) return false;
    // Keep the unfinished line, grow when it fills most of the buffer, read on.
    std::memmove(buffer.data(), start, end - pos);
    end -= pos;
    pos = 0;
    // With 600000 of 1048576 bytes kept, under half is free, so the buffer doubles. This also
    // keeps wanted above zero.
    if (buffer.size() - end < buffer.size() / 2) buffer.resize(buffer.size() * 2);
    const size_t wanted = buffer.size() - end;
    const size_t n = std::fread(buffer.data() + end, 1, wanted, file);
    end += n;
    // A short read means end of file or an error, and ferror tells which. Either way the loop goes
    // round again to hand out what is left.
    if (n < wanted) {
      fileDone = true;
      readError = std::ferror(file) != 0;
    }
  }
}
