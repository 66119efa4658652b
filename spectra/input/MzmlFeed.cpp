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

bool onlyBase64(const char* begin, const char* end) {
  for (const char* c = begin; c < end; ++c) {
    if (!kBase64.ok[static_cast<unsigned char>(*c)]) return false;
  }
  return true;
}

}  // namespace

void MzmlFeed::begin(ByteSource* from, int64_t position, size_t firstChunk, bool keep) {
  source = from;
  start = position;
  readAt = position;
  chunk = firstChunk;
  keepTexts = keep;
  sourceEnded = false;
  readFailed = false;
  stagePos = stageEnd = 0;
  skipTo = 0;
  handed = 0;
  cuts.clear();
  cutBefore = 0;
  texts.clear();
}

bool MzmlFeed::fill() {
  if (sourceEnded) return false;
  if (stagePos > 0) {
    std::memmove(stage.data(), stage.data() + stagePos, stageEnd - stagePos);
    stageEnd -= stagePos;
    stagePos = 0;
  }
  if (stage.size() < stageEnd + chunk) stage.resize(std::max(stage.size() * 2, stageEnd + chunk));
  int64_t got = source->read(readAt, stage.data() + stageEnd, chunk);
  chunk = std::min(chunk * 2, kMaxChunk);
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

bool MzmlFeed::nextPiece(const char** data, size_t* length) {
  for (;;) {
    if (stagePos == stageEnd && !fill()) {
      *length = 0;
      return false;
    }
    const char* begin = stage.data() + stagePos;
    const char* end = stage.data() + stageEnd;
    const char* tag = static_cast<const char*>(memmem(begin, static_cast<size_t>(end - begin), kTag, kTagLength));
    if (tag == nullptr) {
      // A tag may straddle the end of the stage: keep its possible start back.
      size_t safe = static_cast<size_t>(end - begin);
      if (!sourceEnded) safe = safe > kTagLength ? safe - kTagLength : 0;
      if (safe == 0) {
        if (!fill() && stagePos == stageEnd) {
          *length = 0;
          return false;
        }
        continue;
      }
      *data = begin;
      *length = safe;
      return true;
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
      return true;
    }
    const char* text = stage.data() + textStart;
    if (!onlyBase64(text, close)) {
      *data = begin;
      *length = static_cast<size_t>(close - begin);
      return true;
    }
    int64_t tagAt = handed + static_cast<int64_t>(tagOffset);
    int64_t cutAt = tagAt + static_cast<int64_t>(kTagLength);
    if (keepTexts) texts.push_back(Text{tagAt, std::string(text, close)});
    if (close > text) cuts.push_back(Cut{cutAt, close - text});
    *data = begin;
    *length = tagOffset + kTagLength;
    skipTo = static_cast<size_t>(close - stage.data());
    return true;
  }
}

MzmlFed MzmlFeed::run(XML_Parser parser, bool resume, const bool& stopped) {
  auto outcome = [&](XML_Status status) {
    if (status == XML_STATUS_SUSPENDED) return MzmlFed::suspended;
    return stopped && XML_GetErrorCode(parser) == XML_ERROR_ABORTED ? MzmlFed::stopped : MzmlFed::broken;
  };
  if (resume) {
    XML_Status status = XML_ResumeParser(parser);
    if (status != XML_STATUS_OK) return outcome(status);
  }
  for (;;) {
    const char* data = nullptr;
    size_t length = 0;
    if (!nextPiece(&data, &length)) {
      if (readFailed) return MzmlFed::readError;
      XML_Status status = XML_ParseBuffer(parser, 0, XML_TRUE);
      return status == XML_STATUS_OK ? MzmlFed::ended : outcome(status);
    }
    // Pieces stay below the stage's size, far below INT_MAX but for one huge text.
    void* buffer = XML_GetBuffer(parser, static_cast<int>(length));
    if (buffer == nullptr) return MzmlFed::broken;
    std::memcpy(buffer, data, length);
    stagePos += length;
    if (skipTo != 0) {
      stagePos = skipTo;
      skipTo = 0;
    }
    handed += static_cast<int64_t>(length);
    XML_Status status = XML_ParseBuffer(parser, static_cast<int>(length), XML_FALSE);
    if (status != XML_STATUS_OK) return outcome(status);
  }
}

int64_t MzmlFeed::filePosition(int64_t parserIndex) {
  while (!cuts.empty() && cuts.front().at <= parserIndex) {
    cutBefore += cuts.front().length;
    cuts.pop_front();
  }
  return start + parserIndex + cutBefore;
}

bool MzmlFeed::takeText(int64_t parserIndex, std::string* text) {
  while (!texts.empty() && texts.front().tagAt < parserIndex) texts.pop_front();
  if (texts.empty() || texts.front().tagAt != parserIndex) return false;
  if (text != nullptr) text->swap(texts.front().text);
  texts.pop_front();
  return true;
}
