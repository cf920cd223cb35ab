#include "openrouter/schema.h"

#include "base/text.h"
#include "openrouter/decode.h"
#include "openrouter/utf8.h"

namespace velmora::openrouter {

namespace {

constexpr int kMaxDepth = 32;

std::string typeClause(bool optional, const char* kind, const std::string& rest) {
  std::string s = optional ? "{\"type\":[\"" : "{\"type\":\"";
  s += kind;
  s += optional ? "\",\"null\"]" : "\"";
  s += rest;
  s += '}';
  return s;
}

base::Error recordRest(const TypeDesc& t, int depth, std::string* rest) {
  std::string props, required;
  for (const FieldDesc& f : t.fields) {
    // The same naming as the decoding (decode.h), so the two never disagree.
    std::optional<std::string> member = memberName(f);
    if (!member) continue;
    if (member->empty())
      return base::Error::New(t.name + ": eingebettetes feld " + f.name + " wird nicht unterstützt");
    const std::string& name = *member;

    std::string field;
    if (base::Error err = schemaOf(f.type(), depth + 1, &field))
      return base::Error::Wrap(t.name + "." + f.name, err);
    if (!f.desc.empty()) {
      field.pop_back();
      field += ",\"description\":";
      field += quote(f.desc);
      field += '}';
    }
    if (!props.empty()) {
      props += ',';
      required += ',';
    }
    props += quote(name);
    props += ':';
    props += field;
    required += quote(name);
  }
  *rest = ",\"properties\":{" + props + "},\"required\":[" + required + "],\"additionalProperties\":false";
  return {};
}

}  // namespace

base::Error schemaOf(const TypeDesc& t0, int depth, std::string* out) {
  out->clear();
  if (depth > kMaxDepth) return base::Error::New("typ ist rekursiv oder zu tief verschachtelt");
  const TypeDesc* t = &t0;
  bool optional = false;
  if (t->kind == Kind::Optional) {
    t = &t->elem();
    optional = true;
  }
  if (t->textUnmarshal) {
    *out = typeClause(optional, "string", "");
    return {};
  }
  std::string rest;
  switch (t->kind) {
    case Kind::Bool:
      *out = typeClause(optional, "boolean", "");
      return {};
    case Kind::Int:
      *out = typeClause(optional, "integer", "");
      return {};
    case Kind::Float:
      *out = typeClause(optional, "number", "");
      return {};
    case Kind::String:
      *out = typeClause(optional, "string", "");
      return {};
    case Kind::Array:
    case Kind::List: {
      std::string items;
      if (base::Error err = schemaOf(t->elem(), depth + 1, &items)) return err;
      *out = typeClause(optional, "array", ",\"items\":" + items);
      return {};
    }
    case Kind::Record:
      if (base::Error err = recordRest(*t, depth, &rest)) return err;
      *out = typeClause(optional, "object", rest);
      return {};
    default:
      return base::Error::New("typ " + t->name + " wird nicht unterstützt");
  }
}

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = runeAt(s, i, &r);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (r < 0x20) {
          out += "\\u00";
          out += hex[r >> 4];
          out += hex[r & 15];
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace velmora::openrouter
