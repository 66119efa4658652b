/*
 * Reads a byte source into a staging buffer and cuts it into pieces for the parser, skipping
 * base64 text that follows a <binary> tag. After begin, run passes this object to the XmlFeed,
 * which gets its pieces from next, and next calls fill when the stage runs short. Each skipped
 * stretch is reported to the feed, so that parser indexes can still be turned into file positions.
 * A kept text waits in a queue under its tag's parser index until takeText asks for it.
 */
#include "input/MzmlFeed.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxChunk = 1 << 20;
const char kTag[] = "<binary>";
constexpr size_t kTagLength = sizeof kTag - 1;

struct Base64Bytes {
  bool ok[256];
  Base64Bytes() {
    std::memset(ok, 0, sizeof ok);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n";
    for (const char* c = alphabet; *c != '\0'; ++c) ok[static_cast<unsigned char>(*c)] = true;
  }
};
const Base64Bytes kBase64;

// Judges characters only, not their order or the padding. An empty range passes, so an empty
// element takes the same path as a full one.
bool onlyBase64(const char* begin, const char* end) {
  for (const char* c = begin; c < end; ++c) {
    if (!kBase64.ok[static_cast<unsigned char>(*c)]) return false;
  }
  return true;
}

}  // namespace

void MzmlFeed::begin(ByteSource* from, int64_t position, size_t firstChunk, bool keep) {
  feed.begin(position, firstChunk, kMaxChunk);
  source = from;
  readAt = position;
  keepTexts = keep;
  sourceEnded = false;
  readFailed = false;
  stagePos = stageEnd = 0;
  texts.clear();
}

// Moves the unhanded bytes to the front and may reallocate the stage, so pointers into it, a piece
// handed out earlier included, do not outlive this call.
bool MzmlFeed::fill() {
  if (sourceEnded) return false;
  if (stagePos > 0) {
    std::memmove(stage.data(), stage.data() + stagePos, stageEnd - stagePos);
    stageEnd -= stagePos;
    stagePos = 0;
  }
  const size_t chunk = feed.nextChunk();
  if (stage.size() < stageEnd + chunk) stage.resize(std::max(stage.size() * 2, stageEnd + chunk));
  int64_t got = source->read(readAt, stage.data() + stageEnd, chunk);
  if (got < 0) {
    readFailed = true;
    sourceEnded = true;
    return false;
  }
  if (got == 0) {
    sourceEnded = true;
    return false;
  }
  readAt += got;
  stageEnd += static_cast<size_t>(got);
  return true;
}

XmlPieces::Got MzmlFeed::next(const char** data, size_t* length) {
  for (;;) {
    // A read error is reported only once the bytes staged before it have been handed over.
    if (stagePos == stageEnd && !fill()) return readFailed ? XmlPieces::readError : XmlPieces::end;
    const char* begin = stage.data() + stagePos;
    const char* stageStop = stage.data() + stageEnd;
    const char* tag = static_cast<const char*>(memmem(begin, static_cast<size_t>(stageStop - begin), kTag, kTagLength));
    if (tag == nullptr) {
      // A tag may straddle the end of the stage: keep its possible start back.
      size_t safe = static_cast<size_t>(stageStop - begin);
      // With 100 bytes staged and no tag found, 92 go out and 8 wait for more data. Once the
      // source has ended, nothing can complete a tag and all of them go.
      if (!sourceEnded) safe = safe > kTagLength ? safe - kTagLength : 0;
      if (safe == 0) {
        // If fill fails with bytes still staged, sourceEnded is now set, and the next round hands
        // them over whole.
        if (!fill() && stagePos == stageEnd) return readFailed ? XmlPieces::readError : XmlPieces::end;
        continue;
      }
      *data = begin;
      *length = safe;
      stagePos += safe;
      return XmlPieces::piece;
    }
    // The text runs to the next '<'; all of it must be in the stage to judge it.
    size_t tagOffset = static_cast<size_t>(tag - begin);
    size_t textStart = stagePos + tagOffset + kTagLength;
    const char* close = nullptr;
    size_t searched = textStart;
    for (;;) {
      close = static_cast<const char*>(std::memchr(stage.data() + searched, '<', stageEnd - searched));
      if (close != nullptr) break;
      if (stageEnd - textStart > textLimit) break;
      size_t before = stagePos;
      searched = stageEnd;
      // A failing fill may already have moved the bytes, leaving textStart out of date. With close
      // null, only stagePos and stageEnd are used below.
      if (!fill()) break;
      textStart -= before;  // fill moved the unhanded bytes to the front
      searched -= before;
    }
    begin = stage.data() + stagePos;
    tagOffset = textStart - kTagLength - stagePos;
    if (close == nullptr) {
      // Cut off inside a text, or a text too long to hold: the parser gets it
      // as it comes, and says what is wrong with it.
      *data = begin;
      *length = stageEnd - stagePos;
      // Nothing need be kept back: no '<' follows the tag, so no further tag can have begun. Later
      // calls hand on the rest of the text as ordinary bytes.
      stagePos = stageEnd;
      return XmlPieces::piece;
    }
    const char* text = stage.data() + textStart;
    if (!onlyBase64(text, close)) {
      *data = begin;
      *length = static_cast<size_t>(close - begin);
      stagePos += *length;
      return XmlPieces::piece;
    }
    // With 5000 bytes handed before this piece and the tag 300 bytes into it, the tag's parser
    // index is 5300.
    int64_t tagAt = feed.handed() + static_cast<int64_t>(tagOffset);
    if (keepTexts) texts.push_back(Text{tagAt, std::string(text, close)});
    // The stage holds the file's bytes up to readAt.
    if (close > text) feed.leftOut(readAt - static_cast<int64_t>(stageEnd - textStart), close - text);
    *data = begin;
    *length = tagOffset + kTagLength;
    // The next piece starts at the '<' that ended the text, so the parser sees an empty element.
    stagePos = static_cast<size_t>(close - stage.data());
    return XmlPieces::piece;
  }
}

MzmlFed MzmlFeed::run(XML_Parser parser, bool resume, const bool& stopped) {
  return feed.run(parser, *this, resume, stopped);
}

// Texts are queued in file order and those before parserIndex are dropped, so indexes must be
// asked for in rising order.
bool MzmlFeed::takeText(int64_t parserIndex, std::string* text) {
  while (!texts.empty() && texts.front().tagAt < parserIndex) texts.pop_front();
  if (texts.empty() || texts.front().tagAt != parserIndex) return false;
  if (text != nullptr) text->swap(texts.front().text);
  texts.pop_front();
  return true;
}
