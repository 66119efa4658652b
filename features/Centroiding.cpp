#include "Centroiding.h"

#include <algorithm>
#include <cmath>

bool looksLikeProfile(const std::vector<Peak_T>& peaks) {
  if (peaks.size() < static_cast<size_t>(kProfileMinPoints)) return false;
  size_t pairs = 0;
  size_t regular = 0;
  for (size_t i = 2; i < peaks.size(); ++i) {
    const double before = peaks[i - 1].mz - peaks[i - 2].mz;
    const double after = peaks[i].mz - peaks[i - 1].mz;
    ++pairs;
    if (before > 0 && after > 0 && before < kProfileStep && after < kProfileStep &&
        std::fabs(after - before) <= 0.1 * before)
      ++regular;
  }
  return static_cast<double>(regular) >= kProfileRegularShare * static_cast<double>(pairs);
}

namespace {

struct Apex {
  double offset;  // from the middle point
  double height;
};

// The parabola through (-left, y0), (0, y1), (right, y2), with y1 the largest.
bool parabolaApex(double left, double right, double y0, double y1, double y2, Apex& apex) {
  const double curvature = ((y0 - y1) / left + (y2 - y1) / right) / (left + right);
  if (!(curvature < 0)) return false;
  const double slope = (y2 - y1) / right - curvature * right;
  double offset = -slope / (2 * curvature);
  if (offset < -left) offset = -left;
  if (offset > right) offset = right;
  apex.offset = offset;
  apex.height = y1 + slope * offset + curvature * offset * offset;
  return true;
}

Peak_T fitMaximum(const Peak_T& prev, const Peak_T& top, const Peak_T& next) {
  const double left = top.mz - prev.mz;
  const double right = next.mz - top.mz;
  Peak_T centroid = top;
  if (!(left > 0 && right > 0)) return centroid;
  Apex apex;
  if (prev.intensity > 0 && next.intensity > 0) {
    if (parabolaApex(left, right, std::log(prev.intensity), std::log(top.intensity),
                     std::log(next.intensity), apex)) {
      centroid.mz = top.mz + apex.offset;
      centroid.intensity = static_cast<float>(std::exp(apex.height));
    }
  } else if (parabolaApex(left, right, prev.intensity, top.intensity, next.intensity, apex)) {
    centroid.mz = top.mz + apex.offset;
    centroid.intensity = static_cast<float>(apex.height);
  }
  return centroid;
}

}  // namespace

std::vector<Peak_T> centroidProfile(const std::vector<Peak_T>& peaks) {
  const size_t n = peaks.size();
  auto near = [&peaks](size_t a, size_t b) { return peaks[b].mz - peaks[a].mz <= kProfileStep; };
  // Local maxima; a neighbour farther than a profile step belongs to another peak.
  std::vector<size_t> maxima;
  for (size_t i = 0; i < n; ++i) {
    const float y = peaks[i].intensity;
    if (!(y > 0)) continue;
    if (i > 0 && near(i - 1, i) && !(y > peaks[i - 1].intensity)) continue;
    if (i + 1 < n && near(i, i + 1) && !(y >= peaks[i + 1].intensity)) continue;
    // A shoulder is no peak of its own: while the points between this maximum and
    // the last one run on without a break and never fall below kValleyShare of
    // the lower of the two, they are one peak, at the higher maximum.
    if (!maxima.empty()) {
      const size_t last = maxima.back();
      float valley = y;
      bool joined = true;
      for (size_t j = last; j < i && joined; ++j) {
        joined = near(j, j + 1);
        valley = std::min(valley, peaks[j + 1].intensity);
      }
      if (joined && valley >= kValleyShare * std::min(y, peaks[last].intensity)) {
        if (y > peaks[last].intensity) maxima.back() = i;
        continue;
      }
    }
    maxima.push_back(i);
  }
  std::vector<Peak_T> centroids;
  centroids.reserve(maxima.size());
  for (size_t i : maxima) {
    const bool leftNear = i > 0 && near(i - 1, i);
    const bool rightNear = i + 1 < n && near(i, i + 1);
    centroids.push_back(leftNear && rightNear ? fitMaximum(peaks[i - 1], peaks[i], peaks[i + 1]) : peaks[i]);
  }
  return centroids;
}
