// Small text helpers shared by every package: printf-style formatting,
// Go-style quoting (the "%q" of our message texts), the one rule for white
// space and letter case (Unicode, by utf8proc), and the cleaning of outside
// text before it reaches a file or the terminal. Pure functions, safe from any
// thread.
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

// True for the white space of Unicode (property White_Space): \t \n \v \f
// \r, U+0085, and the space, line and paragraph separators (U+0020, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t r);

// s without leading and trailing white space (IsSpace). The one rule for
// "remove leading and trailing white space" everywhere: a no-break space
// counts as blank like an ordinary one. Invalid UTF-8 bytes are never white
// space.
std::string_view TrimSpace(std::string_view s);

// s in Unicode full case folding, composed (NFC), for comparing texts without
// regard to letter case: FoldCase("STRASSE") == FoldCase("straße"). Invalid
// UTF-8 bytes read as U+FFFD first.
std::string FoldCase(std::string_view s);

// s with every byte that does not begin a valid UTF-8 sequence replaced by
// U+FFFD (one replacement per byte); s itself when it is valid.
std::string ToValidUTF8(std::string_view s);

// Text from outside (service answers, addresses, titles, error texts) made
// safe for the terminal: valid UTF-8 (as ToValidUTF8), and every control
// character (C0, DEL, C1) shown visibly instead of acting: \n \r \t as
// those two characters, the others as \xHH (C1 as \u00HH). So an answer can
// neither garble the terminal nor forge log lines.
std::string Displayable(std::string_view s);

// A whole text of many lines (a report on standard output) made safe the
// same way, except that line feeds and tabs stay as they are.
std::string DisplayableText(std::string_view s);

// Decodes the UTF-8 sequence at s[i] into *r and returns its length, or 0 when
// the byte at s[i] does not begin a valid sequence (truncated and overlong
// forms, surrogates and values above U+10FFFF are invalid). i < s.size().
size_t DecodeRune(std::string_view s, size_t i, char32_t* r);

// True when s is valid UTF-8.
bool ValidUTF8(std::string_view s);

}  // namespace velmora::base
