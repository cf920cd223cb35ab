/*
 * Formats, quotes, trims, folds and cleans UTF-8 text. The reading of characters rests on
 * DecodeRune, which yields one character or 0 for a bad byte. Quote, TrimSpace and ValidUTF8 call
 * it directly and decide themselves what a bad byte means, while ToValidUTF8 and Shown go through
 * EachCharacter, which has already turned it into U+FFFD. FoldCase cleans its input with
 * ToValidUTF8 before utf8proc sees it. The functions share constants but no changing state.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace velmora::base {

// Runs vsnprintf twice: once without a buffer to learn the length, then into a string of that
// size. An empty result or a formatting error (n < 0) gives an empty string.
std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring call uses up ap, so the writing call needs its own copy, taken beforehand.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // One byte more for the NUL that vsnprintf writes, cut off again below: "10 min" has n = 6, is
    // written into 7 bytes and ends as 6.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

namespace {

bool Printable(char32_t r) {
  // Control characters, line/paragraph separators, BOM and private use or
  // unassigned ranges we know of are not printable; the rest is shown as is.
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

}  // namespace

// Collects the payload bits of lead and continuation bytes in v: E2 82 AC goes 0x2, 0x82, 0x20AC
// (€). *r is written only on success, so callers must look at the length first.
size_t DecodeRune(std::string_view s, size_t i, char32_t* r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { *r = c; return 1; }
  size_t len;
  char32_t v;
  char32_t min;
  // min is the smallest value that needs this length; a smaller result is an overlong form, such
  // as C0 80 for U+0000.
  if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; min = 0x10000; }
  else return 0;
  // Must come before the loop, which reads up to s[i + len - 1].
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Well-formed bits are not enough: ED A0 80 decodes to 0xD800, a surrogate, and is refused here.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *r = v;
  return len;
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = DecodeRune(s, i, &r);
    // Consumes a single byte, so decoding resumes at the very next one: FF followed by "a" becomes
    // \xffa.
    if (n == 0) {
      // Unsigned, because a negative char shifted right would index outside hex.
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    // Length 1 means ASCII, so r fits a char and two hex digits.
    if (n == 1) {
      char c = static_cast<char>(r);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out += hex[r >> 4];
            out += hex[r & 15];
          } else {
            out += c;
          }
      }
    } else if (Printable(r)) {
      out.append(s.substr(i, n));
    } else if (r < 0x10000) {
      out += Format("\\u%04x", static_cast<unsigned>(r));
    } else {
      out += Format("\\U%08x", static_cast<unsigned>(r));
    }
    i += n;
  }
  out += '"';
  return out;
}

bool IsSpace(char32_t r) {
  // These are control characters by category, so the lookup below would not report them as space.
  if (r == '\t' || r == '\n' || r == '\v' || r == '\f' || r == '\r' || r == 0x85) return true;
  if (r < 0x20 || r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Returns a view into s, not a copy, so the bytes behind s must outlive the result. Text that is
// entirely blank gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    char32_t r;
    size_t n = DecodeRune(s.substr(0, e), b, &r);
    if (n == 0 || !IsSpace(r)) break;
    b += n;
  }
  while (e > b) {
    // The character ending at e starts at the last byte that is not a
    // continuation byte, at most four bytes back.
    size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t r;
    size_t n = DecodeRune(s.substr(0, e), start, &r);
    // The character must end exactly at e. In "x" C2 A0 A0 the step back reaches C2, three bytes
    // from the end, but the sequence there has two; the last byte is a stray one, so trimming
    // stops.
    if (n != e - start || !IsSpace(r)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Calls each(r, bytes) for every character of s in turn; a byte that starts
// no valid character comes as U+FFFD with its one byte.
template <class F>
void EachCharacter(std::string_view s, F each) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      each(U'\uFFFD', s.substr(i, 1));
      ++i;
    } else {
      each(r, s.substr(i, n));
      i += n;
    }
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  // A starting size only: a bad byte grows to the three of U+FFFD, so the result can be longer
  // than s.
  out.reserve(s.size());
  EachCharacter(s, [&](char32_t r, std::string_view bytes) {
    // A genuine U+FFFD in s lands here too, and gets the same three bytes it had.
    if (r == U'\uFFFD') {
      out += kReplacement;
    } else {
      out += bytes;
    }
  });
  return out;
}

std::string FoldCase(std::string_view s) {
  // utf8proc_map reports an error for invalid UTF-8, so without this step one bad byte would
  // prevent folding.
  std::string valid = ToValidUTF8(s);
  utf8proc_uint8_t* folded = nullptr;
  // Compatibility mapping is not requested, so full width letters stay different from ordinary
  // ones. The result's length comes back in n, so zero bytes inside the text survive.
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &folded, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (n < 0) return valid;  // only when out of memory: compare as written
  std::string out(reinterpret_cast<const char*>(folded), static_cast<size_t>(n));
  // utf8proc allocates the result with malloc and leaves it to the caller, hence free once it is
  // copied.
  std::free(folded);
  return out;
}

namespace {

// keep_lines spares line feed and tab alone; a carriage return is still escaped, since it could
// overwrite the line on a terminal. Backslashes pass unchanged, so an escaped line feed and a
// literal \n in the input look alike and the result cannot be turned back.
std::string Shown(std::string_view s, bool keep_lines) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  EachCharacter(s, [&](char32_t r, std::string_view bytes) {
    if (r == U'\uFFFD') {
      out += kReplacement;
    } else if (keep_lines && (r == '\n' || r == '\t')) {
      out += bytes;
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      out += hex[r >> 4];
      out += hex[r & 15];
    } else if (r >= 0x80 && r < 0xA0) {
      out += "\\u00";
      out += hex[r >> 4];
      out += hex[r & 15];
    } else {
      out += bytes;
    }
  });
  return out;
}

}  // namespace

std::string Displayable(std::string_view s) { return Shown(s, false); }

std::string DisplayableText(std::string_view s) { return Shown(s, true); }

// An empty text counts as valid.
bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace velmora::base
