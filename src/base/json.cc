#include "base/json.h"

#include "base/text.h"

namespace velmora::base {

namespace {

// The value of four hex digits at in[at..at+4), or -1.
int hex4(std::string_view in, size_t at) {
  if (at + 4 > in.size()) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    char c = in[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

}  // namespace

std::string_view CleanJSONText(std::string_view text, std::string* buf) {
  // One pass; the copy starts only at the first thing to fix.
  bool copying = false;
  size_t copied = 0;  // text[0..copied) is in *buf (once copying)
  auto replace = [&](size_t at, size_t len, std::string_view with) {
    if (!copying) {
      buf->clear();
      buf->reserve(text.size() + 16);
      copying = true;
    }
    buf->append(text.data() + copied, at - copied);
    buf->append(with);
    copied = at + len;
  };
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t r;
      size_t n = DecodeRune(text, i, &r);
      if (n == 0) {
        replace(i, 1, "\xEF\xBF\xBD");
        n = 1;
      }
      i += n;
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    if (text[i + 1] != 'u') {  // \" \\ \n ...: the escaped character is no quote
      i += 2;
      continue;
    }
    int v = hex4(text, i + 2);
    if (v < 0xD800 || v > 0xDFFF) {  // not a surrogate, or not an escape the parser takes
      i += 2;
      continue;
    }
    if (v <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      int lo = hex4(text, i + 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {  // a proper pair
        i += 12;
        continue;
      }
    }
    replace(i, 6, "\\ufffd");
    i += 6;
  }
  if (!copying) return text;
  buf->append(text.data() + copied, text.size() - copied);
  return *buf;
}

namespace json_detail {

std::string LibraryMessage(const char* what) {
  std::string_view m(what);
  if (!m.empty() && m[0] == '[') {
    auto end = m.find("] ");
    if (end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

}  // namespace json_detail

}  // namespace velmora::base
