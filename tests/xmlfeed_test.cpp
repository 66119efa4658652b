// The feed both XML readers hand their bytes to expat through: what it leaves
// out, where it says an error lies, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/XmlFeed.h"

namespace {

// A document read from memory through the feed's chunks, jumping over the
// stretches left out as the ramp layer does.
class TextPieces final : public XmlPieces {
 public:
  TextPieces(const std::string& text, XmlFeed* feed, int64_t from, size_t failAt = SIZE_MAX)
      : text(text), feed(feed), position(from), failAt(failAt) {}
  Got next(const char** data, size_t* length) override {
    size_t limit = feed->nextChunk();
    sizes.push_back(limit);
    position = feed->pastSkips(position, &limit);
    if (static_cast<size_t>(position) >= failAt) return readError;
    if (static_cast<size_t>(position) >= text.size()) return end;
    *data = text.data() + position;
    *length = std::min(limit, text.size() - static_cast<size_t>(position));
    position += static_cast<int64_t>(*length);
    return piece;
  }
  std::vector<size_t> sizes;

 private:
  const std::string& text;
  XmlFeed* feed;
  int64_t position;
  size_t failAt;
};

struct Stopper {
  XML_Parser parser;
  bool stopped;
  bool resumable;
};

void XMLCALL stopAtB(void* data, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<Stopper*>(data);
  if (std::string(name) != "b") return;
  s->stopped = true;
  XML_StopParser(s->parser, s->resumable ? XML_TRUE : XML_FALSE);
}

struct Fed {
  XmlFed fed;
  std::string error;
};

// Feeds text from offset from on, leaving out skips, with reads of 4 bytes and up.
Fed feedText(const std::string& text, int64_t from, const std::vector<XmlSkip>& skips, bool stop = false,
             size_t failAt = SIZE_MAX) {
  XML_Parser parser = XML_ParserCreate("ISO-8859-1");
  Stopper stopper{parser, false, false};
  XML_SetUserData(parser, &stopper);
  if (stop) XML_SetStartElementHandler(parser, stopAtB);
  XmlFeed feed;
  feed.begin(from, 4, 16);
  for (const XmlSkip& skip : skips) feed.leaveOut(skip.start, skip.length);
  TextPieces pieces(text, &feed, from, failAt);
  Fed run{feed.run(parser, pieces, false, stopper.stopped), ""};
  if (xmlBroken(run.fed)) run.error = feed.errorText(parser);
  XML_ParserFree(parser);
  return run;
}

TEST(XmlFeed, EndsAndErrorsAtFilePositionsOverWhatIsLeftOut) {
  // "<<<" would break the XML: only the feed's leaving it out lets it through.
  const std::string junk = "xx<<<junk<<<";
  struct Case {
    std::string text;
    int64_t from;
    std::vector<XmlSkip> skips;
    XmlFed fed;
    std::string error;
  } cases[] = {
      {"<a>" + junk + "</a>", 0, {{3, 12}}, XmlFed::ended, ""},
      {"pad<a>" + junk + "</a>", 3, {{6, 12}}, XmlFed::ended, ""},
      // Two stretches, the second right after the first: the error lies past both.
      {"<a>" + junk + junk + "</b>", 0, {{3, 12}, {15, 12}}, XmlFed::notWellFormed, "mismatched tag at byte 29"},
      {"<a>" + junk + "<c>" + junk + "</a>", 0, {{3, 12}, {18, 12}}, XmlFed::notWellFormed,
       "mismatched tag at byte 32"},
      {"<a>" + junk + "<b>", 0, {{3, 12}}, XmlFed::cutOff, "no element found at byte 18"},
      {"<a>" + junk + "<b", 0, {{3, 12}}, XmlFed::cutOff, "unclosed token at byte 15"},
      {"", 0, {}, XmlFed::cutOff, "no element found at byte 0"},
      {"<a>" + junk + "</a><a/>", 0, {{3, 12}}, XmlFed::notWellFormed, "junk after document element at byte 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fed run = feedText(c.text, c.from, c.skips);
    EXPECT_EQ(run.fed, c.fed);
    EXPECT_EQ(run.error, c.error);
  }
}

TEST(XmlFeed, StopsSuspendsAndFailsReading) {
  const std::string text = "<a><x/><b/><c/></a>";
  EXPECT_EQ(feedText(text, 0, {}, true).fed, XmlFed::stopped);
  EXPECT_EQ(feedText(text, 0, {}, false, 8).fed, XmlFed::readError);
  // Broken before the read fails: the parser says so first.
  EXPECT_EQ(feedText("<a></x>" + text, 0, {}, false, 12).fed, XmlFed::notWellFormed);

  // A pause, then the rest from where it paused.
  XML_Parser parser = XML_ParserCreate("ISO-8859-1");
  Stopper stopper{parser, false, true};
  XML_SetUserData(parser, &stopper);
  XML_SetStartElementHandler(parser, stopAtB);
  XmlFeed feed;
  feed.begin(0, 4, 16);
  TextPieces pieces(text, &feed, 0);
  EXPECT_EQ(feed.run(parser, pieces, false, stopper.stopped), XmlFed::suspended);
  EXPECT_EQ(feed.filePosition(XML_GetCurrentByteIndex(parser)), 11);  // just past <b/>
  stopper.stopped = false;
  XML_SetStartElementHandler(parser, nullptr);
  EXPECT_EQ(feed.run(parser, pieces, true, stopper.stopped), XmlFed::ended);
  // Reads begin small and double up to the most.
  EXPECT_EQ(pieces.sizes, (std::vector<size_t>{4, 8, 16, 16}));
  XML_ParserFree(parser);
}

TEST(XmlFeed, PositionsOfStretchesFoundAsItGoes) {
  // Stretches listed while the positions asked for move on, as the mzML reader does.
  XmlFeed feed;
  feed.begin(100, 4, 16);
  EXPECT_EQ(feed.filePosition(5), 105);
  feed.leaveOut(110, 20);
  EXPECT_EQ(feed.filePosition(9), 109);
  EXPECT_EQ(feed.filePosition(10), 130);  // the first byte after the stretch
  feed.leaveOut(140, 5);
  feed.leaveOut(145, 5);
  EXPECT_EQ(feed.filePosition(19), 139);
  EXPECT_EQ(feed.filePosition(20), 150);
  EXPECT_EQ(feed.filePosition(25), 155);
  // The stateless form gives the same over the whole list.
  const std::vector<XmlSkip> skips{{110, 20}, {140, 5}, {145, 5}};
  for (int64_t index : {5, 9, 10, 19, 20, 25}) {
    XmlFeed again;
    again.begin(100, 4, 16);
    for (const XmlSkip& skip : skips) again.leaveOut(skip.start, skip.length);
    EXPECT_EQ(xmlFilePosition(100, &skips, index), again.filePosition(index)) << index;
  }
  // Many stretches, listed while positions are asked for: what lies behind is
  // forgotten without losing the count of bytes left out.
  XmlFeed many;
  many.begin(0, 4, 16);
  std::vector<XmlSkip> all;
  for (int64_t i = 0; i < 500; ++i) {
    all.push_back(XmlSkip{i * 10 + 5, 3});
    many.leftOut(i * 10 + 5, 3);
    const int64_t index = i * 7 + 4;
    ASSERT_EQ(many.filePosition(index), xmlFilePosition(0, &all, index)) << i;
  }
}

}  // namespace
