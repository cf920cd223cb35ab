// velmora-check: checks the citations of a report against its sources, as
// the research does after writing a report.
//
//   velmora-check [-offline] < input.json
//
// Standard input holds one JSON object:
//   {"report": "<markdown>", "sources": [{"url": "...", "title": "...", "markdown": "..."}, ...]}
// Source n is sources[n-1]; its content is used as given. For every sentence
// that cites a source, one JSON line goes to standard output:
//   {"sentence": ..., "marks": [3, 5], "verdict": "supported" | "partly" |
//    "unsupported" | "figure-missing" | "quote-missing" | "unknown-source" |
//    "not-checked", "detail": ..., "passage": ...}
// then one summary line {"summary": "41 von 47 belegten Sätzen gestützt, …",
// the counts, "requests", "failed", "cost_usd"}. The log line of the check
// goes to standard error.
//
// -offline runs only the checks that need no service (unknown sources,
// figures, quotations); otherwise the settings are read as velmora reads them
// (.env, then the environment; only OPENROUTER_KEY is needed) and the
// support check asks the chat models.
//
// Exit codes: 0 the check ran (whatever it found), 1 bad input or no
// OPENROUTER_KEY, 2 bad command line, 3 every support request failed (a bad
// key, no credit, the service down): the output is written, but nothing was
// checked by a model, which must not pass for a clean result.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "check/check.h"
#include "settings/settings.h"

namespace {

namespace check = velmora::check;
using Json = nlohmann::ordered_json;

const char kUsage[] = "Aufruf: velmora-check [-offline] < eingabe.json\n"
                      "  eingabe: {\"report\": \"<markdown>\", \"sources\": [{\"url\": \"…\", \"title\": \"…\", "
                      "\"markdown\": \"…\"}, …]}\n"
                      "  -offline\tnur die prüfungen ohne modell (zahlen, zitate, quellennummern)\n"
                      "  -version\tdie version ausgeben\n";

// Reads the input object; the empty string on success, else why not.
std::string ParseInput(const std::string& text, std::string* report, std::vector<check::SourceT>* sources) {
  Json in = Json::parse(text, nullptr, false);
  if (in.is_discarded()) return "kein gültiges JSON";
  if (!in.is_object()) return "ein JSON-objekt erwartet";
  if (!in.contains("report") || !in["report"].is_string()) return "\"report\" fehlt oder ist kein text";
  *report = in["report"].get<std::string>();
  if (!in.contains("sources") || !in["sources"].is_array()) return "\"sources\" fehlt oder ist keine liste";
  size_t n = 0;
  for (const Json& s : in["sources"]) {
    ++n;
    if (!s.is_object()) return "sources[" + std::to_string(n - 1) + "] ist kein objekt";
    check::SourceT src;
    for (auto [key, field] : {std::pair<const char*, std::string*>{"url", &src.URL}, {"title", &src.Title},
                              {"markdown", &src.Markdown}}) {
      if (!s.contains(key) || s[key].is_null()) continue;
      if (!s[key].is_string()) return "sources[" + std::to_string(n - 1) + "]." + key + " ist kein text";
      *field = s[key].get<std::string>();
    }
    sources->push_back(std::move(src));
  }
  return "";
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

int main(int argc, char** argv) {
  bool offline = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-offline" || a == "--offline") {
      offline = true;
    } else if (a == "-h" || a == "-help" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "-version" || a == "--version") {
      std::cout << "velmora " << velmora::base::VersionText() << "\n";
      return 0;
    } else {
      std::cerr << "velmora-check: unbekanntes argument: " << a << "\n" << kUsage;
      return 2;
    }
  }

  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string report;
  std::vector<check::SourceT> sources;
  if (std::string why = ParseInput(text, &report, &sources); !why.empty()) {
    std::cerr << "velmora-check: eingabe: " << why << "\n";
    return 1;
  }

  check::OptionsT opts;
  opts.offline = offline;
  if (!offline) {
    // .env and the environment as velmora reads them; only the key is needed
    // here, so the other settings may be missing.
    (void)velmora::settings::Load(".env");
    if (velmora::settings::Get().OPENROUTER_KEY.empty()) {
      const char* key = std::getenv("OPENROUTER_KEY");
      if (key && *key) velmora::settings::Change([key](velmora::settings::VelmoraSettings& s) { s.OPENROUTER_KEY = key; });
    }
    if (velmora::settings::Get().OPENROUTER_KEY.empty()) {
      std::cerr << "velmora-check: OPENROUTER_KEY nicht gesetzt (ohne schlüssel: -offline)\n";
      return 1;
    }
  }
  check::ResultT r = check::Check(report, sources, opts);

  for (const check::SentenceResultT& s : r.sentences) {
    Json j;
    j["sentence"] = s.sentence.text;
    j["marks"] = s.sentence.marks;
    j["verdict"] = check::VerdictName(s.verdict);
    j["detail"] = s.detail;
    j["passage"] = s.passage;
    std::cout << Dump(j) << "\n";
  }
  check::CountsT c = check::Count(r);
  Json sum;
  sum["summary"] = check::SummaryLine(r);
  sum["sentences"] = c.total;
  sum["supported"] = c.supported;
  sum["partly"] = c.partly;
  sum["unsupported"] = c.unsupported;
  sum["figure-missing"] = c.figureMissing;
  sum["quote-missing"] = c.quoteMissing;
  sum["unknown-source"] = c.unknownSource;
  sum["not-checked"] = c.notChecked;
  sum["requests"] = r.requests;
  sum["failed"] = r.failed;
  sum["cost_usd"] = r.cost;
  std::cout << Dump(sum) << "\n" << std::flush;
  std::cerr << check::LogText(r) << "\n";
  if (r.supportChecked && r.requests > 0 && r.failed == r.requests) {
    std::cerr << "velmora-check: alle " << r.requests
              << " prüfanfragen sind fehlgeschlagen, kein satz wurde vom modell geprüft "
                 "(schlüssel, guthaben und erreichbarkeit des dienstes prüfen)\n";
    return 3;
  }
  return 0;
}
