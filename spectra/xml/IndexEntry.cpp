/*
 * Tests an index entry by parsing the bytes at its position. indexEntryPointsAt reads a piece of
 * the source, and firstStartTag runs a short-lived expat parser over it, whose handler copies the
 * first tag's name and one attribute and then stops the parse. The copies are then compared with
 * the claim.
 */
#include "xml/IndexEntry.h"

#include <expat.h>

#include <cstring>
#include <vector>

#include "io/NumberParse.h"

namespace {

struct StartTagProbe {
  XML_Parser parser;
  const char* attribute;
  bool localName;
  std::string* name;
  std::string* value;
  bool found;
};

void XMLCALL probeStart(void* userData, const XML_Char* name, const XML_Char** attrs) {
  auto* probe = static_cast<StartTagProbe*>(userData);
  probe->found = true;
  // With localName, "a:scan" is kept as "scan".
  const char* colon = probe->localName ? std::strrchr(name, ':') : nullptr;
  probe->name->assign(colon != nullptr ? colon + 1 : name);
  if (probe->attribute != nullptr) {
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      if (std::strcmp(attrs[i], probe->attribute) == 0) {
        probe->value->assign(attrs[i + 1]);
        break;
      }
    }
  }
  XML_StopParser(probe->parser, XML_FALSE);
}

// Start tags of scans are short; a few long ids or attributes fit the second try.
constexpr size_t kFirstTry = 4096;
constexpr size_t kSecondTry = 65536;

}  // namespace

bool firstStartTag(const char* bytes, size_t length, const char* attribute, bool localName, std::string* name,
                   std::string* value) {
  name->clear();
  value->clear();
  // ISO-8859-1 takes any byte, so that a stray byte does not hide the tag.
  StartTagProbe probe{XML_ParserCreate("ISO-8859-1"), attribute, localName, name, value, false};
  if (probe.parser == nullptr) return false;
  XML_SetUserData(probe.parser, &probe);
  XML_SetStartElementHandler(probe.parser, probeStart);
  // The result is not looked at: stopping in the handler makes expat report an error even when the
  // tag was found, so only found tells.
  XML_Parse(probe.parser, bytes, static_cast<int>(length), XML_FALSE);
  XML_ParserFree(probe.parser);
  return probe.found;
}

bool indexEntryPointsAt(ByteSource& source, int64_t position, const IndexEntryClaim& claim,
                        const std::string& expected) {
  std::string name;
  std::string value;
  std::vector<char> bytes;
  for (size_t want : {kFirstTry, kSecondTry}) {
    bytes.resize(want);
    int64_t got = source.read(position, bytes.data(), want);
    if (got <= 0) return false;
    if (firstStartTag(bytes.data(), static_cast<size_t>(got), claim.key, claim.localName, &name, &value)) break;
    // A read shorter than asked is taken as the end of the data, where a larger try would find
    // nothing more.
    if (static_cast<size_t>(got) < want) return false;
  }
  // When the second try finds no tag either, name is still empty from firstStartTag and does not
  // match the element.
  if (name != claim.element) return false;
  if (!claim.numeric) return value == expected;
  int64_t found = 0;
  int64_t wanted = 0;
  // A key that does not parse as an integer, on either side, counts as a mismatch.
  return parseIntValue(value.c_str(), &found) && parseIntValue(expected.c_str(), &wanted) && found == wanted;
}
