// The JSON schema of an answer record, written as text from its description
// (describe.h). Ask sends it twice per request: in the system text and as the
// schema the service is asked to enforce.
//
// The text is assembled from fixed pieces in a fixed order, without any white
// space, so one record always gives the same bytes. Every property is
// required and no other property is allowed; an optional value becomes a type
// list with "null"; a type with UnmarshalText is a string. Values more than 32
// fields or elements below the answer record are refused, which also stops a
// record that contains itself.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "openrouter/describe.h"

namespace velmora::openrouter {

// The schema of type t, handled at the given depth (the answer record at 0).
// Errors:
//   "typ ist rekursiv oder zu tief verschachtelt"          deeper than 32
//   "typ %s wird nicht unterstützt"                        maps, any, functions, ...
//   "%s: eingebettetes feld %s wird nicht unterstützt"     embedded without JSON name
//   "%s.%s: %w"                                            around a field's error
base::Error schemaOf(const TypeDesc& t, int depth, std::string* out);

// s as a JSON string literal: quotation mark, backslash and control
// characters escaped, "<" ">" "&" as \u003c \u003e \u0026, U+2028 and U+2029
// as \u2028 \u2029, each byte of invalid UTF-8 as U+FFFD; everything else as is.
std::string quote(std::string_view s);

}  // namespace velmora::openrouter
