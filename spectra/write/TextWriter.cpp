// The ms1/ms2 text lines of a scan.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "NumberText.h"
#include "write/ScanWriter.h"

namespace {
// True only when the stream took every byte; an empty text succeeds without a call to fwrite.
bool writeAll(FILE* file, const std::string& text) {
  return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
}
}  // namespace

// The lines are gathered into one text and written at once. Each is copied as held, with no line
// end added here, and an empty one gets no H line.
bool writeTextFileHeader(FILE* file, const MSHeader& h) {
  std::string text;
  for (const auto& line : h.lines) {
    if (line[0] == '\0') continue;
    text.append("H\t");
    // strnlen stops at the array's size, so a line that fills its array without a closing zero is
    // not read past its end.
    text.append(line, strnlen(line, sizeof(line)));
  }
  return writeAll(file, text);
}

bool writeTextScanHeader(FILE* file, Spectrum& spec, const WriteSettings& settings) {
  std::string out;
  out.reserve(256);
  appendTextScanHeader(out, spec, settings);
  return writeAll(file, out);
}

// Adds to out without clearing it, so that peak lines can follow in the same buffer; a caller that
// reuses a buffer clears it first, as encode does.
void appendTextScanHeader(std::string& out, Spectrum& spec, const WriteSettings& settings) {
  MSSpectrumType type = spec.getFileType();
  out.append("S\t");
  appendInteger(out, spec.getScanNumber(false));
  out.push_back('\t');
  appendInteger(out, spec.getScanNumber(true));
  // Scans of other types end their S line after the two scan numbers.
  if (type == MS2 || type == MS3 || type == OtherPrecursorScan) {
    out.push_back('\t');
    appendFixed(out, spec.getMZ(), 4);
  }
  out.push_back('\n');

  auto item = [&out](const char* keyword, double v, int decimals) {
    out.append("I\t");
    out.append(keyword);
    out.push_back('\t');
    appendFixed(out, v, decimals);
    out.push_back('\n');
  };
  // A value of zero gets no line. The conversion constants are tested against zero alone, so
  // negative ones are kept. With rTimeInSeconds set, a time of 90 is written as 1.5 minutes.
  if (spec.getRTime() > 0) item("RTime", rTimeInMinutes(spec.getRTime(), settings), 4);
  if (spec.getBPI() > 0) item("BPI", spec.getBPI(), 2);
  if (spec.getBPM() > 0) item("BPM", spec.getBPM(), 4);
  if (spec.getConversionA() != 0) item("ConvA", spec.getConversionA(), 4);
  if (spec.getConversionB() != 0) item("ConvB", spec.getConversionB(), 4);
  if (spec.getTIC() > 0) item("TIC", spec.getTIC(), 2);
  if (spec.getIonInjectionTime() > 0) item("IIT", spec.getIonInjectionTime(), 4);

  for (int i = 0; i < spec.sizeEZ(); i++) {
    const EZState& ez = spec.atEZ(i);
    out.append("I\tEZ\t");
    appendInteger(out, ez.charge);
    out.push_back('\t');
    appendFixed(out, ez.mPlusH, 4);
    out.push_back('\t');
    appendFixed(out, rTimeInMinutes(ez.precursorRTime, settings), 4);
    out.push_back('\t');
    appendFixed(out, ez.precursorArea, 1);
    out.push_back('\n');
  }
  for (int i = 0; i < spec.sizeZ(); i++) {
    const ZState& z = spec.atZ(i);
    out.append("Z\t");
    appendInteger(out, z.charge);
    out.push_back('\t');
    appendFixed(out, z.mPlusH, 4);
    out.push_back('\n');
  }
}

bool writePeakLines(FILE* file, Spectrum& spec, const WriteSettings& settings) {
  // Each block of lines goes from where it is built straight to the stream, so
  // a scan of millions of peaks never needs its whole text in memory.
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  return formatPeakLines(peaks.data(), peaks.size(), settings.intensityPrecision, settings.mzPrecision,
                         [file](const char* text, size_t size) { return std::fwrite(text, 1, size, file) == size; });
}

namespace {
// About a megabyte a call, as the stream's own buffer writes.
constexpr size_t kGatheredBytes = size_t{1} << 20;
// writev refuses more pieces than this in one call.
constexpr size_t kMostPieces = IOV_MAX;
}  // namespace

// fileno gives -1 for a stream without a descriptor; usable() then turns writeScans to its fwrite
// path.
GatheredText::GatheredText(FILE* f) : file(f), descriptor(fileno(f)) {}

// Keeps only the text's address and size. The text that reaches either limit is itself part of the
// flush. Empty texts are left out: writev would return 0 for a batch of nothing else, which
// flush() takes as a failure.
bool GatheredText::add(const std::string& text) {
  if (text.empty()) return true;
  pieces.emplace_back(text.data(), text.size());
  bytes += text.size();
  return (bytes < kGatheredBytes && pieces.size() < kMostPieces) || flush();
}

bool GatheredText::flush() {
  if (pieces.empty()) return true;
  std::vector<iovec> vectors(pieces.size());
  for (size_t i = 0; i < pieces.size(); i++)
    vectors[i] = iovec{const_cast<char*>(pieces[i].first), pieces[i].second};
  // Emptied before the write, so a failed flush does not keep its texts for another try.
  pieces.clear();
  bytes = 0;
  // What the stream holds goes first.
  if (std::fflush(file) != 0) return false;
  iovec* at = vectors.data();
  size_t left = vectors.size();
  while (left > 0) {
    const ssize_t wrote = ::writev(descriptor, at, static_cast<int>(std::min(left, kMostPieces)));
    // Interrupted before any byte was taken, so the same call is made again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    // A short write: on from the first byte not taken.
    size_t done = static_cast<size_t>(wrote);
    // Pieces taken whole are passed over. With pieces of 100, 50 and 30 bytes and 120 written, the
    // first is skipped and the second goes on 20 bytes in, with 30 left.
    while (left > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --left;
    }
    if (done > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
  return true;
}
