/*
 * Reads JSON text into a record through its type description. decodeJSON parses the whole text
 * into a Json tree and passes it to the description's decode function; for records, decodeRecord
 * picks a field for each member with matchField and calls that field's own decode, so nesting is
 * handled by recursion. One path string is shared by the whole descent and names the failing place
 * in error texts. The first error ends the descent.
 */
#include "openrouter/decode.h"

#include <exception>

#include "base/json.h"
#include "base/text.h"

namespace velmora::openrouter {

namespace {

const char* jsonType(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "unbekannt";
  }
}

// A short picture of a scalar for error texts ("number 1.5"); containers and
// texts only by their type, so an error never repeats a huge value.
std::string describeValue(const Json& j) {
  if (j.is_number() || j.is_boolean()) return std::string(jsonType(j)) + " " + j.dump();
  return jsonType(j);
}

// The path is empty only at the root, which error texts call "antwort".
std::string where(const std::string& path) { return path.empty() ? "antwort" : path; }

// Folds the letters A to Z only, without regard to the locale; other bytes must be equal, so "Ä"
// and "ä" differ.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The tag up to its first comma: ",omitempty" gives "" and so the declared name. Unlike memberName
// it does not treat "-" or unexported fields specially.
std::string jsonName(const FieldDesc& f) {
  std::string name = f.json.substr(0, f.json.find(','));
  return name.empty() ? f.name : name;
}

std::optional<std::string> memberName(const FieldDesc& f) {
  std::string name = f.json.substr(0, f.json.find(','));
  if (name == "-") return std::nullopt;
  if (!f.exported && !f.embedded) return std::nullopt;
  if (name.empty() && !f.embedded) name = f.name;
  return name;
}

// A case-insensitive hit is only kept in reserve, because a later field may match exactly: with
// fields "key" and "KEY", the member "KEY" fills the second.
const FieldDesc* matchField(const TypeDesc& record, std::string_view member) {
  const FieldDesc* fold = nullptr;
  for (const FieldDesc& f : record.fields) {
    std::optional<std::string> name = memberName(f);
    if (!name || name->empty()) continue;
    if (*name == member) return &f;
    if (!fold && equalFoldASCII(*name, member)) fold = &f;
  }
  return fold;
}

std::string validUTF8(std::string_view s) { return base::ToValidUTF8(s); }

namespace detail {

base::Error typeError(const std::string& path, const char* want, const Json& got) {
  return base::Error::New("json: " + where(path) + ": " + want + " erwartet, " + describeValue(got) + " bekommen");
}

base::Error notDecodable(const std::string& path, const std::string& type, const Json& got) {
  return base::Error::New("json: " + where(path) + ": typ " + type + " kann " + jsonType(got) +
                          " nicht aufnehmen");
}

base::Error decodeRecord(const TypeDesc& t, const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_object()) return typeError(path, "object", j);
  for (const auto& [key, val] : j.items()) {
    const FieldDesc* f = matchField(t, key);
    if (!f) continue;
    // Extends the shared path for this member and cuts it back afterwards, on errors too:
    // "urls[0]" becomes "urls[0].relevance", then "urls[0]" again.
    size_t mark = path.size();
    if (!path.empty()) path += '.';
    // The dereference is valid because matchField returns only fields that have a name.
    path += *memberName(*f);
    base::Error err = f->type().decode(val, f->at(out), path);
    path.resize(mark);
    if (err) return err;
  }
  return {};
}

base::Error decodeText(const Json& j, std::string& path,
                       const std::function<base::Error(std::string_view)>& unmarshal) {
  if (j.is_null()) return {};
  if (!j.is_string()) return typeError(path, "string", j);
  // Wrap keeps the unmarshaler's error as the cause and puts the path in front.
  if (base::Error err = unmarshal(j.get_ref<const std::string&>()))
    return base::Error::Wrap("json: " + where(path), err);
  return {};
}

}  // namespace detail

base::Error parseJSONValue(std::string_view text, Json* out) { return base::ParseJSON(text, out); }

base::Error decodeJSON(std::string_view text, const TypeDesc& t, void* out) {
  Json j;
  if (base::Error err = parseJSONValue(text, &j)) return err;
  std::string path;
  try {
    return t.decode(j, out, path);
  } catch (const std::exception& e) {
    // Only allocation can throw here; a huge answer must not end the process.
    return base::Error::New(std::string("json: ") + e.what());
  }
}

}  // namespace velmora::openrouter
