// Internal to Velomar: conversions between numbers and text on the hot paths of
// the text readers and writers. Each gives exactly the bytes of the C library
// routine it names, only faster. Nothing here throws or allocates beyond
// growing the output string (and a string for a peak line of the exact road).
#ifndef VELOMAR_NUMBERTEXT_H
#define VELOMAR_NUMBERTEXT_H

#include <cstddef>
#include <functional>
#include <string>

#include "Spectrum.h"

// Appends v as "%.*f" with the given number of decimals writes it.
void appendFixed(std::string& out, double v, int decimals);
// Appends v as "%d" writes it.
void appendInteger(std::string& out, int v);
// Appends one peak line ("m/z intensity\n") by the peak-line rule: the intensity
// with one decimal fewer when its last decimal is 0, a single 0 when it rounds
// below 1.
void appendPeakLine(std::string& out, double mz, float intensity, int intensityPrecision,
                    int mzPrecision);
// Takes a block of text; false stops the caller.
using TextSink = std::function<bool(const char* text, size_t size)>;
// Hands the lines of count peaks, each as appendPeakLine writes it, to sink in
// order, in blocks of a few thousand bytes built in place. Stops at the first
// block that sink refuses, and returns false then.
bool formatPeakLines(const Peak_T* peaks, size_t count, int intensityPrecision, int mzPrecision,
                     const TextSink& sink);
// The same lines appended to out.
void appendPeakLines(std::string& out, const Peak_T* peaks, size_t count, int intensityPrecision,
                     int mzPrecision);

#endif
