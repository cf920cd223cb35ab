// The command line's option parser: a small set of named options, each
// taking one value, parsed from a list of arguments.
//
// Tokens: "-name value", "-name=value", and the same with two dashes. The
// first argument that is no option ends the parsing and stays with the rest:
// a lone "-" is such an argument, "--" ends the options and is consumed.
// "-h" and "-help" ask for the usage text unless options of those names were
// defined. A failure prints one line on the output, then the usage text:
//   flag provided but not defined: -NAME
//   flag needs an argument: -NAME
//   invalid value "VALUE" for flag -NAME: parse error | value out of range
//   bad flag syntax: ARG         (e.g. "---cost", "-=5")
//
// Values: float options take decimal or hexadecimal (0x1p-2) floating-point
// numbers, "inf"/"infinity"/"nan" in any case, and "_" between digits; int
// options take signed 64-bit integers with an optional base prefix (0x, 0o,
// 0b, or a leading 0 for octal) and "_" between digits.
//
// A FlagSet is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

enum class NumStatus { kOk, kSyntax, kRange };

// Parses a float option value. On kRange *out is +-infinity; on kSyntax 0.
NumStatus ParseFloatValue(std::string_view s, double* out);

// Parses an int option value. On kRange *out is INT64_MAX or INT64_MIN; on
// kSyntax 0.
NumStatus ParseIntValue(std::string_view s, int64_t* out);

// The shortest text that reads back as v, laid out as the usage text shows a
// default: 5, 2.5, 0.0001, 1e-05, 100000, 1e+06, 1.5e+300, +Inf, -Inf, NaN.
std::string FormatFloat(double v);

class FlagSet {
 public:
  enum class Outcome {
    kOk,     // all options taken; Args() holds what is left
    kHelp,   // -h or -help: the usage text was printed
    kError,  // the error line and the usage text were printed
  };

  // Messages and the listing go to output.
  explicit FlagSet(std::ostream& output) : output_(output) {}

  // Define an option; *target holds the default and receives parsed values.
  // The pointers must outlive the FlagSet.
  void Float(std::string name, double* target, std::string usage);
  void Int(std::string name, int64_t* target, std::string usage);
  // A switch: "-name" sets it, "-name=true" / "-name=false" (also 1, 0, t,
  // f, TRUE, False, ...) set it as said; it never takes the next argument.
  // Listed without a value kind.
  void Bool(std::string name, bool* target, std::string usage);
  // An option that may be given more than once: each value is appended to
  // *target. Listed with the value kind given (e.g. "PFAD").
  void List(std::string name, std::vector<std::string>* target, std::string kind, std::string usage);

  // Called to print the usage text; default: Defaults() on the output.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses args (without the program name). May be called again with a new
  // list; values set by earlier calls stay.
  Outcome Parse(std::vector<std::string> args);

  // The arguments left after the last Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // The listing of all options in alphabetical order, per option
  //   "  -NAME KIND\n    \tUSAGE (default DEFAULT)\n"
  // where " (default ...)" is left out for a zero default.
  std::string Defaults() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string kind;       // "float", "int" or "" for a switch
    std::string def_value;  // default as text, taken when defined
    std::string zero_value; // the text of the kind's zero value
    std::function<NumStatus(std::string_view)> set;
  };
  // One option at the front of args_; false when parsing stops.
  bool ParseOne(Outcome* outcome);
  Outcome Fail(const std::string& msg);
  void Usage();

  std::ostream& output_;
  std::vector<Flag> flags_;
  std::function<void()> usage_;
  std::vector<std::string> args_;
};

}  // namespace velmora::app
