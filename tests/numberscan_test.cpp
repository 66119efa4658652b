// The shared number scanner against the C library it stands in for: the same
// value (bit for bit, NaN sign included) and the same number of characters taken.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "io/NumberScan.h"

namespace {

template <typename T>
std::string bitsOf(T v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  std::string s;
  for (unsigned char c : b) s += std::to_string(c) + ".";
  return s;
}

const char* const kTexts[] = {
    // plain decimals, the fast road
    "0", "-0", "1", "-1", "123.4567", "-123.4567", "0.1", ".5", "-.5", "5.", "1234567890123456789",
    "12345678901234567890", "9007199254740993", "16777217", "0.00000000001", "3.14159265358979323846",
    "100.5000 20", "1.5\t2", "1.5-2", "007", "-007.0700",
    // exponents, long mantissas, limits
    "1e5", "1E5", "1e+5", "1e-5", "1.5e300", "1e400", "-1e400", "1e-400", "4.9e-324", "2.4e-324",
    "1.17549435e-38", "3.4028235e38", "3.4028236e38", "1e39", "1e-46",
    "0.1000000000000000055511151231257827021181583404541015625",
    "123456789012345678901234567890e-10",
    // forms only the C library reads
    "+1", "+1.5", "+.5", "0x10", "0X1p3", "-0x1.8p1", "0x", "0xg", "inf", "-INF", "infinity", "Infinity5",
    "infin", "nan", "-nan", "NAN(abc_1)", "nan(", "nan()",
    // no number or a cut one
    "", "-", "+", ".", "-.", "e5", "1.5e", "1.5e+", "1.5E-x", "abc", "1,5", "1.2.3", "--1", "1__0",
};

template <typename T>
void expectLikeLibrary(const char* text) {
  const char* end = text + std::strlen(text);
  T value = 0;
  size_t taken = parseNumber(text, end, value);
  char* stop = nullptr;
  T expected;
  if constexpr (std::is_same_v<T, float>) {
    expected = std::strtof(text, &stop);
  } else {
    expected = std::strtod(text, &stop);
  }
  EXPECT_EQ(taken, static_cast<size_t>(stop - text)) << '"' << text << '"';
  if (taken > 0) {
    EXPECT_EQ(bitsOf(value), bitsOf(expected)) << '"' << text << '"';
  }
}

}  // namespace

TEST(NumberScan, RealsAsStrtodAndStrtofReadThem) {
  for (const char* text : kTexts) {
    expectLikeLibrary<double>(text);
    expectLikeLibrary<float>(text);
  }
}

// A number that the buffer cuts is read as the library reads the cut text.
TEST(NumberScan, TheEndOfTheBufferEndsTheNumber) {
  const char* text = "123.4567e5";
  for (size_t cut = 0; cut <= std::strlen(text); cut++) {
    std::string part(text, cut);
    double value = 0;
    size_t taken = parseNumber(text, text + cut, value);
    char* stop = nullptr;
    double expected = std::strtod(part.c_str(), &stop);
    EXPECT_EQ(taken, static_cast<size_t>(stop - part.c_str())) << part;
    if (taken > 0) {
      EXPECT_EQ(value, expected) << part;
    }
  }
}

TEST(NumberScan, IntegersAsStrtolReadsThem) {
  const char* const texts[] = {
      "0", "-0", "+7", "42", "-42", "2147483648", "-2147483649", "9223372036854775807",
      "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "99999999999999999999999",
      "-99999999999999999999999", "0000000000000000000000000000012", " \t\v\f\r\n12", "12abc", "1.5",
      "", "-", "+", " ", "abc", "0x1A", "--1",
  };
  for (const char* text : texts) {
    long value = 1;
    size_t taken = parseLong(text, text + std::strlen(text), value);
    char* stop = nullptr;
    errno = 0;
    long expected = std::strtol(text, &stop, 10);
    size_t expectedTaken = stop == text ? 0 : static_cast<size_t>(stop - text);
    EXPECT_EQ(taken, expectedTaken) << '"' << text << '"';
    EXPECT_EQ(value, expected) << '"' << text << '"';
  }
}
