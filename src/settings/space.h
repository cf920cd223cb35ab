// White space as Unicode defines it (property White_Space): the ASCII blanks
// \t \n \v \f \r and ' ', plus U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Used to trim values of the
// settings store and the research task, where a no-break space counts as
// blank just like an ordinary one. Invalid UTF-8 bytes are never white space.
//
// Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace velmora::settings {

// s without leading and trailing white space.
std::string_view TrimWhiteSpace(std::string_view s);

}  // namespace velmora::settings
