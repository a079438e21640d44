#pragma once
// Text helpers of the web search: query encoding, markup removal and RSS element extraction.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::tools {

// Byte by byte: ASCII letters, digits, "-", "." and "_" copied; a blank becomes "+"; every other byte
// "%XX" with upper-case hex ('A++ & B~' -> 'A%2B%2B+%26+B%7E').
std::string url_encode_basic(std::string_view text);

// Drops everything from "<" to ">" (and every stray ">"), decodes &amp; &lt; &gt; &quot; &#39; &nbsp;
// in that order, trims white space.
std::string strip_html_tags(std::string_view text);

// The content of the first <tag>...</tag> (an opening tag with attributes does not count), trimmed,
// unwrapped from CDATA, without markup; nullopt when the element is missing.
std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag);

}  // namespace quorvane::tools
