// The shared number scanner against the C library it stands in for: the same
// value (bit for bit, NaN sign included) and the same number of characters taken.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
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

// Bit for bit, without building text: the random test compares millions.
template <typename T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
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

// Plain decimals of every shape that the word-at-a-time road reads (up to eight
// digits and a point) and past it, with random digits, followed by what can end
// a number or go on with it, and with the buffer ending at every distance behind
// the text. Both the scanner and its fast road must agree with the library.
TEST(NumberScan, RandomDecimalsOfEveryShapeAsTheLibraryReadsThem) {
  std::mt19937_64 rng(17);
  const char* const tails[] = {"", " 12.5\n", "\n", "\t", "\r\n", ".", ".5", "e5", "E-3", "x1",
                               "5", "-", "a", "/", ":"};
  char buffer[48];
  long cases = 0;
  for (int round = 0; round < 1500; round++) {
    for (int sign = 0; sign < 2; sign++) {
      for (int whole = 0; whole <= 10; whole++) {
        for (int fraction = -1; fraction <= 10; fraction++) {  // -1: no point
          std::string text = sign ? "-" : "";
          // Leading digits are often small, as in peak lists, sometimes anything.
          for (int i = 0; i < whole; i++) text += static_cast<char>('0' + rng() % 10);
          if (fraction >= 0) text += '.';
          for (int i = 0; i < fraction; i++) text += static_cast<char>('0' + rng() % 10);
          if (text.empty()) continue;  // the library would skip the blank a tail may begin with
          const std::string tail = tails[rng() % (sizeof tails / sizeof tails[0])];
          std::string all = text + tail;
          std::memset(buffer, '7', sizeof buffer);
          std::memcpy(buffer, all.data(), all.size());
          // The buffer ends right after the text, a little later, or far away.
          const size_t ends[] = {text.size(), all.size(), all.size() + rng() % 16, sizeof buffer};
          for (size_t stop : ends) {
            char visible[sizeof buffer + 1];
            std::memcpy(visible, buffer, stop);
            visible[stop] = '\0';
            char* libraryStop = nullptr;
            const double expected = std::strtod(visible, &libraryStop);
            const float expectedFloat = std::strtof(visible, nullptr);
            const size_t expectedTaken = static_cast<size_t>(libraryStop - visible);
            double d = -1;
            float f = -1;
            ASSERT_EQ(parseNumber(buffer, buffer + stop, d), expectedTaken) << '"' << visible << '"';
            ASSERT_EQ(parseNumber(buffer, buffer + stop, f), expectedTaken) << '"' << visible << '"';
            if (expectedTaken > 0) {
              ASSERT_TRUE(sameBits(d, expected)) << '"' << visible << '"';
              ASSERT_TRUE(sameBits(f, expectedFloat)) << '"' << visible << '"';
            }
            double fastD = -1;
            float fastF = -1;
            const size_t fastTaken = parseExactDecimal(buffer, buffer + stop, fastD);
            if (fastTaken > 0) {
              ASSERT_EQ(fastTaken, expectedTaken) << '"' << visible << '"';
              ASSERT_TRUE(sameBits(fastD, expected)) << '"' << visible << '"';
            }
            if (parseExactDecimal(buffer, buffer + stop, fastF) > 0) {
              ASSERT_TRUE(sameBits(fastF, expectedFloat)) << '"' << visible << '"';
            }
            cases++;
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 1000000);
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
