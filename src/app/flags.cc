#include "app/flags.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text.h"

namespace velmora::app {

namespace {

char Lower(char c) { return static_cast<char>(c | 0x20); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// "_" may only stand between digits (or between a base prefix and a digit).
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (Digit(s[i]) || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// "inf", "infinity" (signed) and "nan", in any case; the whole text.
bool Special(std::string_view s, double* out) {
  auto eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Lower(a[i]) != b[i]) return false;
    }
    return true;
  };
  double sign = 1;
  std::string_view r = s;
  if (!r.empty() && (r[0] == '+' || r[0] == '-')) {
    sign = r[0] == '-' ? -1 : 1;
    r.remove_prefix(1);
  }
  if (eq(r, "inf") || eq(r, "infinity")) {
    *out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (r.size() == s.size() && eq(r, "nan")) {  // no sign before nan
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

NumStatus ParseFloatValue(std::string_view s, double* out) {
  *out = 0;
  if (Special(s, out)) return NumStatus::kOk;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, dot = false, digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (dot) break;
      dot = true;
    } else if (Digit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      digits = true;
    } else {
      break;
    }
  }
  if (!digits) return NumStatus::kSyntax;
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !Digit(s[i])) return NumStatus::kSyntax;
    for (; i < s.size() && (Digit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return NumStatus::kSyntax;  // a hexadecimal mantissa needs its p exponent
  }
  if (i != s.size()) return NumStatus::kSyntax;
  if (underscores && !UnderscoreOK(s)) return NumStatus::kSyntax;
  std::string text;
  for (char c : s) {
    if (c != '_') text += c;
  }
  double v = strtod_l(text.c_str(), nullptr, CLocale());
  *out = v;
  // strtod gives +-HUGE_VAL (infinity) only when the value is too large.
  return std::isinf(v) ? NumStatus::kRange : NumStatus::kOk;
}

NumStatus ParseIntValue(std::string_view s, int64_t* out) {
  *out = 0;
  const std::string_view s0 = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return NumStatus::kSyntax;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  auto range = [&] {
    *out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return NumStatus::kRange;
  };
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (Digit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return NumStatus::kSyntax;
    }
    if (d >= base) return NumStatus::kSyntax;
    // Overflow of 64 unsigned bits ends the parsing at once; the sign's
    // limit is checked when all digits were seen.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) return range();
    n = n * base + d;
  }
  if (underscores && !UnderscoreOK(s0)) return NumStatus::kSyntax;
  if (n > limit) return range();
  *out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return NumStatus::kOk;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Shortest round-trip digits, then laid out like %g with the exponent
  // form from 1e+06 and below 1e-04.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp = std::atoi(sci.c_str() + e + 1);
  const int nd = static_cast<int>(digits.size());
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += base::Format("e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return out;
  }
  const int dp = exp + 1;  // digits before the point
  if (dp > 0) {
    for (int i = 0; i < dp; ++i) out += i < nd ? digits[i] : '0';
  } else {
    out += '0';
  }
  if (nd > dp) {
    out += '.';
    for (int i = dp; i < nd; ++i) out += i < 0 ? '0' : digits[i];
  }
  return out;
}

void FlagSet::Float(std::string name, double* target, std::string usage) {
  flags_.push_back(Flag{std::move(name), std::move(usage), "float", FormatFloat(*target), "0",
                        [target](std::string_view v) {
                          double d;
                          NumStatus st = ParseFloatValue(v, &d);
                          *target = d;
                          return st;
                        }});
}

void FlagSet::Int(std::string name, int64_t* target, std::string usage) {
  flags_.push_back(Flag{std::move(name), std::move(usage), "int", std::to_string(*target), "0",
                        [target](std::string_view v) {
                          int64_t i;
                          NumStatus st = ParseIntValue(v, &i);
                          *target = i;
                          return st;
                        }});
}

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  flags_.push_back(Flag{std::move(name), std::move(usage), "", *target ? "true" : "false", "false",
                        [target](std::string_view v) {
                          for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
                            if (v == t) {
                              *target = true;
                              return NumStatus::kOk;
                            }
                          }
                          for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
                            if (v == f) {
                              *target = false;
                              return NumStatus::kOk;
                            }
                          }
                          return NumStatus::kSyntax;
                        }});
}

void FlagSet::List(std::string name, std::vector<std::string>* target, std::string kind, std::string usage) {
  flags_.push_back(Flag{std::move(name), std::move(usage), std::move(kind), "", "",
                        [target](std::string_view v) {
                          target->emplace_back(v);
                          return NumStatus::kOk;
                        }});
}

std::string FlagSet::Defaults() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name + (f->kind.empty() ? "" : " " + f->kind) + "\n    \t";
    for (char c : f->usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (f->def_value != f->zero_value) line += " (default " + f->def_value + ")";
    out += line + "\n";
  }
  return out;
}

void FlagSet::Usage() {
  if (usage_) {
    usage_();
  } else {
    output_ << Defaults();
  }
}

FlagSet::Outcome FlagSet::Fail(const std::string& msg) {
  output_ << msg << "\n";
  Usage();
  return Outcome::kError;
}

FlagSet::Outcome FlagSet::Parse(std::vector<std::string> args) {
  args_ = std::move(args);
  Outcome outcome = Outcome::kOk;
  while (ParseOne(&outcome)) {
  }
  return outcome;
}

bool FlagSet::ParseOne(Outcome* outcome) {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    *outcome = Fail("bad flag syntax: " + s);
    return false;
  }
  args_.erase(args_.begin());
  bool has_value = false;
  std::string value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    has_value = true;
  }
  auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
  if (it == flags_.end()) {
    if (name == "help" || name == "h") {
      Usage();
      *outcome = Outcome::kHelp;
      return false;
    }
    *outcome = Fail("flag provided but not defined: -" + name);
    return false;
  }
  if (!has_value && it->kind.empty()) {  // a switch takes no value of its own
    value = "true";
    has_value = true;
  }
  if (!has_value && !args_.empty()) {
    value = args_.front();
    args_.erase(args_.begin());
    has_value = true;
  }
  if (!has_value) {
    *outcome = Fail("flag needs an argument: -" + name);
    return false;
  }
  switch (it->set(value)) {
    case NumStatus::kOk:
      return true;
    case NumStatus::kSyntax:
      *outcome = Fail("invalid value " + base::Quote(value) + " for flag -" + name + ": parse error");
      return false;
    case NumStatus::kRange:
      *outcome = Fail("invalid value " + base::Quote(value) + " for flag -" + name + ": value out of range");
      return false;
  }
  return false;
}

}  // namespace velmora::app
