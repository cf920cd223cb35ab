#include "crawler/script.h"

#include <nlohmann/json.hpp>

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

// The PDF reader's fixed part: the module texts as string literals and our
// driver; only the time budget differs from call to call.
const std::string& PdfPrefix() {
  static const std::string s = [] {
    auto literal = [](std::string_view text) {
      return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string out = "(async () => {\nconst pdfLibrarySource = ";
    out += literal(pdfLibJS());
    out += ";\nconst pdfWorkerSource = ";
    out += literal(pdfWorkerJS());
    out += ";\n";
    out += pdfReaderJS();
    out += "\nreturn await extractPdf(pdfLibrarySource, pdfWorkerSource, ";
    return out;
  }();
  return s;
}

// Joined while the process starts, so no page load pays for it.
[[maybe_unused]] const std::string& joined_at_start = script();
[[maybe_unused]] const std::string& pdf_joined_at_start = PdfPrefix();

}  // namespace

const std::string& script() {
  static const std::string s = Join();
  return s;
}

std::string pdfScript(int64_t budget_ms) {
  return PdfPrefix() + std::to_string(budget_ms < 0 ? 0 : budget_ms) + ");\n})()";
}

}  // namespace velmora::crawler
