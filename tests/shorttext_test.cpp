/*
 * Checks that a ShortText reads as the std::string it was built from, cut at kMaxLength. For each
 * length one text goes through a chain of construction, printing, copy, move and self-assignment,
 * then into a growing vector, and is compared with the same kept string along the way. A second
 * test covers unequal and empty texts.
 */
#include "features/ShortText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Lengths either side of the switch from in place to the heap, and past the cut.
TEST(ShortText, KeepsTextOfEveryLengthThroughCopiesAndMoves) {
  for (size_t length : {0, 1, 8, 9, 10, 11, 255, 256, 1000}) {
    SCOPED_TRACE(length);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    const std::string kept = text.substr(0, ShortText::kMaxLength);

    ShortText t(text);
    EXPECT_EQ(t, kept);
    EXPECT_EQ(t.size(), kept.size());
    std::ostringstream out;
    out << t;
    EXPECT_EQ(out.str(), kept);

    ShortText copy(t);
    ShortText assigned("x", 1);
    assigned = t;
    EXPECT_EQ(copy, kept);
    EXPECT_EQ(assigned, kept);

    ShortText moved(std::move(copy));
    EXPECT_EQ(moved, kept);
    ShortText moveAssigned("longer than nine", 16);
    moveAssigned = std::move(moved);
    EXPECT_EQ(std::string(moveAssigned), kept);

    const ShortText& same = moveAssigned;
    moveAssigned = same;  // self-assignment keeps the text
    // The source is the object's own buffer, so an assign that released or overwrote it before
    // copying would fail the next check.
    moveAssigned.assign(moveAssigned.data(), moveAssigned.size());
    EXPECT_EQ(moveAssigned, kept);

    // A vector regrowing moves every element.
    std::vector<ShortText> list;
    for (int i = 0; i < 20; ++i) list.push_back(t);
    for (const ShortText& e : list) EXPECT_EQ(e, kept);
  }
}

TEST(ShortText, ComparesByText) {
  EXPECT_EQ(ShortText("_", 1), std::string("_"));
  EXPECT_NE(ShortText("_", 1), std::string("__"));
  EXPECT_NE(ShortText("abcdefghij", 10), ShortText("abcdefghik", 10));
  EXPECT_EQ(ShortText(), std::string());
}

}  // namespace
