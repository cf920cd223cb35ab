// Small text helpers shared by every package: printf-style formatting and
// Go-style quoting (the "%q" of our message texts). Pure functions, safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::base {

// printf into a std::string ("%.2f" always uses a dot: the process never
// switches LC_NUMERIC away from "C").
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A text in double quotes with backslash escapes, as "%q" prints it:
// \" \\ \a \b \f \n \r \t \v, other control characters as \xHH, U+007F as
// \x7f, invalid UTF-8 bytes as \xHH, non-printable code points as \uHHHH;
// printable non-ASCII letters stay as they are.
std::string Quote(std::string_view s);

// Leading and trailing white space (ASCII blanks, \t \n \v \f \r) removed.
std::string_view TrimSpace(std::string_view s);

// Decodes the UTF-8 sequence at s[i] into *r and returns its length, or 0 when
// the byte at s[i] does not begin a valid sequence (truncated and overlong
// forms, surrogates and values above U+10FFFF are invalid). i < s.size().
size_t DecodeRune(std::string_view s, size_t i, char32_t* r);

// True when s is valid UTF-8.
bool ValidUTF8(std::string_view s);

}  // namespace velmora::base
