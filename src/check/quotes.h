// Quotations in a sentence: text in „…“, “…”, "…", »…«, «…» and, when
// long (at least kLongSingleQuoteWords words), in ‚…‘, ‘…’ or '…'. A
// quotation of a single word is a term set off, not a quotation, and is left
// out. Apostrophes ("don't", "Peter's", "it’s") do not open or close one.
//
// Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::check {

inline constexpr size_t kLongSingleQuoteWords = 4;

// The quoted texts of s, without their quotation marks, in order.
std::vector<std::string> extractQuotes(std::string_view s);

}  // namespace velmora::check
