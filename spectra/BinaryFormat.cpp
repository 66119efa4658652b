// bms1/bms2/cms1/cms2: the binary scan files. Every field is little-endian and
// written or read on its own (ByteOrder.h), so a file means the same on every
// host. Readers trust nothing in the file: every count is held against the bytes
// that remain, and a damaged scan ends the reading with one line naming the file
// and the offset of the record, as the end of the file would.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "MSReader.h"

using namespace byteorder;

namespace {

// Turns scans into little-endian records and back. A file is an 8-byte type and version, a block
// of header lines, then scan after scan: a fixed record, its charge states, its peaks.
// readBinaryFileHeader comes first, because the fileVersion it sets decides the record size;
// readBinaryScan then takes the next scan or searches from the first. The member compressed
// decides whether peaks are read as plain 12-byte pairs or as two zlib streams. When writing, each
// record from writeBinarySpecHeader must be followed by the same scan's peaks in the matching
// form.
constexpr int32_t kWrittenVersion = 3;
constexpr size_t kHeaderBlockSize = sizeof(MSHeader);  // 16 lines of 128 bytes
// 8 + 2048 = 2056, where the first record begins and every search by number starts.
constexpr int64_t kFirstScanOffset = 8 + static_cast<int64_t>(kHeaderBlockSize);
constexpr size_t kRecordSizeV3 = 72;
// These sizes are 64-bit so that count * size is too: 2147483647 * 12 = 25769803764 would overflow
// an int.
constexpr int64_t kZStateSize = 12;
constexpr int64_t kEZStateSize = 20;
constexpr int64_t kPlainPeakSize = 12;
static_assert(kHeaderBlockSize == 2048, "the header block is 16 lines of 128 bytes");

// Up to version 1 a record is 4 + 4 + 8 + 4 + 4 + 4 = 28 bytes. Version 2 puts 40 bytes of
// attributes before the two counts, giving 68, and version 3 adds a 4-byte EZ count. Higher
// versions are read as version 3.
size_t recordSize(int version) {
  if (version <= 1) return 28;
  if (version == 2) return 68;
  return kRecordSizeV3;
}

// Needs recordSize(version) bytes at p. Fields that a version lacks stay 0 from the reset, so
// callers can use ezStateCount without asking for the version.
void decodeRecord(const unsigned char* p, int version, MSScanInfo& info) {
  info = MSScanInfo{};
  info.scanNumbers[0] = getInt32(p);
  info.scanNumbers[1] = getInt32(p + 4);
  info.mz = getFloat64(p + 8);
  info.rTime = getFloat32(p + 16);
  if (version <= 1) {
    info.zStateCount = getInt32(p + 20);
    info.peakCount = getInt32(p + 24);
    return;
  }
  info.bpi = getFloat32(p + 20);
  info.bpm = getFloat64(p + 24);
  info.conversionA = getFloat64(p + 32);
  info.conversionB = getFloat64(p + 40);
  info.tic = getFloat64(p + 48);
  info.ionInjectionTime = getFloat32(p + 56);
  info.zStateCount = getInt32(p + 60);
  // Offset 64 changes its meaning: the peak count in version 2, the EZ count in version 3, where
  // the peak count moves on to 68.
  if (version == 2) {
    info.peakCount = getInt32(p + 64);
  } else {
    info.ezStateCount = getInt32(p + 64);
    info.peakCount = getInt32(p + 68);
  }
}

// Zero bytes succeed without touching the stream, since data() of an empty vector may be null.
bool readExactly(FILE* file, void* to, size_t n) { return n == 0 || fread(to, 1, n, file) == n; }

// The error flag of a stream stays set after an earlier failure, so even an empty write reports
// it.
bool writeAll(FILE* file, const void* from, size_t n) {
  return (n == 0 || fwrite(from, 1, n, file) == n) && !ferror(file);
}

// Inflates one zlib stream that must give exactly `expected` bytes. The output
// grows only as data actually comes out, so a lying peak count cannot make us
// allocate more than the stream really holds (plus one byte to see an overrun).
bool inflateExactly(const unsigned char* src, size_t srcLen, size_t expected,
                    std::vector<unsigned char>& out) {
  const size_t cap = expected + 1;
  // For 100 packed bytes and 1000 m/z values, cap is 8001 and the first buffer 100 * 16 + 4096 =
  // 5696 bytes; one doubling, limited by cap, then gives 8001.
  size_t size = std::min(cap, srcLen * 16 + 4096);
  out.resize(size);
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(src);
  zs.avail_in = static_cast<uInt>(srcLen);
  int rc;
  for (;;) {
    // resize may move the buffer, so the output pointer is worked out again from total_out in each
    // round.
    size_t done = static_cast<size_t>(zs.total_out);
    zs.next_out = out.data() + done;
    // avail_out is narrower than size_t on many hosts, so a very large buffer is offered in
    // portions.
    zs.avail_out = static_cast<uInt>(std::min<size_t>(size - done, UINT_MAX));
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // A full buffer is tested before used-up input, because inflate may have consumed all input
    // and still hold output.
    if (static_cast<size_t>(zs.total_out) == size) {
      if (size == cap) break;  // more bytes than the peak count allows
      size = std::min(cap, size * 2);
      out.resize(size);
    } else if (zs.avail_in == 0 || rc == Z_BUF_ERROR) {
      break;  // stream cut short
    }
  }
  // A complete stream of another length fails too. Empty input fails even when no bytes are
  // expected, because a zlib stream has a header and a checksum of its own.
  bool ok = rc == Z_STREAM_END && zs.total_out == expected;
  inflateEnd(&zs);
  return ok;
}

// Reads one compressed peak block of `peakCount` peaks, with at most `remaining`
// bytes left in the file. Returns null, or what is wrong with the block.
const char* readCompressedBlock(FILE* file, int peakCount, int64_t remaining, Spectrum& spec) {
  unsigned char lengths[8];
  if (remaining < 8 || !readExactly(file, lengths, 8)) return "peak block cut off";
  int32_t mzLength = getInt32(lengths);
  int32_t intensityLength = getInt32(lengths + 4);
  if (mzLength < 0 || intensityLength < 0) return "negative peak stream length";
  // Added in 64 bits, as two large lengths would overflow an int. The check against remaining
  // comes before the allocation, so packed cannot outgrow the rest of the file.
  int64_t streams = static_cast<int64_t>(mzLength) + intensityLength;
  if (streams > remaining - 8) return "peak streams run past the end of the file";
  std::vector<unsigned char> packed(static_cast<size_t>(streams));
  if (!readExactly(file, packed.data(), packed.size())) return "peak streams cut off";

  const size_t n = static_cast<size_t>(peakCount);
  std::vector<unsigned char> mzBytes;
  std::vector<unsigned char> intensityBytes;
  // 1000 peaks need exactly 8000 bytes of m/z and 4000 of intensity. Both streams are unpacked
  // before spec is touched, so a bad block adds no peaks.
  if (!inflateExactly(packed.data(), static_cast<size_t>(mzLength), n * 8, mzBytes))
    return "m/z stream does not hold the record's peaks";
  if (!inflateExactly(packed.data() + mzLength, static_cast<size_t>(intensityLength), n * 4,
                      intensityBytes))
    return "intensity stream does not hold the record's peaks";

  std::vector<Peak_T>& peaks = *spec.getPeaks();
  const size_t base = peaks.size();  // added behind any peaks already there
  peaks.resize(base + n);
  for (size_t i = 0; i < n; i++) {
    peaks[base + i].mz = getFloat64(mzBytes.data() + i * 8);
    peaks[base + i].intensity = getFloat32(intensityBytes.data() + i * 4);
  }
  return nullptr;
}

// The bytes from the current position to the end of the file, or -1.
int64_t bytesLeft(FILE* file) {
  int64_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  int64_t end = ftello(file);
  // The position is put back because the caller goes on reading from it.
  if (fseeko(file, here, SEEK_SET) != 0) return -1;
  return end - here;
}

}  // namespace

// The stream must stand at the start of a record. The buffer has the largest record size, so every
// version fits, and info is all zeros when this returns false.
bool MSReader::readSpecHeader(FILE* file, MSScanInfo& info) {
  unsigned char record[kRecordSizeV3];
  size_t size = recordSize(fileVersion);
  info = MSScanInfo{};
  if (file == nullptr || fread(record, 1, size, file) != size) return false;
  decodeRecord(record, fileVersion, info);
  return true;
}

// Expects the stream past the record and its charge states, at the two stream lengths, with the
// peak count in info. The bytes left are measured on the stream itself, since file need not be the
// open input.
bool MSReader::readCompressSpec(FILE* file, MSScanInfo& info, Spectrum& spec) {
  if (file == nullptr || info.peakCount < 0) return false;
  int64_t left = bytesLeft(file);
  if (left < 0) return false;
  return readCompressedBlock(file, info.peakCount, left, spec) == nullptr;
}

bool MSReader::readBinaryFileHeader() {
  clearHeaderLines(header);  // a short file must not keep the last file's lines
  unsigned char block[kFirstScanOffset];
  size_t got = fread(block, 1, sizeof(block), inputFile);
  // Type and version are taken even when the header lines behind them are cut off, although the
  // result is then false.
  if (got >= 8) {
    binaryFileType = getInt32(block);
    fileVersion = getInt32(block + 4);
  }
  if (got != sizeof(block)) return false;
  // Other writers leave garbage behind each line's terminator; keep only the text.
  for (int i = 0; i < 16; i++) {
    const char* line = reinterpret_cast<const char*>(block + 8 + i * 128);
    // At most 127 characters are kept, so byte 128 of each line stays zero and the text is
    // terminated.
    size_t n = strnlen(line, 127);
    std::memset(header.lines[i], 0, 128);
    std::memcpy(header.lines[i], line, n);
  }
  return true;
}

// With wantedScan 0 this reads the record at the current position. Any other value searches from
// the first scan, takes the first record whose first scan number matches, and leaves the file
// behind it, so a sequential read continues from there. fileVersion, fileSize and compressed must
// already describe inputFile. Charge states are added to those in spec, so it should come in
// without any.
bool MSReader::readBinaryScan(Spectrum& spec, int wantedScan) {
  const int64_t recSize = static_cast<int64_t>(recordSize(fileVersion));
  int64_t recordStart = ftello(inputFile);
  MSScanInfo info;

  // recordStart is captured by reference, so the message names the start of the latest record, not
  // the spot inside it where reading failed.
  auto damaged = [&](const char* what) {
    printf("Error! Damaged scan record in %s at byte %lld: %s. Reading stops here.\n",
           inputFileName.c_str(), static_cast<long long>(recordStart), what);
    fflush(stdout);
    // clear() resets the file type as well, so it is carried across.
    MSSpectrumType type = spec.getFileType();
    spec.clear();
    spec.setFileType(type);
    fseeko(inputFile, 0, SEEK_END);  // later calls end as at the end of the file
    return false;
  };
  // The false from damaged would become 0 here, which means a clean end, so this gives -1 instead.
  auto fail = [&](const char* what) {
    damaged(what);
    return -1;
  };
  // 1: a record was read, 0: the file ended cleanly, -1: damage (already reported).
  auto nextRecord = [&]() -> int {
    recordStart = ftello(inputFile);
    if (recordStart < 0) return fail("cannot tell the position in the file");
    if (fileSize < kFirstScanOffset) {
      recordStart = 0;
      return fail("file header cut off");
    }
    int64_t left = fileSize - recordStart;
    // Only a file that stops exactly between two scans ends cleanly; a single byte more is
    // reported as a record cut off.
    if (left <= 0) return 0;
    if (left < recSize || !readSpecHeader(inputFile, info))
      return fail("scan record cut off");
    if (info.zStateCount < 0 || info.ezStateCount < 0 || info.peakCount < 0)
      return fail("negative count");
    left -= recSize;
    // Two Z states and one EZ state take 2 * 12 + 1 * 20 = 44 bytes. The negative counts are
    // already refused, as they could make this sum look small enough.
    int64_t states = info.zStateCount * kZStateSize + info.ezStateCount * kEZStateSize;
    if (states > left) return fail("charge states run past the end of the file");
    // A count says nothing about the size of compressed peaks; their stream lengths are checked
    // when they are read.
    if (!compressed && info.peakCount * kPlainPeakSize > left - states)
      return fail("peaks run past the end of the file");
    return 1;
  };

  int found;
  if (wantedScan == 0) {
    found = nextRecord();
  } else {
    if (fseeko(inputFile, kFirstScanOffset, SEEK_SET) != 0) return false;
    for (;;) {
      found = nextRecord();
      if (found != 1 || info.scanNumbers[0] == wantedScan) break;
      int64_t skip = info.zStateCount * kZStateSize + info.ezStateCount * kEZStateSize;
      // The record does not hold the packed size, so the two lengths behind the charge states must
      // be read: with 700 and 300, the next record is 1000 bytes further on.
      if (compressed) {
        if (fseeko(inputFile, skip, SEEK_CUR) != 0) return damaged("cannot skip charge states");
        unsigned char lengths[8];
        int64_t left = fileSize - ftello(inputFile);
        if (left < 8 || !readExactly(inputFile, lengths, 8)) return damaged("peak block cut off");
        int32_t mzLength = getInt32(lengths);
        int32_t intensityLength = getInt32(lengths + 4);
        if (mzLength < 0 || intensityLength < 0) return damaged("negative peak stream length");
        skip = static_cast<int64_t>(mzLength) + intensityLength;
        // Seeking beyond the end of a file can succeed, and nextRecord would then take the cut-off
        // scan for a clean end.
        if (skip > left - 8) return damaged("peak streams run past the end of the file");
      } else {
        skip += info.peakCount * kPlainPeakSize;
      }
      if (fseeko(inputFile, skip, SEEK_CUR) != 0) return damaged("cannot skip the scan");
    }
  }
  if (found != 1) return false;

  const size_t zBytes = static_cast<size_t>(info.zStateCount * kZStateSize);
  const size_t ezBytes = static_cast<size_t>(info.ezStateCount * kEZStateSize);
  // nextRecord has held both counts against the file size, which bounds this allocation.
  std::vector<unsigned char> states(zBytes + ezBytes);
  if (!readExactly(inputFile, states.data(), states.size()))
    return damaged("charge states cut off");
  const unsigned char* p = states.data();
  for (int i = 0; i < info.zStateCount; i++, p += kZStateSize)
    spec.addZState(getInt32(p), getFloat64(p + 4));
  // The EZ states lie directly behind the Z states, so p goes on from where the first loop left
  // it.
  for (int i = 0; i < info.ezStateCount; i++, p += kEZStateSize)
    spec.addEZState(getInt32(p), getFloat64(p + 4), getFloat32(p + 12), getFloat32(p + 16));

  spec.setScanNumber(info.scanNumbers[0], false);
  spec.setScanNumber(info.scanNumbers[1], true);
  spec.setRTime(info.rTime);
  spec.setMZ(info.mz);
  spec.setBPI(info.bpi);
  spec.setBPM(info.bpm);
  spec.setConversionA(info.conversionA);
  spec.setConversionB(info.conversionB);
  spec.setIonInjectionTime(info.ionInjectionTime);
  spec.setTIC(info.tic);

  // From here on a failure still empties spec through damaged, so no scan is delivered with its
  // attributes but without its peaks.
  if (compressed) {
    int64_t left = fileSize - ftello(inputFile);
    if (const char* what = readCompressedBlock(inputFile, info.peakCount, left, spec))
      return damaged(what);
  } else {
    const size_t n = static_cast<size_t>(info.peakCount);
    // Peaks are packed at 12 bytes in the file, while Peak_T may have padding, so they go through
    // a byte block: peak 2 has its m/z at 24 and its intensity at 32.
    std::vector<unsigned char> block(n * kPlainPeakSize);
    if (!readExactly(inputFile, block.data(), block.size())) return damaged("peaks cut off");
    std::vector<Peak_T>& peaks = *spec.getPeaks();
    peaks.resize(n);
    for (size_t i = 0; i < n; i++) {
      peaks[i].mz = getFloat64(block.data() + i * kPlainPeakSize);
      peaks[i].intensity = getFloat32(block.data() + i * kPlainPeakSize + 8);
    }
  }
  return true;
}

// The version written is kWrittenVersion, whatever fileVersion the last input had, because
// writeBinarySpecHeader lays out version 3 records only.
bool MSReader::writeBinaryFileHeader(FILE* file, MSObject& obj) {
  unsigned char block[kFirstScanOffset];
  std::memset(block, 0, sizeof(block));
  putInt32(block, binaryFileType);
  putInt32(block + 4, kWrittenVersion);
  // Zeros behind each terminator, so the same header always gives the same bytes.
  MSHeader& h = obj.getHeader();
  for (int i = 0; i < 16; i++)
    std::memcpy(block + 8 + i * 128, h.lines[i], strnlen(h.lines[i], 127));
  return writeAll(file, block, sizeof(block));
}

// The offsets must stay equal to those of the version 3 branch in decodeRecord. The peak count is
// stored here, so spec must not change before its peaks are written.
bool MSReader::writeBinarySpecHeader(FILE* file, Spectrum& spec) {
  const int zCount = spec.sizeZ();
  const int ezCount = spec.sizeEZ();
  // Two Z states and one EZ state give 72 + 24 + 20 = 116 bytes, sent in a single write.
  std::vector<unsigned char> out(kRecordSizeV3 + static_cast<size_t>(zCount) * kZStateSize +
                                 static_cast<size_t>(ezCount) * kEZStateSize);
  unsigned char* p = out.data();
  putInt32(p, spec.getScanNumber(false));
  putInt32(p + 4, spec.getScanNumber(true));
  putFloat64(p + 8, spec.getMZ());
  putFloat32(p + 16, spec.getRTime());
  putFloat32(p + 20, spec.getBPI());
  putFloat64(p + 24, spec.getBPM());
  putFloat64(p + 32, spec.getConversionA());
  putFloat64(p + 40, spec.getConversionB());
  putFloat64(p + 48, spec.getTIC());
  putFloat32(p + 56, spec.getIonInjectionTime());
  putInt32(p + 60, zCount);
  putInt32(p + 64, ezCount);
  putInt32(p + 68, spec.size());
  p += kRecordSizeV3;
  for (int i = 0; i < zCount; i++, p += kZStateSize) {
    ZState& z = spec.atZ(i);
    putInt32(p, z.charge);
    putFloat64(p + 4, z.mPlusH);
  }
  for (int i = 0; i < ezCount; i++, p += kEZStateSize) {
    EZState& z = spec.atEZ(i);
    putInt32(p, z.charge);
    putFloat64(p + 4, z.mPlusH);
    putFloat32(p + 12, z.precursorRTime);
    putFloat32(p + 16, z.precursorArea);
  }
  return writeAll(file, out.data(), out.size());
}

bool MSReader::writeBinarySpec(FILE* file, Spectrum& spec) {
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  std::vector<unsigned char> out(peaks.size() * kPlainPeakSize);
  unsigned char* p = out.data();
  for (const Peak_T& peak : peaks) {
    putFloat64(p, peak.mz);
    putFloat32(p + 8, peak.intensity);
    p += kPlainPeakSize;
  }
  return writeAll(file, out.data(), out.size());
}

// Writes the block that readCompressedBlock reads: two lengths, the m/z stream, the intensity
// stream. A scan without peaks still gets two valid streams, which inflateExactly requires.
bool MSReader::writeCompressSpec(FILE* file, Spectrum& spec) {
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  const size_t n = peaks.size();
  std::vector<unsigned char> mzBytes(n * 8 + 1);  // +1: never a null source for zlib
  std::vector<unsigned char> intensityBytes(n * 4 + 1);
  for (size_t i = 0; i < n; i++) {
    putFloat64(mzBytes.data() + i * 8, peaks[i].mz);
    putFloat32(intensityBytes.data() + i * 4, peaks[i].intensity);
  }
  const uLong mzBound = compressBound(static_cast<uLong>(n * 8));
  const uLong intensityBound = compressBound(static_cast<uLong>(n * 4));
  std::vector<unsigned char> out(8 + mzBound + intensityBound);
  // compress takes the available room in these variables and replaces it with the bytes used.
  uLongf mzLength = mzBound;
  uLongf intensityLength = intensityBound;
  if (compress(out.data() + 8, &mzLength, mzBytes.data(), static_cast<uLong>(n * 8)) != Z_OK)
    return false;
  // Starts behind the bytes the first stream really used, not behind its bound, so the streams lie
  // back to back as the reader expects.
  if (compress(out.data() + 8 + mzLength, &intensityLength, intensityBytes.data(),
               static_cast<uLong>(n * 4)) != Z_OK)
    return false;
  // The lengths are stored as signed 32-bit values, and a larger one would read back wrong.
  if (mzLength > INT32_MAX || intensityLength > INT32_MAX) return false;
  putInt32(out.data(), static_cast<int32_t>(mzLength));
  putInt32(out.data() + 4, static_cast<int32_t>(intensityLength));
  return writeAll(file, out.data(), 8 + mzLength + intensityLength);
}
