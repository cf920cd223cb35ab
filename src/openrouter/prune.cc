// Pruning of models the service does not know, and the warning hook.
#include <cstdio>
#include <initializer_list>

#include "base/text.h"
#include "openrouter/internal.h"

namespace velmora::openrouter {

namespace {

void printWarning(const std::string& msg) {
  std::string line = "warnung: " + base::Displayable(msg) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write: lines never interleave
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// A function pointer is set before any constructor runs, so start-up code in
// other files may replace it without racing its initialisation.
WarningHook OnWarning = &printWarning;

std::mutex invalidMu;
std::unordered_map<std::string, bool>& invalidModels =
    *new std::unordered_map<std::string, bool>;  // guarded by invalidMu

std::vector<std::string> usableModels(const std::vector<std::string>& models) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(invalidMu);
  for (const std::string& m : models) {
    std::string id(base::TrimSpace(m));
    if (id.empty() || invalidModels.count(id)) continue;
    out.push_back(std::move(id));
  }
  return out;
}

namespace {

bool containsAny(const std::string& s, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (s.find(p) != std::string::npos) return true;
  return false;
}

// Whether rec says that a model cannot be served at all: retired, no
// endpoint (also none that honours the request's schema or tool), not found.
// The 503 "No available model provider that meets your routing requirements"
// is not such an answer: the service documents it as passing (with
// Retry-After), and it prunes nothing.
bool unavailable(const Error& rec) {
  if (rec.Status != 400 && rec.Status != 404 && rec.Status != 410) return false;
  if (containsAny(rec.Detail, {"model_not_found", "model_not_served", "endpoint_not_found", "no_endpoints",
                               "deprecated", "model_retired"}))
    return true;
  const std::string msg = lower(rec.Message);
  return containsAny(msg, {"no endpoints found", "deprecated", "no longer available"});
}

}  // namespace

bool dropInvalid(const base::Error& err, const std::vector<std::string>& models) {
  const Error* rec = base::As<Error>(err);
  if (!rec) return false;
  const std::string msg = lower(rec->Message);
  const bool unknown = (rec->Status == 400 || rec->Status == 404) &&
                       containsAny(msg, {"not a valid model", "model not found"});
  const bool gone = !unknown && unavailable(*rec);
  if (!unknown && !gone) return false;

  // For an unknown model the message must name it; an unavailable one may
  // also be named in the metadata, and when none is named the only model
  // sent, or else the first (the one the service tried first), is meant, so
  // that every such answer shortens the list.
  const std::string said = gone ? msg + " " + rec->Detail : msg;
  std::vector<std::string> marked;
  for (const std::string& m : models) {
    // A blank entry would be "named" by every message and never pruned.
    if (!m.empty() && said.find(lower(m)) != std::string::npos) marked.push_back(m);
  }
  if (gone && marked.empty()) {
    for (const std::string& m : models) {
      if (!m.empty()) {
        marked.push_back(m);
        break;
      }
    }
  }
  std::vector<std::string> added;
  {
    std::lock_guard<std::mutex> lock(invalidMu);
    for (const std::string& m : marked) {
      if (!invalidModels.count(m)) {
        invalidModels[m] = true;
        added.push_back(m);
      }
    }
  }
  for (const std::string& m : added) {
    if (gone) {
      OnWarning("modell " + m + " ist bei OpenRouter nicht verfügbar (" + rec->Message + "), es wird übersprungen");
    } else {
      OnWarning("modell " + m + " kennt OpenRouter nicht, es wird übersprungen");
    }
  }
  return !marked.empty();
}

}  // namespace velmora::openrouter
