// Number parsing of the settings store, exposed for its tests. Neither
// function reports failure: the settings record simply holds 0 for a value
// that is not a number.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::settings {

// Base-10 signed 64-bit integer: an optional sign and at least one digit,
// nothing else ("+7", "-12"; not "0x10", " 5", "1_000", "5min").
// Out of range saturates to INT64_MAX or INT64_MIN; anything else gives 0.
int64_t ParseDecimalInt(std::string_view s);

// Decimal floating point: an optional sign, digits with an optional fraction
// ("2", "2.5", ".5", "5.") and an optional exponent ("1e3", "2.5E-2").
// Out of range gives +-infinity, underflow 0; anything else, including
// "inf", "nan" and hexadecimal forms, gives 0.
double ParseDecimalFloat(std::string_view s);

}  // namespace velmora::settings
