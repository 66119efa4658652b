#include "write/ScanWriter.h"

bool writeFileHeader(FILE* file, ScanLayout layout, const MSHeader& header, int binaryFileType) {
  switch (layout) {
    case ScanLayout::text:
      return writeTextFileHeader(file, header);
    case ScanLayout::binary:
    case ScanLayout::compressed:
      return writeBinaryFileHeader(file, binaryFileType, header);
    case ScanLayout::mgf:
      return writeMgfFileHeader(file, false);
    case ScanLayout::highResMgf:
      return writeMgfFileHeader(file, true);
  }
  return false;
}

double rTimeInMinutes(float rTime, const WriteSettings& settings) {
  const double t = rTime;
  return settings.rTimeInSeconds ? t / 60.0 : t;
}

double rTimeInSeconds(float rTime, const WriteSettings& settings) {
  const double t = rTime;
  return settings.rTimeInSeconds ? t : t * 60.0;
}

bool writeScan(FILE* file, ScanLayout layout, Spectrum& spec, const WriteSettings& settings) {
  switch (layout) {
    case ScanLayout::text:
      return writeTextScanHeader(file, spec, settings) && writePeakLines(file, spec, settings);
    case ScanLayout::binary:
      return writeBinaryScanHeader(file, spec, settings) && writeBinaryPeaks(file, spec);
    case ScanLayout::compressed:
      return writeBinaryScanHeader(file, spec, settings) && writeCompressedPeaks(file, spec);
    case ScanLayout::mgf:
      return writeMgfScan(file, spec, settings, false);
    case ScanLayout::highResMgf:
      return writeMgfScan(file, spec, settings, true);
  }
  return false;
}
