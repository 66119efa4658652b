// The file handle: opening, recognising the format, windowed reading and feeding
// fragments of the file to expat.
#include <string.h>

#include <algorithm>
#include <cstring>

#include "RampFile.h"

namespace {

// Size of the first chunk rampFeed asks for. A probe that needs one start tag usually ends inside
// it, while a long scan moves on to larger chunks, up to the window's size.
constexpr size_t kFirstChunk = 4096;

// State of one rampStartTag call, reached by the handler through expat's user data. A null attr
// means that just the element's name is wanted, and value is then left as the caller cleared it.
struct StartTagProbe {
  XML_Parser parser;
  const char* attr;
  std::string* name;
  std::string* value;
  bool found;
  bool stop;
};

void XMLCALL probeStart(void* userData, const XML_Char* name, const XML_Char** attrs) {
  auto* probe = static_cast<StartTagProbe*>(userData);
  probe->found = true;
  probe->name->assign(name);
  if (probe->attr != nullptr) {
    // Expat gives attributes as name, value, name, value, ended by a null name, hence the step of
    // two.
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      if (std::strcmp(attrs[i], probe->attr) == 0) {
        probe->value->assign(attrs[i + 1]);
        break;
      }
    }
  }
  probe->stop = true;
  // XML_FALSE makes the stop final, not a pause. Damage after the start tag cannot undo a found
  // probe, since the results are stored before this call.
  XML_StopParser(probe->parser, XML_FALSE);
}

// The file through the handle's window, from an offset on, over the stretches
// the feed leaves out.
class WindowPieces final : public XmlPieces {
 public:
  WindowPieces(RAMPFILE* handle, int64_t offset) : file(handle), position(offset) {}
  Got next(const char** data, size_t* length) override {
    size_t limit = file->feed.nextChunk();
    // Both the position and the limit may change here, so the view has to be taken afterwards,
    // from the new position.
    position = file->feed.pastSkips(position, &limit);
    *length = std::min(rampView(file, position, data), limit);
    // An empty view short of the file's size means the read failed, and rampView has put the
    // reason in error; at the size it is the ordinary end.
    if (*length == 0) return position < file->size ? XmlPieces::readError : XmlPieces::end;
    position += static_cast<int64_t>(*length);
    return XmlPieces::piece;
  }

 private:
  RAMPFILE* file;
  int64_t position;
};

}  // namespace

size_t rampView(RAMPFILE* file, int64_t offset, const char** data) {
  if (offset < 0 || offset >= file->size) return 0;
  // A hit returns what is left of the window, which can be a single byte. With a window of 500
  // bytes from 1000 on, offset 1400 gives skip 400 and a length of 100, even if the file goes on;
  // the next call, at 1500, reads anew.
  if (offset >= file->windowStart &&
      offset < file->windowStart + static_cast<int64_t>(file->windowLength)) {
    size_t skip = static_cast<size_t>(offset - file->windowStart);
    *data = file->window.data() + skip;
    return file->windowLength - skip;
  }
  size_t windowSize = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(file->windowSize), file->size));
  if (file->window.size() < windowSize) file->window.resize(windowSize);
  // The length is zeroed before the read, so a failed one leaves an empty window that no later
  // offset can hit.
  file->windowStart = offset;
  file->windowLength = 0;
  int64_t got = file->source->read(offset, file->window.data(), file->window.size());
  if (got <= 0) {
    file->error = got < 0 ? file->source->error() : std::string("the file ends early");
    return 0;
  }
  file->windowLength = static_cast<size_t>(got);
  *data = file->window.data();
  return file->windowLength;
}

XML_Parser rampResetParser(RAMPFILE* file, void* userData) {
  if (file->parser == nullptr) {
    file->parser = XML_ParserCreate("ISO-8859-1");
  } else {
    // A reset drops the handlers, the user data and the salt, so the latter two are set again
    // below and each caller installs its handlers after this call.
    XML_ParserReset(file->parser, "ISO-8859-1");
  }
  if (file->parser != nullptr) {
    // A fixed salt spares a call for random bytes on every one of the many
    // small parses; the fragments parsed here carry only a few attributes each.
    XML_SetHashSalt(file->parser, 0x5eed5eedUL);
    XML_SetUserData(file->parser, userData);
  }
  return file->parser;
}

// For a feed from 1000 that leaves out 500 bytes at 1200, fed index 199 is file position 1199 and
// index 300 is position 1800.
int64_t rampFilePosition(int64_t offset, const std::vector<RampSkip>* skips, int64_t fedIndex) {
  return xmlFilePosition(offset, skips, fedIndex);
}

RampFeed rampFeed(RAMPFILE* file, int64_t offset, const bool* stop, const std::vector<RampSkip>* skips) {
  // Chunks grow to the window's size, which keeps them far below INT_MAX.
  file->feed.begin(offset, kFirstChunk, file->windowSize);
  if (skips != nullptr) {
    for (const RampSkip& skip : *skips) file->feed.leaveOut(skip.start, skip.length);
  }
  WindowPieces pieces(file, offset);
  const XmlFed fed = file->feed.run(file->parser, pieces, false, *stop);
  switch (fed) {
    case XmlFed::stopped:
      return RampFeed::stopped;
    // The reason is already in error, put there by rampView.
    case XmlFed::readError:
      return RampFeed::readError;
    case XmlFed::cutOff:
    case XmlFed::notWellFormed:
      file->error = file->feed.errorText(file->parser);
      return fed == XmlFed::cutOff ? RampFeed::endOfFile : RampFeed::notWellFormed;
    case XmlFed::ended:
    case XmlFed::suspended:  // no handler here pauses
      break;
  }
  return RampFeed::endOfFile;
}

// Goes through the text window by window, so an array larger than the window needs no buffer here.
// Pieces are handed over before the closing tag is checked; the taker's data count only when the
// result is ok.
RampRawText rampReadRawText(RAMPFILE* file, int64_t start, void (*take)(void*, const char*, size_t), void* taker,
                            int64_t* end, size_t maxLength) {
  int64_t position = start;
  const char* data = nullptr;
  for (;;) {
    size_t length = rampView(file, position, &data);
    if (length == 0) return RampRawText::cutOff;
    const void* mark = std::memchr(data, '<', length);
    size_t piece = mark != nullptr ? static_cast<size_t>(static_cast<const char*>(mark) - data) : length;
    // Tested before the piece is handed over, so the taker gets at most maxLength bytes: with a
    // maximum of 100 and 90 taken, a piece of 20 is refused whole.
    if (static_cast<uint64_t>(position - start) + piece > maxLength) return RampRawText::tooLong;
    if (std::memchr(data, '&', piece) != nullptr) return RampRawText::markup;
    take(taker, data, piece);
    position += static_cast<int64_t>(piece);
    if (mark != nullptr) break;
  }
  *end = position;
  size_t length = rampView(file, position, &data);
  if (length < 2) return RampRawText::cutOff;
  // Any other character after the '<' opens a child element, a comment or CDATA, which is left to
  // expat.
  return data[1] == '/' ? RampRawText::ok : RampRawText::markup;
}

bool rampStartTag(RAMPFILE* file, int64_t offset, const char* attr, std::string* name,
                  std::string* value) {
  name->clear();
  value->clear();
  StartTagProbe probe{nullptr, attr, name, value, false, false};
  // The parser's user data points at this local probe, so it is valid until the function returns;
  // the next use of the parser resets it.
  probe.parser = rampResetParser(file, &probe);
  if (probe.parser == nullptr) return false;
  XML_SetStartElementHandler(probe.parser, probeStart);
  // The result is ignored because found alone decides: a feed that ends or breaks before a start
  // tag leaves it false.
  rampFeed(file, offset, &probe.stop);
  return probe.found;
}

RAMPFILE* rampOpenFile(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  std::unique_ptr<ByteSource> source = openByteSource(fileName);
  if (source == nullptr) return nullptr;
  // Positions are checked against the size, which a gzip file tells only once inflated.
  int64_t size = sizeOfSource(*source);
  if (size <= 0) return nullptr;
  auto* file = new RAMPFILE;
  file->source = std::move(source);
  file->size = size;
  file->fileName = fileName;

  const char* data = nullptr;
  // This view also fills the window, from which the probe below is then served.
  size_t length = rampView(file, 0, &data);
  if (length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) file->contentStart = 3;

  // The document element decides: mzXML (or a bare msRun) or mzData.
  std::string root;
  std::string unused;
  bool known = false;
  if (rampStartTag(file, file->contentStart, nullptr, &root, &unused)) {
    if (root == "mzXML" || root == "msRun") {
      file->format = RampFormat::mzXML;
      known = true;
    } else if (root == "mzData") {
      file->format = RampFormat::mzData;
      known = true;
    }
  }
  if (!known) {
    rampCloseFile(file);
    return nullptr;
  }
  // How many scans the run holds, when it says: an index that lists fewer is not used.
  if (file->format == RampFormat::mzXML) {
    int64_t runAt = file->contentStart;
    if (root == "mzXML") {
      length = rampView(file, file->contentStart, &data);
      // Only the bytes in this view are searched. If the tag is not among them, scanCount stays
      // -1, as when the attribute is missing.
      const void* run = memmem(data, length, "<msRun", 6);
      runAt = run != nullptr ? file->contentStart + (static_cast<const char*>(run) - data) : -1;
    }
    std::string count;
    int64_t value = 0;
    // The probe overwrites root with the name found at runAt, so the comparison after it rejects a
    // longer name that merely begins with msRun.
    if (runAt >= 0 && rampStartTag(file, runAt, "scanCount", &root, &count) && root == "msRun" &&
        parseIntValue(count.c_str(), &value) && value >= 0) {
      file->scanCount = value;
    }
  }
  // A probe can leave a message behind although opening succeeded.
  file->error.clear();
  return file;
}

// Copies what opening found out, so the root tags are not parsed again. Parser, window and scan
// state are the twin's own, and it is closed separately with rampCloseFile.
RAMPFILE* rampOpenTwin(RAMPFILE* file, size_t windowSize) {
  if (file == nullptr) return nullptr;
  std::unique_ptr<ByteSource> source = file->source->twin();
  if (source == nullptr) return nullptr;
  auto* twin = new RAMPFILE;
  twin->source = std::move(source);
  twin->size = file->size;
  twin->contentStart = file->contentStart;
  twin->format = file->format;
  twin->scanCount = file->scanCount;
  twin->fileName = file->fileName;
  twin->windowSize = windowSize;
  return twin;
}

void rampCloseFile(RAMPFILE* file) {
  if (file == nullptr) return;
  // The parser is a plain C handle that the struct's destructor does not free, unlike the source.
  if (file->parser != nullptr) XML_ParserFree(file->parser);
  delete file;
}

// The text belongs to the handle: the pointer holds until error changes or the file is closed.
const char* rampLastError(RAMPFILE* file) { return file == nullptr ? "" : file->error.c_str(); }
