// Pruning of models the service does not know, and the warning hook.
#include <cstdio>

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

bool dropInvalid(const base::Error& err, const std::vector<std::string>& models) {
  const Error* rec = base::As<Error>(err);
  if (!rec) return false;
  if (rec->Status != 400 && rec->Status != 404) return false;
  const std::string msg = lower(rec->Message);
  if (msg.find("not a valid model") == std::string::npos && msg.find("model not found") == std::string::npos)
    return false;

  bool named = false;
  std::vector<std::string> added;
  {
    std::lock_guard<std::mutex> lock(invalidMu);
    for (const std::string& m : models) {
      // A blank entry would be "named" by every message and never pruned.
      if (m.empty() || msg.find(lower(m)) == std::string::npos) continue;
      named = true;
      if (!invalidModels.count(m)) {
        invalidModels[m] = true;
        added.push_back(m);
      }
    }
  }
  for (const std::string& m : added) OnWarning("modell " + m + " kennt OpenRouter nicht, es wird übersprungen");
  return named;
}

}  // namespace velmora::openrouter
