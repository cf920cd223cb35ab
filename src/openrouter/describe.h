// Descriptions of value types: the one table per answer record from which
// both its JSON schema (schema.h) and the decoding of a model's answer into it
// (decode.h) are made, so the two can never disagree.
//
// C++ has no reflection, so every record that is sent to or read from the
// service describes itself once, next to its declaration, with a function that
// argument-dependent lookup finds:
//
//     struct SearchTask { std::string SearchPhrase; std::string Explanation; };
//     TypeDesc describeRecord(Tag<SearchTask>);  // in SearchTask's namespace
//
//     TypeDesc describeRecord(Tag<SearchTask>) {
//       return Record<SearchTask>("openrouter.SearchTask", {
//           Field("SearchPhrase", &SearchTask::SearchPhrase, "search_phrase",
//                 "What should be searched for"),
//           Field("Explanation", &SearchTask::Explanation, "explanation",
//                 "Why should be searched for this?"),
//       });
//     }
//
// Every other value type is described by DescOf<T>() on its own:
//   bool                                  truth value
//   signed and unsigned integers          integer (char is not one)
//   float, double                         floating point
//   std::string                           text
//   std::vector<E>                        list of E
//   std::array<E, N>                      fixed-length array of E
//   std::optional<E>, std::unique_ptr<E>,
//   std::shared_ptr<E>                    optional value (may be absent);
//                                         unique_ptr lets a record refer to itself
//   std::map / std::unordered_map with
//   std::string keys                      map (decodes a JSON object; no schema)
//   Json                                  any JSON value (no schema)
//   std::function, std::complex, void*    other kinds: no schema, not decodable
// A record whose type has a member `base::Error UnmarshalText(std::string_view)`
// is read from a JSON string by that member; its schema is a string.
//
// Descriptions are made once per type on first use and never change; they
// may be read from any thread.
#pragma once

#include <array>
#include <complex>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmora::openrouter {

// JSON values keep the order of their members, as the service sent them.
using Json = nlohmann::ordered_json;

enum class Kind {
  Bool,
  Int,
  Float,
  Array,     // fixed length
  List,
  String,
  Record,
  Optional,
  Map,
  Any,       // any JSON value
  Other,     // functions, complex numbers, untyped memory references, ...
};

struct TypeDesc;
using TypeRef = const TypeDesc& (*)();

// Fills *out from j. path names the value for error texts ("urls[2].raw_url")
// and is restored before returning. j may be null: then only optional values
// change (they become absent).
using DecodeFn = base::Error (*)(const Json& j, void* out, std::string& path);

struct FieldDesc {
  std::string name;         // the declared field name
  std::string json;         // the tag `json`: name[,options]; "-" leaves the field out
  std::string desc;         // the tag `desc`: the description in the schema
  bool exported = true;     // visible to the schema and the decoding
  bool embedded = false;    // declared by type only
  TypeRef type = nullptr;
  std::function<void*(void* record)> at;  // the field inside a record object
};

struct TypeDesc {
  Kind kind = Kind::Other;
  std::string name;             // "openrouter.SearchTask", "std::vector<double>"
  bool textUnmarshal = false;   // read from a JSON string by UnmarshalText
  TypeRef elem = nullptr;       // Array, List, Optional, Map: the element / value type
  std::vector<FieldDesc> fields;  // Record: in declaration order
  DecodeFn decode = nullptr;
};

// The JSON name of a field: its tag `json` up to the first comma, or the
// declared name when that part is empty.
std::string jsonName(const FieldDesc& f);

template <class T>
struct Tag {};

template <class T>
const TypeDesc& DescOf();

// Options of a field beyond its names.
struct FieldOpts {
  bool exported = true;
  bool embedded = false;
};

// A field of record C declared as `name`, stored in member m, with its two
// tags as they would be written on the field.
template <class C, class M>
FieldDesc Field(std::string name, M C::*m, std::string json, std::string desc = "",
                FieldOpts opts = {}) {
  FieldDesc f;
  f.name = std::move(name);
  f.json = std::move(json);
  f.desc = std::move(desc);
  f.exported = opts.exported;
  f.embedded = opts.embedded;
  f.type = &DescOf<M>;
  f.at = [m](void* rec) -> void* { return &(static_cast<C*>(rec)->*m); };
  return f;
}

// ---- Implementation details below: the per-type decoders. ----

namespace detail {

// "json: <path>: <want> erwartet, <got> bekommen"
base::Error typeError(const std::string& path, const char* want, const Json& got);
base::Error notDecodable(const std::string& path, const std::string& type, const Json& got);
base::Error decodeRecord(const TypeDesc& t, const Json& j, void* out, std::string& path);
base::Error decodeText(const Json& j, std::string& path,
                       const std::function<base::Error(std::string_view)>& unmarshal);

// Appends "[i]" to path for the lifetime of the object.
class IndexPath {
 public:
  IndexPath(std::string& path, size_t i) : path_(path), mark_(path.size()) {
    path_ += '[';
    path_ += std::to_string(i);
    path_ += ']';
  }
  ~IndexPath() { path_.resize(mark_); }
  IndexPath(const IndexPath&) = delete;
  IndexPath& operator=(const IndexPath&) = delete;

 private:
  std::string& path_;
  size_t mark_;
};

template <class T>
concept TextUnmarshaler = requires(T& v, std::string_view s) {
  { v.UnmarshalText(s) } -> std::same_as<base::Error>;
};

template <class T>
concept Described = requires { { describeRecord(Tag<T>{}) } -> std::same_as<TypeDesc>; };

template <class T> struct IsVector : std::false_type {};
template <class E, class A> struct IsVector<std::vector<E, A>> : std::true_type { using elem = E; };
template <class T> struct IsArray : std::false_type {};
template <class E, size_t N> struct IsArray<std::array<E, N>> : std::true_type { using elem = E; };
template <class T> struct IsOptional : std::false_type {};
template <class E> struct IsOptional<std::optional<E>> : std::true_type { using elem = E; };
template <class E> struct IsOptional<std::unique_ptr<E>> : std::true_type { using elem = E; };
template <class E> struct IsOptional<std::shared_ptr<E>> : std::true_type { using elem = E; };
template <class T> struct IsMap : std::false_type {};
template <class V, class C, class A> struct IsMap<std::map<std::string, V, C, A>> : std::true_type { using elem = V; };
template <class V, class H, class E, class A>
struct IsMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type { using elem = V; };
template <class T> struct IsOther : std::false_type {};
template <class S> struct IsOther<std::function<S>> : std::true_type {};
template <class F> struct IsOther<std::complex<F>> : std::true_type {};
template <> struct IsOther<void*> : std::true_type {};
template <> struct IsOther<const void*> : std::true_type {};

template <class T>
std::string intName() {
  return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T)) + "_t";
}

template <class T>
std::string otherName() {
  if constexpr (std::is_same_v<T, void*>) return "void*";
  else if constexpr (std::is_same_v<T, const void*>) return "const void*";
  else if constexpr (std::is_same_v<T, std::complex<float>>) return "std::complex<float>";
  else if constexpr (std::is_same_v<T, std::complex<double>>) return "std::complex<double>";
  else if constexpr (std::is_same_v<T, std::complex<long double>>) return "std::complex<long double>";
  else return "std::function";
}

template <class T>
base::Error decodeBool(const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return typeError(path, "boolean", j);
  *static_cast<T*>(out) = j.get<bool>();
  return {};
}

template <class T>
base::Error decodeInt(const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_number_integer()) return typeError(path, "integer", j);
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return typeError(path, intName<T>().c_str(), j);
    *static_cast<T*>(out) = static_cast<T>(v);
    return {};
  }
  int64_t v = j.get<int64_t>();
  if constexpr (std::is_signed_v<T>) {
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return typeError(path, intName<T>().c_str(), j);
  } else {
    if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return typeError(path, intName<T>().c_str(), j);
  }
  *static_cast<T*>(out) = static_cast<T>(v);
  return {};
}

template <class T>
base::Error decodeFloat(const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_number()) return typeError(path, "number", j);
  double v = j.get<double>();
  if (v > static_cast<double>(std::numeric_limits<T>::max()) ||
      v < -static_cast<double>(std::numeric_limits<T>::max()))
    return typeError(path, sizeof(T) == 4 ? "float" : "double", j);
  *static_cast<T*>(out) = static_cast<T>(v);
  return {};
}

inline base::Error decodeString(const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_string()) return typeError(path, "string", j);
  *static_cast<std::string*>(out) = j.get_ref<const std::string&>();
  return {};
}

inline base::Error decodeAny(const Json& j, void* out, std::string&) {
  *static_cast<Json*>(out) = j;
  return {};
}

template <class T>
base::Error decodeList(const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_array()) return typeError(path, "array", j);
  using E = typename IsVector<T>::elem;
  T list;
  list.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    IndexPath p(path, i);
    E v{};
    if (base::Error err = DescOf<E>().decode(j[i], &v, path)) return err;
    list.push_back(std::move(v));
  }
  *static_cast<T*>(out) = std::move(list);
  return {};
}

// Like a list, but the length is fixed: extra elements are ignored and
// missing ones stay empty.
template <class T>
base::Error decodeArray(const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_array()) return typeError(path, "array", j);
  using E = typename IsArray<T>::elem;
  T arr{};
  for (size_t i = 0; i < arr.size() && i < j.size(); ++i) {
    IndexPath p(path, i);
    if (base::Error err = DescOf<E>().decode(j[i], &arr[i], path)) return err;
  }
  *static_cast<T*>(out) = std::move(arr);
  return {};
}

template <class T>
base::Error decodeOptional(const Json& j, void* out, std::string& path) {
  using E = typename IsOptional<T>::elem;
  T& o = *static_cast<T*>(out);
  if (j.is_null()) {
    o.reset();
    return {};
  }
  if (!o) {
    if constexpr (std::is_same_v<T, std::optional<E>>) o.emplace();
    else if constexpr (std::is_same_v<T, std::unique_ptr<E>>) o = std::make_unique<E>();
    else o = std::make_shared<E>();
  }
  return DescOf<E>().decode(j, &*o, path);
}

template <class T>
base::Error decodeMap(const Json& j, void* out, std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_object()) return typeError(path, "object", j);
  using V = typename IsMap<T>::elem;
  T m;
  for (const auto& [k, val] : j.items()) {
    size_t mark = path.size();
    path += '[' + k + ']';
    V v{};
    base::Error err = DescOf<V>().decode(val, &v, path);
    path.resize(mark);
    if (err) return err;
    m[k] = std::move(v);
  }
  *static_cast<T*>(out) = std::move(m);
  return {};
}

template <class T>
base::Error decodeOther(const Json& j, void*, std::string& path) {
  if (j.is_null()) return {};
  return notDecodable(path, DescOf<T>().name, j);
}

template <class T>
base::Error decodeRecordOf(const Json& j, void* out, std::string& path) {
  return decodeRecord(DescOf<T>(), j, out, path);
}

template <class T>
base::Error decodeTextOf(const Json& j, void* out, std::string& path) {
  T* v = static_cast<T*>(out);
  return decodeText(j, path, [v](std::string_view s) { return v->UnmarshalText(s); });
}

template <class T>
TypeDesc make() {
  TypeDesc d;
  if constexpr (Described<T>) {
    d = describeRecord(Tag<T>{});
  } else if constexpr (std::is_same_v<T, bool>) {
    d.kind = Kind::Bool;
    d.name = "bool";
    d.decode = &decodeBool<T>;
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
                       !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                       !std::is_same_v<T, char32_t>) {
    d.kind = Kind::Int;
    d.name = intName<T>();
    d.decode = &decodeInt<T>;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    d.kind = Kind::Float;
    d.name = std::is_same_v<T, float> ? "float" : "double";
    d.decode = &decodeFloat<T>;
  } else if constexpr (std::is_same_v<T, std::string>) {
    d.kind = Kind::String;
    d.name = "std::string";
    d.decode = &decodeString;
  } else if constexpr (IsVector<T>::value) {
    d.kind = Kind::List;
    d.elem = &DescOf<typename IsVector<T>::elem>;
    d.name = "std::vector<" + d.elem().name + ">";
    d.decode = &decodeList<T>;
  } else if constexpr (IsArray<T>::value) {
    d.kind = Kind::Array;
    d.elem = &DescOf<typename IsArray<T>::elem>;
    d.name = "std::array<" + d.elem().name + ", " + std::to_string(std::tuple_size_v<T>) + ">";
    d.decode = &decodeArray<T>;
  } else if constexpr (IsOptional<T>::value) {
    d.kind = Kind::Optional;
    d.elem = &DescOf<typename IsOptional<T>::elem>;
    const char* wrap = std::is_same_v<T, std::optional<typename IsOptional<T>::elem>>     ? "std::optional<"
                       : std::is_same_v<T, std::unique_ptr<typename IsOptional<T>::elem>> ? "std::unique_ptr<"
                                                                                          : "std::shared_ptr<";
    d.name = wrap + d.elem().name + ">";
    d.decode = &decodeOptional<T>;
  } else if constexpr (IsMap<T>::value) {
    d.kind = Kind::Map;
    d.elem = &DescOf<typename IsMap<T>::elem>;
    d.name = "std::map<std::string, " + d.elem().name + ">";
    d.decode = &decodeMap<T>;
  } else if constexpr (std::is_same_v<T, Json>) {
    d.kind = Kind::Any;
    d.name = "Json";
    d.decode = &decodeAny;
  } else if constexpr (IsOther<T>::value) {
    d.kind = Kind::Other;
    d.name = otherName<T>();
    d.decode = &decodeOther<T>;
  } else {
    static_assert(sizeof(T) == 0, "type has no description: declare describeRecord(Tag<T>) beside it");
  }
  return d;
}

}  // namespace detail

// A record C with its type name (package, point, type: "openrouter.ReportT")
// and its fields in declaration order. A record with UnmarshalText is read
// from a JSON string; its fields then serve no purpose.
template <class C>
TypeDesc Record(std::string name, std::vector<FieldDesc> fields) {
  TypeDesc d;
  d.kind = Kind::Record;
  d.name = std::move(name);
  d.fields = std::move(fields);
  if constexpr (detail::TextUnmarshaler<C>) {
    d.textUnmarshal = true;
    d.decode = &detail::decodeTextOf<C>;
  } else {
    d.decode = &detail::decodeRecordOf<C>;
  }
  return d;
}

// The description of T, made on first use and never destroyed (requests may
// still run while the process exits).
template <class T>
const TypeDesc& DescOf() {
  static const TypeDesc& d = *new TypeDesc(detail::make<T>());
  return d;
}

}  // namespace velmora::openrouter
