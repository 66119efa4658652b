#include "xml/PlainMarkup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tokens of text, one word each, as the tokenizer reports them: start tags
// with their attributes, end tags, texts in brackets, and the reason it stopped.
std::string tokens(const std::string& text) {
  PlainMarkupScratch scratch;
  PlainMarkup markup(text.data(), text.size(), scratch);
  std::string out;
  for (;;) {
    switch (markup.next()) {
      case PlainMarkup::startTag: {
        out += "<" + std::string(markup.name());
        const char** a = markup.attributes();
        for (size_t i = 0; a[i] != nullptr; i += 2) out += std::string(" ") + a[i] + "=" + a[i + 1];
        out += markup.selfClosing() ? "/> " : "> ";
        break;
      }
      case PlainMarkup::endTag:
        out += "</" + std::string(markup.name()) + "> ";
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
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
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
