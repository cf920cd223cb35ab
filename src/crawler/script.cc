#include "crawler/script.h"

namespace velmora::crawler {

namespace {

std::string Join() {
  std::string s = "(() => {\n";
  s += readabilityJS();
  s += "\n";
  s += turndownJS();
  s += "\n";
  s += gfmJS();
  s += "\n";
  s += extractJS();
  s += "\nreturn extract();\n})()";
  return s;
}

// Joined while the process starts, so no page load pays for it.
[[maybe_unused]] const std::string& joined_at_start = script();

}  // namespace

const std::string& script() {
  static const std::string s = Join();
  return s;
}

}  // namespace velmora::crawler
