// Decoding JSON text into a described value (describe.h): the reading of every
// service answer and of every answer record a model sends.
//
// The rules, the same for every record:
//   - a JSON member fills the field whose JSON name equals it, or, failing
//     that, equals it without regard to ASCII letter case (first such field);
//   - members the record does not have are ignored;
//   - a field whose member is missing or null keeps its value (optional
//     values become absent on null);
//   - a member of the wrong JSON type, a number that does not fit the field,
//     or any text after the value other than white space is an error;
//   - bytes that are not valid UTF-8 and escaped lone surrogates read as
//     U+FFFD; nesting deeper than base::kMaxJSONDepth fails; huge objects
//     read in linear time (base/json.h).
// Fields tagged "-", fields that are neither exported nor embedded, and
// embedded fields without a JSON name take no part.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "openrouter/describe.h"

namespace velmora::openrouter {

// Fills *out (a value of type t) from the JSON text. On error *out may be
// partly filled; callers that need an empty value on failure start from a
// fresh one.
base::Error decodeJSON(std::string_view text, const TypeDesc& t, void* out);

template <class T>
base::Error decodeJSON(std::string_view text, T* out) {
  return decodeJSON(text, DescOf<T>(), out);
}

// Parses JSON text into a value by base::ParseJSON: decodeJSON's treatment of
// invalid UTF-8, lone surrogates, deep nesting and trailing text.
base::Error parseJSONValue(std::string_view text, Json* out);

// The name under which a field of a record takes part in its schema and its
// decoding; nullopt when it takes no part. An embedded field without a JSON
// name gives "" (the schema refuses it, the decoding skips it).
std::optional<std::string> memberName(const FieldDesc& f);

// The field a JSON member fills, or nullptr.
const FieldDesc* matchField(const TypeDesc& record, std::string_view member);

// s with every byte that does not begin a valid UTF-8 sequence replaced by
// U+FFFD (one replacement per byte), as our JSON reader sees it.
std::string validUTF8(std::string_view s);

}  // namespace velmora::openrouter
