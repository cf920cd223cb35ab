// One UTF-8 step, as the JSON reader and writer of this package need it.
// Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::openrouter {

// Decodes the UTF-8 sequence at s[i] into *r and returns its length, or 0 when
// the byte at s[i] does not begin a valid sequence (overlong forms, surrogates
// and values above U+10FFFF are invalid).
inline size_t runeAt(std::string_view s, size_t i, char32_t* r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  size_t len;
  char32_t v, min;
  if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *r = v;
  return len;
}

}  // namespace velmora::openrouter
