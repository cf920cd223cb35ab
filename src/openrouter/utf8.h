// One UTF-8 step, as the JSON reader and writer of this package need it.
// Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/text.h"

namespace velmora::openrouter {

// Decodes the UTF-8 sequence at s[i] into *r and returns its length, or 0 when
// the byte at s[i] does not begin a valid sequence (overlong forms, surrogates
// and values above U+10FFFF are invalid).
inline size_t runeAt(std::string_view s, size_t i, char32_t* r) { return base::DecodeRune(s, i, r); }

}  // namespace velmora::openrouter
