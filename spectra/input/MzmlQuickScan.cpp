/*
 * Walks one element token by token and hands its tags, and the text directly inside a <binary>, to
 * the handlers working on p. The flags in b.inBinary, one per open element, decide whether text is
 * passed on or must be blank. The walk ends when the outermost element closes, the data run out or
 * it gives up.
 */
#include "input/MzmlQuickScan.h"

#include <cstring>

namespace {

bool allBlank(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

MzmlQuick mzmlQuickScan(MzmlParser& p, MzmlQuickBuffers& b, const char* data, size_t available, int64_t offset,
                        size_t* length) {
  p.quick = true;
  p.pass = MzmlPass::fragment;
  p.rootName.clear();
  p.kinds.clear();
  p.text = nullptr;
  p.spectrumDone = false;
  p.stopped = false;
  p.nestedAt = -1;
  p.tooDeepAt = -1;
  PlainMarkup markup(data, available, b.markup);
  MzmlQuick result = MzmlQuick::needMore;  // unless the end tag or a give-up comes first
  size_t consumed = 0;
  for (;;) {
    const PlainMarkup::Token token = markup.next();
    if (token == PlainMarkup::needMore) break;
    if (token == PlainMarkup::refused) {
      result = MzmlQuick::gaveUp;
      break;
    }
    if (token == PlainMarkup::text) {
      const size_t depth = markup.depth();
      if (depth > 0 && b.inBinary[depth - 1]) {
        mzmlCharacters(p, markup.textData(), markup.textLength());
      } else if (!allBlank(markup.textData(), markup.textLength())) {
        result = MzmlQuick::gaveUp;  // text that expat judges
        break;
      }
      consumed = markup.tokenEnd();
      continue;
    }
    const bool start = token == PlainMarkup::startTag;
    if (start) {
      mzmlStartElement(p, markup.name(), markup.attributes(), offset + static_cast<int64_t>(markup.tokenStart()));
      if (p.stopped) {  // the handlers found damage, or a spectrum beginning inside this one
        result = MzmlQuick::gaveUp;
        break;
      }
    }
    consumed = markup.tokenEnd();
    // A self-closing tag gets no flag and falls through to mzmlEndElement, so its start is still
    // matched by an end.
    if (start && !markup.selfClosing()) {
      const size_t depth = markup.depth();
      // Only grows: a flag left from an earlier element or spectrum is overwritten when its depth
      // is opened again.
      if (b.inBinary.size() < depth) b.inBinary.resize(depth);
      b.inBinary[depth - 1] = std::strcmp(mzmlLocalName(markup.name()), "binary") == 0;
      continue;
    }
    // consumed already takes in this tag, so the position passed is the one just past it.
    mzmlEndElement(p, markup.name(), offset + static_cast<int64_t>(consumed));
    if (markup.depth() == 0) {
      result = p.spectrumDone ? MzmlQuick::done : MzmlQuick::gaveUp;
      break;
    }
  }
  p.quick = false;
  p.text = nullptr;
  *length = consumed;
  return result;
}
