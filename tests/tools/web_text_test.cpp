// The search's text helpers as tables.
#include <gtest/gtest.h>

#include "tools/web_text.h"

using quorvane::tools::extract_xml_tag;
using quorvane::tools::strip_html_tags;
using quorvane::tools::url_encode_basic;

namespace {

TEST(WebText, UrlEncodeBasic) {
  // A space becomes "+", so a literal plus must become %2B to stay distinct. The explicit length 2
  // keeps the leading NUL byte, where a bare literal would end at it and give an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A++ & B~", "A%2B%2B+%26+B%7E"},
      {"a b&c", "a+b%26c"},
      {"é", "%C3%A9"},
      {"Az09-._", "Az09-._"},
      {"  ", "++"},
      {"/?#=%", "%2F%3F%23%3D%25"},
      {"", ""},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(url_encode_basic(text), encoded) << text;
}

TEST(WebText, StripHtmlTags) {
  // Tags go before entities are decoded, so "&lt;b&gt;" survives as "<b>". Decoding "&amp;" ahead
  // of "&lt;" turns "&amp;lt;" into "<" within one call.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>Tom &amp; Jerry</b> ", "Tom & Jerry"},
      {"a > b", "a  b"},
      {"x &amp;lt; y", "x < y"},
      {"&quot;q&quot; &#39;s&#39;&nbsp;x", "\"q\" 's' x"},
      {"<span class=\"searchmatch\">Einstein</span> was", "Einstein was"},
      {"unclosed <tag never ends", "unclosed"},
      {"\n\t text \u00a0", "text"},
      {"&lt;b&gt;", "<b>"},  // decoded markup is not stripped again
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(strip_html_tags(text), plain) << text;
}

TEST(WebText, ExtractXmlTag) {
  EXPECT_EQ(extract_xml_tag("<title> <![CDATA[Hello <i>world</i>]]> </title>", "title"), "Hello world");
  // An opening tag with attributes does not match, so the result is nullopt.
  EXPECT_EQ(extract_xml_tag("<title attr='1'>x</title>", "title"), std::nullopt);
  EXPECT_EQ(extract_xml_tag("<title>no end", "title"), std::nullopt);
  // The closing tag must be sought after the opening one, or the stray "</title>" would be taken
  // as the end.
  EXPECT_EQ(extract_xml_tag("</title><title>second</title>", "title"), "second");
  EXPECT_EQ(extract_xml_tag("<link>a</link><link>b</link>", "link"), "a");
  // An empty element gives an empty string, distinct from the nullopt of a missing one.
  EXPECT_EQ(extract_xml_tag("<title></title>", "title"), "");
  EXPECT_EQ(extract_xml_tag("<title><![CDATA[]]></title>", "title"), "");
  EXPECT_EQ(extract_xml_tag("<title><![CDATA[ padded ]]></title>", "title"), "padded");
  EXPECT_EQ(extract_xml_tag("<description>Rates &amp;amp; more</description>", "description"), "Rates &amp; more");  // one pass
  EXPECT_EQ(extract_xml_tag("<pubDate>Sun, 01 Jun 2025</pubDate>", "pubdate"), std::nullopt);  // names are exact
}

}  // namespace
