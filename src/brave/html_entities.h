// Decoding of HTML character references ("&amp;", "&eacute;", "&#39;",
// "&#x1F600;") in text taken from HTML, as a browser decodes them in the text
// of a page: every named reference of HTML5 (the full table of 2231 names,
// including the legacy ones that also work without the closing ";") and every
// decimal or hexadecimal numeric reference.
//
// Used for the titles and descriptions that the Brave Search API returns; any
// other package may call it too. A pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::brave {

// s with its character references replaced by the characters they stand for.
//
//   "Tom &amp; Jerry"   -> "Tom & Jerry"
//   "&lt;b&gt;"         -> "<b>"
//   "caf&eacute;"       -> "café"
//   "&#39;&#x27;"       -> "''"
//   "&notit;"           -> "¬it;"   (longest known name wins; "not" needs no ";")
//   "&unknown; & &#;"   -> unchanged (not references)
//
// Numeric references follow the browser's rules: 0, surrogates and values
// above U+10FFFF become U+FFFD; 0x80..0x9F are read as Windows-1252 ("&#150;"
// is an en dash). Bytes that are not part of a reference are copied as they
// are, invalid UTF-8 included.
std::string UnescapeHTML(std::string_view s);

}  // namespace velmora::brave
