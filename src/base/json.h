// The one JSON reader for everything that comes from outside: service answers
// (OpenRouter, Brave), answer records written by models, and the browser's
// DevTools messages. It reads any text up to the HTTP body limit in time
// linear in its size and never lets a hostile text crash the process:
//   - bytes that are not valid UTF-8 read as U+FFFD, one for each such byte;
//   - an escaped lone UTF-16 surrogate ("\ud800" without its partner, or a
//     lone "\udc00") reads as U+FFFD, where the JSON library would refuse the
//     whole text;
//   - arrays and objects nested deeper than kMaxJSONDepth levels fail before
//     any value is built (copying or printing a value recurses once per
//     level; 10,000 levels would overflow the stack);
//   - a text of more than kMaxJSONValues values (numbers, texts, names'
//     values, arrays, objects: everything the parser reports) fails as soon
//     as it gets there, so the time and memory a hostile answer of many tiny
//     values costs stay bounded;
//   - members of one object are gathered in linear time, also for the
//     ordered value type, whose own insertion searches all members; a name
//     given twice keeps its first position and takes the last value;
//   - anything after the value other than white space is an error.
// Error texts read "json: <what>", for example "json: parse error at line 1,
// column 1: syntax error while parsing value - unexpected end of input;
// expected '[', '{', or a literal".
//
// Pure functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmora::base {

// Far beyond any real answer (those nest a handful of levels), far below what
// a thread's stack survives when a value is copied.
inline constexpr size_t kMaxJSONDepth = 300;

// Real answers hold a few thousand values (a Brave answer of 20 hits about
// a thousand); half a million decode in well under a second.
inline constexpr size_t kMaxJSONValues = 500000;

// text, with invalid UTF-8 bytes and escaped lone surrogates replaced as
// described above. Returns text itself (no copy) when nothing needs to
// change; otherwise the fixed text is kept in *buf and a view of it returned.
std::string_view CleanJSONText(std::string_view text, std::string* buf);

namespace json_detail {

// Strips nlohmann's "[json.exception.parse_error.101] " from a message.
std::string LibraryMessage(const char* what);

// Builds a value from the parser's events with an explicit stack: no
// recursion, no member search.
template <class J>
class Builder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  bool null() { return add(J(nullptr)); }
  bool boolean(bool v) { return add(J(v)); }
  bool number_integer(number_integer_t v) { return add(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(J(v)); }
  bool string(string_t& v) { return add(J(std::move(v))); }
  bool binary(binary_t& v) { return add(J::binary(std::move(v))); }

  bool start_object(size_t) { return open(true); }
  bool key(string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = LibraryMessage(ex.what());
    return false;
  }

  // After a successful parse: the value.
  J take() { return std::move(root_); }
  // After a failed parse: the reason.
  std::string error() const {
    if (!error_.empty()) return error_;
    if (tooDeep_) return "mehr als " + std::to_string(kMaxJSONDepth) + " ebenen verschachtelt";
    if (tooMany_) return "mehr als " + std::to_string(kMaxJSONValues) + " werte";
    return "parse error";
  }

 private:
  // One open array or object. Its elements are gathered in plain vectors
  // whose growth moves them (a vector of the library's own member pairs,
  // with their const names, would copy every member and its whole subtree
  // each time it grows) and become the value when it closes.
  struct Frame {
    bool object = false;
    std::vector<J> items;                          // arrays
    std::vector<std::pair<string_t, J>> members;   // objects, in order
    string_t key;                                  // objects: the name of the member to come
    // Objects with many members: the position of each name. Small objects
    // are searched directly.
    std::unordered_map<string_t, size_t> index;
  };
  static constexpr size_t kIndexFrom = 16;

  bool open(bool object) {
    if (stack_.size() >= kMaxJSONDepth) {
      tooDeep_ = true;
      return false;
    }
    if (!count()) return false;
    stack_.emplace_back();
    stack_.back().object = object;
    return true;
  }

  bool close() {
    Frame& f = stack_.back();
    J done;
    if (f.object) {
      done = J::object();
      done.template get_ref<typename J::object_t&>() = typename J::object_t(
          std::make_move_iterator(f.members.begin()), std::make_move_iterator(f.members.end()));
    } else {
      done = J::array();
      done.template get_ref<typename J::array_t&>() = std::move(f.items);
    }
    stack_.pop_back();
    return add(std::move(done), true);  // counted when it opened
  }

  // Counts one more value; false once there are too many.
  bool count() {
    if (++values_ <= kMaxJSONValues) return true;
    tooMany_ = true;
    return false;
  }

  bool add(J v, bool opened = false) {
    if (!opened && !count()) return false;
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (!f.object) {
      f.items.push_back(std::move(v));
      return true;
    }
    // A name given twice keeps its place and takes the last value.
    auto& m = f.members;
    if (m.size() < kIndexFrom) {
      for (auto& [name, value] : m) {
        if (name == f.key) {
          value = std::move(v);
          return true;
        }
      }
      m.emplace_back(std::move(f.key), std::move(v));
      if (m.size() == kIndexFrom) {
        for (size_t i = 0; i < m.size(); ++i) f.index.emplace(m[i].first, i);
      }
      return true;
    }
    auto [it, fresh] = f.index.emplace(f.key, m.size());
    if (!fresh) {
      m[it->second].second = std::move(v);
      return true;
    }
    m.emplace_back(std::move(f.key), std::move(v));
    return true;
  }

  std::deque<Frame> stack_;  // never moves a frame
  J root_;
  std::string error_;
  bool tooDeep_ = false;
  bool tooMany_ = false;
  size_t values_ = 0;
};

}  // namespace json_detail

// Reads JSON text into *out (nlohmann::json or nlohmann::ordered_json) by
// the rules above. On error *out is null and the error reads "json: ...".
template <class J>
Error ParseJSON(std::string_view text, J* out) {
  *out = J();
  std::string buf;
  text = CleanJSONText(text, &buf);
  json_detail::Builder<J> b;
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    // Only allocation can throw here; a huge answer must not end the process.
    return Error::New(std::string("json: ") + e.what());
  }
  if (!ok) return Error::New("json: " + b.error());
  *out = b.take();
  return {};
}

}  // namespace velmora::base
