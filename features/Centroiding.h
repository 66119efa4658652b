// Profile scans to centroids. The readers hand over peaks without saying whether
// the file stored them as profile points or centroids, so the scan's own
// content decides (see looksLikeProfile).
#ifndef PELORIN_FEATURES_CENTROIDING_H
#define PELORIN_FEATURES_CENTROIDING_H

#include <vector>

#include <velomar/Spectrum.h>

// Profile points are sampled at a small, steady step: along a peak, each gap
// between neighbouring points is within 10 % of the one before and below
// kProfileStep m/z. Centroids are never that close and that regular (isotope
// peaks of charge 6 are 0.167 apart), so a scan counts as profile when at least
// kProfileRegularShare of its neighbouring gap pairs are such steps. Scans of
// fewer than kProfileMinPoints points count as centroided. Peaks sorted by m/z.
constexpr double kProfileStep = 0.1;
constexpr double kProfileRegularShare = 0.3;
constexpr int kProfileMinPoints = 8;
bool looksLikeProfile(const std::vector<Peak_T>& peaks);

// One centroid per local maximum of intensity: a point above its left neighbour
// and not below its right one, where a neighbour farther than kProfileStep
// belongs to another peak. Of two maxima whose points between never fall below
// kValleyShare of the lower one, only the higher counts: peaks closer than about
// 1.3 times their width are not resolved, and a shoulder is noise. The centroid
// sits at the apex of a three-point fit through the maximum and its neighbours:
// a Gaussian (a parabola through the logarithms) when all three are above zero,
// else a parabola, and the point itself when it has no near neighbour on one
// side. Peaks sorted by m/z; the result is sorted by m/z.
constexpr float kValleyShare = 0.5f;
std::vector<Peak_T> centroidProfile(const std::vector<Peak_T>& peaks);

#endif
