/*
 * Trims Unicode white space from both ends of a UTF-8 string without copying it. The forward pass
 * decodes one character at a time. The backward pass tries that same decoder at one, two and three
 * bytes before the end, so both directions agree on what a blank is. The result points into the
 * caller's bytes and is valid only as long as they are.
 */
#include "settings/space.h"

namespace velmora::settings {

namespace {

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the white-space character starting at s[i], or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return IsSpaceRune(c) ? 1 : 0;
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (b(i + 1) & 0xC0) == 0x80) {
    char32_t r = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    // The lower bound refuses overlong forms: C0 A0 would decode to 0x20, yet counts as no blank.
    return r >= 0x80 && IsSpaceRune(r) ? 2 : 0;
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && (b(i + 1) & 0xC0) == 0x80 &&
      (b(i + 2) & 0xC0) == 0x80) {
    char32_t r = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return r >= 0x800 && IsSpaceRune(r) ? 3 : 0;
  }
  return 0;  // no white space needs four bytes
}

// Length of the white-space character ending just before s[e], or 0.
size_t SpaceBefore(std::string_view s, size_t e) {
  for (size_t n = 1; n <= 3 && n <= e; ++n) {
    if (SpaceAt(s, e - n) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t n = SpaceAt(s.substr(0, e), b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    size_t n = SpaceBefore(s.substr(0, e), e);
    if (n == 0 || e - n < b) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace velmora::settings
