#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "NumberText.h"
#include "UnderSanitizer.h"

namespace {

std::string printfFixed(double v, int decimals) {
  char buf[1024];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

std::string fast(double v, int decimals) {
  std::string s;
  appendFixed(s, v, decimals);
  return s;
}

// A peak line by the rule, written with printf.
std::string ruleLine(double m, float v, int p, int q) {
  char t[512], line[1024];
  if (p > 0) {
    std::snprintf(t, sizeof(t), "%.*f", p, static_cast<double>(v));
    if (t[0] == '0') {
      std::snprintf(line, sizeof(line), "%.*f 0\n", q, m);
      return line;
    }
    if (t[std::strlen(t) - 1] == '0') p--;
  }
  std::snprintf(line, sizeof(line), "%.*f %.*f\n", q, m, p, static_cast<double>(v));
  return line;
}

}  // namespace

TEST(NumberText, FixedMatchesPrintfOnSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0,    -0.0,    0.5,     1.5,    2.5,     -2.5,   0.125,
                           0.05,   0.15,    1e-300,  -1e-320, 5e-324, 1e300,  1.7976931348623157e308,
                           -1e308, 123456789012345678.0, 0.00005, 0.00015, inf, -inf,
                           nan,    -nan,    999999.99995, 1e22, 4503599627370497.5};
  for (double v : values) {
    for (int d : {-1, 0, 1, 2, 4, 6, 10, 17, 40, 60}) {
      EXPECT_EQ(fast(v, d), printfFixed(v, d)) << "value " << v << " decimals " << d;
    }
  }
}

TEST(NumberText, FixedMatchesPrintfOnRandomValues) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mz(0, 5000);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 200000; i++) {
    double v;
    switch (i % 4) {
      case 0: v = mz(rng); break;
      case 1: v = std::ldexp(mz(rng), exponent(rng)); break;
      case 2: {  // arbitrary bit patterns, finite or not
        uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof(v));
        break;
      }
      default:  // exact halves at the rounding position are the hard case
        v = (static_cast<double>(rng() % 2000000) + 0.5) / 10000.0;
        break;
    }
    int d = static_cast<int>(rng() % 8);
    ASSERT_EQ(fast(v, d), printfFixed(v, d)) << "value bits of " << v << " decimals " << d;
    float f = static_cast<float>(v);
    ASSERT_EQ(fast(f, d), printfFixed(f, d));
  }
}

TEST(NumberText, PeakLineRule) {
  struct Case {
    float intensity;
    int p;
    int q;
    const char* line;
  };
  const Case cases[] = {
      {0.4f, 1, 4, "100.0000 0\n"},      {12.0f, 1, 4, "100.0000 12\n"},
      {7.5f, 1, 4, "100.0000 7.5\n"},    {12.5f, 2, 4, "100.0000 12.5\n"},
      {12.0f, 2, 4, "100.0000 12.0\n"},  {0.96f, 1, 4, "100.0000 1\n"},
      {12.96f, 1, 4, "100.0000 13\n"},   {5.0f, 0, 2, "100.00 5\n"},
      {5.25f, -1, 1, "100.0 5.250000\n"}, {-0.04f, 1, 4, "100.0000 -0\n"},
  };
  for (const Case& c : cases) {
    std::string s;
    appendPeakLine(s, 100.0, c.intensity, c.p, c.q);
    EXPECT_EQ(s, c.line) << c.intensity << " p=" << c.p;
  }
}

// The rule spelled out with printf, against the fast line builder.
TEST(NumberText, PeakLinesMatchTheRuleWrittenWithPrintf) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> mz(50, 5000);
  std::exponential_distribution<double> intensity(0.05);
  char expected[1024];
  for (int i = 0; i < 100000; i++) {
    double m = mz(rng);
    float v = static_cast<float>(intensity(rng));
    if (i % 10 == 0) v = -v;
    if (i % 17 == 0) v = std::round(v);
    if (i % 101 == 0) v = std::numeric_limits<float>::infinity();
    if (i % 103 == 0) v = 3e38f;
    int p = static_cast<int>(rng() % 5) - 1;
    int q = static_cast<int>(rng() % 7);
    if (p > 0) {
      char t[512];
      std::snprintf(t, sizeof(t), "%.*f", p, static_cast<double>(v));
      size_t n = std::strlen(t);
      if (t[0] == '0') {
        std::snprintf(expected, sizeof(expected), "%.*f 0\n", q, m);
      } else {
        std::snprintf(expected, sizeof(expected), "%.*f %.*f\n", q, m, t[n - 1] == '0' ? p - 1 : p,
                      static_cast<double>(v));
      }
    } else {
      std::snprintf(expected, sizeof(expected), "%.*f %.*f\n", q, m, p, static_cast<double>(v));
    }
    std::string line;
    appendPeakLine(line, m, v, p, q);
    ASSERT_EQ(line, expected) << "p=" << p << " q=" << q;
  }
}

// The fast road of the peak lines decides in double precision; the values that
// test it lie at, or within a few ulps of, the halfway points between two texts,
// for every precision it takes, and at the ends of its range.
TEST(NumberText, PeakLinesMatchPrintfNearRoundingBoundaries) {
  std::mt19937_64 rng(777);
  const double scales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  int checked = 0;
  for (int i = 0; i < 300000; i++) {
    const int q = static_cast<int>(rng() % 10);
    const int p = 1 + static_cast<int>(rng() % 9);
    // A halfway point of the m/z's last decimal, then a few ulps either side.
    const double whole = static_cast<double>(rng() % (i % 3 == 0 ? 100000000000ull : 100000ull));
    double m = (whole + 0.5) / scales[q];
    const int steps = static_cast<int>(rng() % 7) - 3;
    for (int s = 0; s < std::abs(steps); s++) m = std::nextafter(m, steps > 0 ? 1e300 : 0.0);
    // The intensity likewise, as a float.
    float v = static_cast<float>((static_cast<double>(rng() % 10000000) + 0.5) / scales[p]);
    const int vSteps = static_cast<int>(rng() % 5) - 2;
    for (int s = 0; s < std::abs(vSteps); s++) v = std::nextafter(v, vSteps > 0 ? 3e38f : 0.0f);
    if (i % 50 == 0) v = -v;
    if (i % 77 == 0) v = -0.0f;
    if (i % 91 == 0) m = -0.0;
    if (i % 97 == 0) v = static_cast<float>(std::ldexp(1.0, static_cast<int>(rng() % 60)));  // up to 2^59
    std::string line;
    appendPeakLine(line, m, v, p, q);
    ASSERT_EQ(line, ruleLine(m, v, p, q)) << "p=" << p << " q=" << q;
    checked++;
  }
  EXPECT_EQ(checked, 300000);
}

// Where the fast road takes another course: intensities that are exact ties at
// their last decimal (a float times 10^d is exact, so these must round to even)
// and their neighbours, powers of ten, values of 9 to 16 digits, the top of its
// range (2^52), values below 1, and no decimals. The writers' precisions (1 and
// 4) have a loop of their own in appendPeakLines, checked on the same values.
TEST(NumberText, PeakLinesMatchPrintfOnTiesPowersOfTenAndLongValues) {
#if defined(PELORIN_UNDER_ASAN)
  const int count = 100000;
#else
  const int count = 1000000;
#endif
  std::mt19937_64 rng(31337);
  auto nudge = [&rng](auto x) {  // up to 2 ulps either way
    const int steps = static_cast<int>(rng() % 5) - 2;
    for (int s = 0; s < std::abs(steps); s++) x = std::nextafter(x, steps > 0 ? x + x + 1 : -x - x - 1);
    return x;
  };
  std::vector<Peak_T> peaks;
  std::string expectedAtOnce;
  for (int i = 0; i < count; i++) {
    const int p = static_cast<int>(rng() % 10);
    const int q = static_cast<int>(rng() % 10);
    double m = 0;
    float v = 0;
    switch (i % 4) {
      case 0:  // (2j + 1) / 2^(p + 1) x 10^p ends in a half; deeper halvings do not
        m = static_cast<double>(rng() % 4000000) / 1000.0;
        v = static_cast<float>(static_cast<double>(2 * (rng() % (1 << 22)) + 1) /
                               std::ldexp(1.0, p + 1 + static_cast<int>(rng() % 3)));
        break;
      case 1: {  // powers of ten
        const int k = static_cast<int>(rng() % 26) - 9;
        m = std::pow(10.0, k);
        v = static_cast<float>(std::pow(10.0, k % 17));
        break;
      }
      case 2:  // up to 16 digits once scaled
        m = static_cast<double>(rng() % (1ull << 52)) / std::pow(10.0, q);
        v = static_cast<float>(static_cast<double>(rng() % (1ull << 52)) / std::pow(10.0, p));
        break;
      default:  // just below or at 2^52 once scaled, and below 1
        m = (i % 8 == 3) ? (std::ldexp(1.0, 52) - static_cast<double>(rng() % 4)) / std::pow(10.0, q)
                         : static_cast<double>(rng() % 1000000) / 1e6;
        v = (i % 8 == 3) ? static_cast<float>(std::ldexp(1.0, 52) / std::pow(10.0, p))
                         : static_cast<float>(rng() % 1000000) / 1e6f;
        break;
    }
    m = nudge(m);
    v = nudge(v);
    std::string line;
    appendPeakLine(line, m, v, p, q);
    ASSERT_EQ(line, ruleLine(m, v, p, q)) << "p=" << p << " q=" << q;
    if (i % 4 == 0) {
      peaks.push_back({m, v});
      expectedAtOnce += ruleLine(m, v, 1, 4);
    }
  }
  std::string atOnce;
  appendPeakLines(atOnce, peaks.data(), peaks.size(), 1, 4);
  EXPECT_EQ(atOnce, expectedAtOnce);
}

// The writers' precisions (intensity 1, m/z 4) have a line writer of their own
// for m/z below 10^4 and intensities below 10^4: every tenth up to beyond its
// edge, each with its halfway point and neighbours, against m/z at each edge of
// a digit count.
TEST(NumberText, PeakLinesAtWritersPrecisionsMatchPrintfAcrossTheirEdges) {
  const double mzEdges[] = {0,      0.00004,   0.00005,  0.00006,  9.99995,    9.99994,   10,
                            99.99995, 100,     999.99995, 1000,     9999.99994, 9999.99995, 10000,
                            12345.6789, 0.5,   1234.5,    150.25,   1999.00005};
  std::vector<Peak_T> peaks;
  std::string expected;
#if defined(PELORIN_UNDER_ASAN)
  const int step = 7;
#else
  const int step = 1;
#endif
  for (int k = 0; k <= 110000; k += step) {
    const double tenth = k / 10.0;
    const float values[] = {static_cast<float>(tenth), static_cast<float>(tenth + 0.05),
                            std::nextafter(static_cast<float>(tenth + 0.05), 0.0f),
                            std::nextafter(static_cast<float>(tenth + 0.05), 1e30f),
                            std::nextafter(static_cast<float>(tenth), 0.0f)};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
      double m = mzEdges[(static_cast<size_t>(k) * 5 + i) % (sizeof mzEdges / sizeof mzEdges[0])];
      if (k % 3 == 1) m = std::nextafter(m, 0.0);
      if (k % 3 == 2) m = std::nextafter(m, 1e300);
      std::string line;
      appendPeakLine(line, m, values[i], 1, 4);
      ASSERT_EQ(line, ruleLine(m, values[i], 1, 4)) << "k=" << k << " i=" << i;
      peaks.push_back({m, values[i]});
      expected += line;
    }
  }
  std::string atOnce;
  appendPeakLines(atOnce, peaks.data(), peaks.size(), 1, 4);
  EXPECT_EQ(atOnce, expected);
}

// Many lines at once, across the chunks they are built in, with lines that need
// the exact road (huge, negative, not finite) among them.
TEST(NumberText, PeakLinesAtOnceEqualOneByOne) {
  std::mt19937_64 rng(99);
  std::vector<Peak_T> peaks;
  for (int i = 0; i < 5000; i++) {
    Peak_T p{150 + static_cast<double>(rng() % 18500000) / 10000.0, static_cast<float>(rng() % 1000000) / 10.0f};
    if (i % 611 == 0) p.intensity = 3e38f;
    if (i % 733 == 0) p.mz = -p.mz;
    if (i % 977 == 0) p.intensity = std::numeric_limits<float>::quiet_NaN();
    peaks.push_back(p);
  }
  for (int p : {1, 2, 0}) {
    std::string oneByOne = "head ", atOnce = "head ";
    for (const Peak_T& peak : peaks) appendPeakLine(oneByOne, peak.mz, peak.intensity, p, 4);
    appendPeakLines(atOnce, peaks.data(), peaks.size(), p, 4);
    EXPECT_EQ(atOnce, oneByOne) << "p=" << p;
  }
}

TEST(NumberText, IntegerMatchesPrintf) {
  for (int v : {0, -1, 7, 1500, 2147483647, -2147483647 - 1}) {
    std::string s;
    appendInteger(s, v);
    EXPECT_EQ(s, std::to_string(v));
  }
}
