// Scan headers are plain markup: tags with quoted attributes, blanks and short
// texts. Reading them with the plain tokenizer costs a small part of an expat
// pass, which rebuilds its tables for every fragment.
#include "RampFile.h"

namespace {

// Bytes a header's text may hold as expat would report them: printable ASCII
// and blanks; ']' is left out for the "]]>" that expat refuses.
bool plainText(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (((c < 0x20 || c >= 0x7F) && c != '\t' && c != '\n' && c != '\r') || c == ']') return false;
  }
  return true;
}

}  // namespace

bool rampReadPlainMarkup(const char* data, size_t length, const RampPlainHandlers& on, PlainMarkupScratch* scratch) {
  if (length == 0 || data[0] != '<') return false;
  PlainMarkup markup(data, length, *scratch);
  while (!*on.stop) {
    switch (markup.next()) {
      case PlainMarkup::needMore:
      case PlainMarkup::refused:
        return false;
      case PlainMarkup::text:
        if (!plainText(markup.textData(), markup.textLength()) ||
            !on.text(on.userData, markup.textData(), markup.textLength()))
          return false;
        break;
      case PlainMarkup::startTag:
        *on.tagEnd = static_cast<int64_t>(markup.tokenEnd());
        on.start(on.userData, markup.name(), markup.attributes());
        // expat ends an empty element at once, even when its start stopped the parse.
        if (markup.selfClosing()) on.end(on.userData, markup.name());
        break;
      case PlainMarkup::endTag:
        on.end(on.userData, markup.name());
        break;
    }
    // Markup after the root's end is not part of the fragment.
    if (markup.depth() == 0 && !*on.stop) return false;
  }
  return true;
}
