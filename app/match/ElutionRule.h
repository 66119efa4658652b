// When a feature elutes at a scan, for every way of matching: the scan's retention
// time lies strictly inside the feature's elution widened by the tolerance on both
// sides. A NaN bound or time fails both halves, so such a feature elutes never.
#ifndef PELORIN_ELUTIONRULE_H
#define PELORIN_ELUTIONRULE_H

// The scan comes after the widened start of the elution.
inline bool startedBy(double rt, float first, double tolerance) { return rt > static_cast<double>(first) - tolerance; }

// The scan comes before the widened end of the elution.
inline bool notEndedBy(double rt, float last, double tolerance) { return rt < static_cast<double>(last) + tolerance; }

inline bool elutesAt(float first, float last, double rt, double tolerance) {
  return startedBy(rt, first, tolerance) && notEndedBy(rt, last, tolerance);
}

#endif
