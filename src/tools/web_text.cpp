/*
 * Turns text into a form fit for a query string and turns HTML or RSS fragments into plain text.
 * extract_xml_tag cuts out an element's content and hands it to strip_html_tags, which drops the
 * tags first and then decodes entities through replace_all.
 */
#include "tools/web_text.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace quorvane::tools {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Searching goes on behind the inserted text, so a replacement that contains the searched text
    // cannot loop forever.
    position += to.size();
  }
}

bool is_ascii_alphanumeric(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

}  // namespace

std::string url_encode_basic(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    // A plain char may be negative; unsigned, the byte gives table indexes from 0 to 15. The two
    // UTF-8 bytes of "é" become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alphanumeric(byte) || c == '-' || c == '.' || c == '_') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string strip_html_tags(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  bool inside_tag = false;
  for (const char c : text) {
    if (c == '<') {
      inside_tag = true;
    } else if (c == '>') {
      inside_tag = false;
    } else if (!inside_tag) {
      plain += c;
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}}};
  // Decoding after tag removal keeps escaped markup as text: "&lt;b&gt;" ends as "<b>". As "&amp;"
  // goes first, "&amp;lt;" is decoded twice and ends as "<".
  for (const auto& [entity, character] : kEntities) replace_all(plain, entity, character);
  return std::string(trim(plain));
}

std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag) {
  const std::string opening = "<" + std::string(tag) + ">";
  const std::string closing = "</" + std::string(tag) + ">";
  const size_t open = text.find(opening);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t content_start = open + opening.size();
  const size_t close = text.find(closing, content_start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view content = trim(text.substr(content_start, close - content_start));
  // The 12 is 9 opening plus 3 closing characters; an empty CDATA section has just that size and
  // yields an empty string.
  if (content.size() >= 12 && content.starts_with("<![CDATA[") && content.ends_with("]]>")) {
    content = content.substr(9, content.size() - 12);
  }
  return strip_html_tags(content);
}

}  // namespace quorvane::tools
