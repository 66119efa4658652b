#include "xml/PlainMarkup.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The tokens of text, one word each, as the tokenizer reports them: start tags
// with their attributes, end tags, texts in brackets, and the reason it stopped.
// Names and values come as terminated copies or as views, which must agree.
// expatForm: an empty element as expat reports it, a start and an end tag.
std::string tokens(const std::string& text, PlainMarkup::Strings strings = PlainMarkup::copies,
                   bool expatForm = false) {
  PlainMarkupScratch scratch;
  PlainMarkup markup(text.data(), text.size(), scratch, strings);
  std::string out;
  for (;;) {
    const PlainMarkup::Token token = markup.next();
    const bool copies = strings == PlainMarkup::copies;
    switch (token) {
      case PlainMarkup::startTag: {
        if (copies) {
          out += "<" + std::string(markup.name());
          const char** a = markup.attributes();
          for (size_t i = 0; a[i] != nullptr; i += 2) out += std::string(" ") + a[i] + "=" + a[i + 1];
        } else {
          const std::string_view* s = markup.strings();
          out += "<" + std::string(s[0]);
          for (size_t i = 1; i + 1 < markup.stringCount(); i += 2)
            out += " " + std::string(s[i]) + "=" + std::string(s[i + 1]);
        }
        if (expatForm && markup.selfClosing())
          out += "> </" + (copies ? std::string(markup.name()) : std::string(markup.strings()[0])) + "> ";
        else
          out += markup.selfClosing() ? "/> " : "> ";
        break;
      }
      case PlainMarkup::endTag:
        out += "</" + (copies ? std::string(markup.name()) : std::string(markup.strings()[0])) + "> ";
        break;
      case PlainMarkup::text:
        out += "[" + std::string(markup.textData(), markup.textLength()) + "] ";
        break;
      case PlainMarkup::needMore:
        return out + "more";
      case PlainMarkup::refused:
        return out + "refused";
    }
  }
}

// Whether the tokenizer takes text as a whole document: every byte in a token
// and no element left open.
bool wholeDocument(const std::string& text) {
  PlainMarkupScratch scratch;
  PlainMarkup markup(text.data(), text.size(), scratch);
  for (;;) {
    const PlainMarkup::Token token = markup.next();
    if (token == PlainMarkup::refused) return false;
    if (token == PlainMarkup::needMore) return markup.tokenStart() == text.size() && markup.depth() == 0;
  }
}

// The same words as tokens() gives, from expat; "not well-formed" when it
// refuses the text.
std::string expatTokens(const std::string& text) {
  struct Words {
    std::string out, text;
    void flush() {
      if (!text.empty()) out += "[" + text + "] ";
      text.clear();
    }
  } words;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &words);
  XML_SetElementHandler(
      parser,
      [](void* self, const XML_Char* name, const XML_Char** a) {
        Words& w = *static_cast<Words*>(self);
        w.flush();
        w.out += "<" + std::string(name);
        for (size_t i = 0; a[i] != nullptr; i += 2) w.out += std::string(" ") + a[i] + "=" + a[i + 1];
        w.out += "> ";
      },
      [](void* self, const XML_Char* name) {
        Words& w = *static_cast<Words*>(self);
        w.flush();
        w.out += "</" + std::string(name) + "> ";
      });
  XML_SetCharacterDataHandler(parser, [](void* self, const XML_Char* s, int n) {
    static_cast<Words*>(self)->text.append(s, static_cast<size_t>(n));
  });
  const bool wellFormed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return wellFormed ? words.out + "more" : "not well-formed";
}

// The tokens of text handed over in two pieces, cut at a byte, as a reader
// that reads in blocks hands them: after needMore, the cut token's bytes and
// the rest. Views.
std::string tokensCutAt(const std::string& text, size_t cut) {
  PlainMarkupScratch scratch;
  std::string block = text.substr(0, cut);
  PlainMarkup markup(block.data(), block.size(), scratch, PlainMarkup::views);
  bool whole = cut == text.size();
  std::string out;
  for (;;) {
    const PlainMarkup::Token token = markup.next();
    if (token == PlainMarkup::needMore && !whole) {
      block = block.substr(markup.tokenStart()) + text.substr(cut);
      whole = true;
      markup.resume(block.data(), block.size());
      continue;
    }
    switch (token) {
      case PlainMarkup::startTag: {
        const std::string_view* s = markup.strings();
        out += "<" + std::string(s[0]);
        for (size_t i = 1; i + 1 < markup.stringCount(); i += 2)
          out += " " + std::string(s[i]) + "=" + std::string(s[i + 1]);
        out += markup.selfClosing() ? "/> " : "> ";
        break;
      }
      case PlainMarkup::endTag:
        out += "</" + std::string(markup.strings()[0]) + "> ";
        break;
      case PlainMarkup::text:
        out += "[" + std::string(markup.textData(), markup.textLength()) + "] ";
        break;
      case PlainMarkup::needMore:
        return out + "more";
      case PlainMarkup::refused:
        return out + "refused";
    }
  }
}

}  // namespace

TEST(PlainMarkup, TokensAsExpatReportsThem) {
  const struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"<a x=\"1\" y='2'><b/>t</a>", "<a x=1 y=2> <b/> [t] </a> more"},
      {"<a\n x = \"1\"\t/>", "<a x=1/> more"},
      {"<a x=\"1&amp;2&lt;&#65;&#x42;\"/>", "<a x=1&2<AB/> more"},
      {"<a x=\"a\tb\nc\" y=\"it's\" z='say \"hi\"'/>", "<a x=a b c y=it's z=say \"hi\"/> more"},
      {"<ns:a xmlns:ns=\"u\"></ns:a >", "<ns:a xmlns:ns=u> </ns:a> more"},
      // Cut anywhere inside a token: more is needed.
      {"<a x=\"1", "more"},
      {"<a x", "more"},
      {"<a", "more"},
      {"<a>text", "<a> more"},
      {"<a></a", "<a> more"},
      {"<a x=\"&am", "more"},
      // What is left to expat.
      {"<!-- c --><a/>", "refused"},
      {"<?xml version=\"1.0\"?>", "refused"},
      {"<a><![CDATA[x]]></a>", "<a> refused"},
      {"<a>x&amp;y</a>", "<a> refused"},
      {"<a x=\"&nbsp;\"/>", "refused"},
      {"<a x=\"&#200;\"/>", "refused"},
      {"<a x=\"&#0;\"/>", "refused"},
      {"<a x=\"&#1;\"/>", "refused"},
      {"<a x=\"&#x1F;\"/>", "refused"},
      {"<a x=\"&#X41;\"/>", "refused"},
      // A blank given by reference stays as it is.
      {"<a x=\"1&#9;2&#xA;3&#13;4\"/>", "<a x=1\t2\n3\r4/> more"},
      {"<a x=\"1\r\n2\"/>", "refused"},
      {"<a x=\"\xC3\xA9\"/>", "refused"},
      {"<a x=\"<\"/>", "refused"},
      {"<a x=\"1\"x=\"2\"/>", "refused"},
      {"<a x=\"1\" x=\"2\"/>", "refused"},
      {"<a x=1/>", "refused"},
      {"<a / >", "refused"},
      {"<a></b>", "<a> refused"},
      {"</a>", "refused"},
      {"<1a/>", "refused"},
      // Text: a ']' is text, "]]>" is refused as expat refuses it, also when cut.
      {"<a>x]y]]z</a>", "<a> [x]y]]z] </a> more"},
      {"<a>x]]>y</a>", "<a> refused"},
      {"<a>x]]]>y</a>", "<a> refused"},
      {"<a>x]]", "<a> more"},
      {"<a>x&#65;</a>", "<a> refused"},
      // Values and texts of sixteen bytes and more are searched sixteen a step:
      // what stops a search must stop it in any place of a step.
      {"<a x=\"0123456789abcdef0123456789\"/>", "<a x=0123456789abcdef0123456789/> more"},
      {"<a x=\"0123456789abcdef&amp;\"/>", "<a x=0123456789abcdef&/> more"},
      {"<a x=\"0123456789abcde\tf\"/>", "<a x=0123456789abcde f/> more"},
      {"<a x=\"0123456789abcde\x7F\"/>", "refused"},
      {"<a x=\"0123456789abcdef0\x80\"/>", "refused"},
      {"<a x=\"0123456789abcdef0123456789'\"/>", "<a x=0123456789abcdef0123456789'/> more"},
      {"<a x='0123456789abcdef0123456789\"'/>", "<a x=0123456789abcdef0123456789\"/> more"},
      {"<a x=\"0123456789abcdef0123456789", "more"},
      {"<a>0123456789abcdef0123456789abcdef0123456789]]>x</a>", "<a> refused"},
      {"<a>0123456789abcdef0123456789abcdef0123456789&lt;</a>", "<a> refused"},
      {"<a>0123456789abcdef0123456789abcdef0123456789</a>",
       "<a> [0123456789abcdef0123456789abcdef0123456789] </a> more"},
      {"<a>0123456789abcdef0123456789abcdef0123456789", "<a> more"},
      {"<averyveryverylongelementname a.b-c_d:e=\"1\"></averyveryverylongelementname>",
       "<averyveryverylongelementname a.b-c_d:e=1> </averyveryverylongelementname> more"},
      {"<a><b></bb></a>", "<a> <b> refused"},
      {"<ab></a>", "<ab> refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
    EXPECT_EQ(tokens(c.text, PlainMarkup::views), c.tokens) << c.text << " (views)";
    // What the tokenizer takes whole, expat takes too, with the same words.
    if (wholeDocument(c.text)) {
      EXPECT_EQ(expatTokens(c.text), tokens(c.text, PlainMarkup::copies, true)) << c.text << " (expat)";
    }
  }
}

// A reader in blocks sees each token whole however the blocks cut the bytes,
// a decoded value (which views place apart from the data) among them.
TEST(PlainMarkup, TokensCutAnywhereAreReadWholeAfterResuming) {
  const std::string text =
      "<map v=\"1\">\n\t<f id=\"f_1\" note='a&amp;b\tc'>\n\t\t<p dim=\"0\">1234.567890123456</p>\n"
      "\t\t<pt x=\"2300.956325829779871\" y=\"674.730864951588842\" />\n\t</f>\n</map>\n";
  const std::string whole = tokensCutAt(text, text.size());
  EXPECT_EQ(whole,
            "<map v=1> [\n\t] <f id=f_1 note=a&b c> [\n\t\t] <p dim=0> [1234.567890123456] </p> [\n\t\t] "
            "<pt x=2300.956325829779871 y=674.730864951588842/> [\n\t] </f> [\n] </map> more");
  for (size_t cut = 0; cut < text.size(); ++cut) EXPECT_EQ(tokensCutAt(text, cut), whole) << "cut at " << cut;
}

TEST(PlainMarkup, OffsetsAndDepthFollowTheTokens) {
  const std::string text = "<s id=\"1\">\n  <b>QUJD</b>\n</s>";
  PlainMarkupScratch scratch;
  PlainMarkup markup(text.data(), text.size(), scratch);
  ASSERT_EQ(markup.next(), PlainMarkup::startTag);
  EXPECT_EQ(markup.tokenStart(), 0u);
  EXPECT_EQ(markup.tokenEnd(), 10u);
  EXPECT_EQ(markup.depth(), 1u);
  ASSERT_EQ(markup.next(), PlainMarkup::text);
  ASSERT_EQ(markup.next(), PlainMarkup::startTag);
  EXPECT_EQ(markup.depth(), 2u);
  ASSERT_EQ(markup.next(), PlainMarkup::text);
  EXPECT_EQ(std::string(markup.textData(), markup.textLength()), "QUJD");
  ASSERT_EQ(markup.next(), PlainMarkup::endTag);
  ASSERT_EQ(markup.next(), PlainMarkup::text);
  ASSERT_EQ(markup.next(), PlainMarkup::endTag);
  EXPECT_EQ(markup.depth(), 0u);
  EXPECT_EQ(markup.tokenEnd(), text.size());
  EXPECT_EQ(markup.next(), PlainMarkup::needMore);
}
