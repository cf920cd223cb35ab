#include "app/models_cmd.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/text.h"
#include "openrouter/models.h"

namespace velmora::app {

namespace {

using openrouter::CatalogModelT;

constexpr auto kCatalogTimeout = std::chrono::seconds(20);
// An expiration this close is worth a warning.
constexpr int kWarnDays = 30;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string price(const std::optional<double>& p) {
  if (!p) return "?";
  if (*p > 0 && *p < 0.01) return base::Format("%.4f", *p);
  return base::Format("%.2f", *p);
}

// Cheapest first: prompt and completion price together; an unknown price last.
double cost(const CatalogModelT& m) {
  if (!m.PromptPerMillion || !m.CompletionPerMillion) return 1e300;
  return *m.PromptPerMillion + *m.CompletionPerMillion;
}

// The settings whose list holds id: "BIG_MODELS, MEDIUM_MODELS", or "".
std::string settingsOf(const std::string& id) {
  std::string out;
  auto in = [&](const std::vector<std::string>& list) {
    for (const std::string& m : list)
      if (base::TrimSpace(m) == id) return true;
    return false;
  };
  if (in(openrouter::BigModels)) out = "BIG_MODELS";
  if (in(openrouter::MediumModels)) out += std::string(out.empty() ? "" : ", ") + "MEDIUM_MODELS";
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& m : list) out += (out.empty() ? "" : ", ") + m;
  return out;
}

std::string section(const std::string& title, const std::vector<const CatalogModelT*>& rows) {
  std::string out = title + "\n";
  if (rows.empty()) return out + "  (keines)\n";
  out += base::Format("  %10s %10s %9s  %s\n", "ein USD/M", "aus USD/M", "kontext", "modell");
  for (const CatalogModelT* m : rows) {
    const std::string mark = settingsOf(m->Id);
    out += base::Format("  %10s %10s %9s  %s%s\n", price(m->PromptPerMillion).c_str(),
                        price(m->CompletionPerMillion).c_str(),
                        m->ContextLength > 0 ? std::to_string(m->ContextLength).c_str() : "?",
                        base::Displayable(m->Id).c_str(), mark.empty() ? "" : ("  [" + mark + "]").c_str());
  }
  return out;
}

ModelCheckT line(ModelCheckT::State st, const std::string& setting, const std::string& id, std::string text) {
  return ModelCheckT{st, setting + " " + id, std::move(text)};
}

}  // namespace

std::string ModelListing(const std::vector<CatalogModelT>& catalog, const std::string& word,
                         std::chrono::system_clock::time_point now) {
  const std::string want = lower(std::string(base::TrimSpace(word)));
  std::vector<const CatalogModelT*> rows;
  for (const CatalogModelT& m : catalog) {
    if (!want.empty() && lower(m.Id).find(want) == std::string::npos && lower(m.Name).find(want) == std::string::npos)
      continue;
    std::optional<int> left = openrouter::DaysLeft(m, now);
    if (left && *left < 0) continue;  // gone: it serves no role any more
    rows.push_back(&m);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const CatalogModelT* a, const CatalogModelT* b) {
    if (cost(*a) != cost(*b)) return cost(*a) < cost(*b);
    return a->Id < b->Id;
  });
  std::vector<const CatalogModelT*> schema, tools;
  for (const CatalogModelT* m : rows) {
    if (openrouter::AcceptsSchema(*m)) schema.push_back(m);
    if (openrouter::AcceptsTools(*m)) tools.push_back(m);
  }
  std::string out = section("Für BIG_MODELS und MEDIUM_MODELS (antwort nach JSON-schema), günstigste zuerst:", schema);
  out += "\n" + section("Für die websuche mit MEDIUM_MODELS (werkzeuge, tools), günstigste zuerst:", tools);

  out += "\nHeute eingestellt:\n";
  out += "  BIG_MODELS        " + base::Displayable(joined(openrouter::BigModels)) + "\n";
  out += "  MEDIUM_MODELS     " + base::Displayable(joined(openrouter::MediumModels)) + "\n";
  out += "  JUDGE_MODEL       " + base::Displayable(openrouter::JudgeModel()) + "\n";
  out += "  WEBSEARCH_ENGINE  " +
         (openrouter::WebSearchEngine().empty() ? std::string("off") : openrouter::WebSearchEngine()) + "\n";
  std::vector<std::string> missing;
  for (const auto* list : {&openrouter::BigModels, &openrouter::MediumModels}) {
    for (const std::string& m : *list) {
      const std::string id(base::TrimSpace(m));
      if (!id.empty() && !openrouter::FindModel(catalog, id) &&
          std::find(missing.begin(), missing.end(), id) == missing.end())
        missing.push_back(id);
    }
  }
  if (!missing.empty()) out += "  nicht im katalog: " + base::Displayable(joined(missing)) + "\n";
  out += base::Format("%zu modelle im katalog", catalog.size());
  if (!want.empty()) out += base::Format(", %zu passen zu %s", rows.size(), base::Quote(want).c_str());
  out += "\n";
  return out;
}

int ListModels(const std::string& word, std::ostream& out, std::ostream& err) {
  std::vector<CatalogModelT> catalog;
  if (base::Error e = openrouter::FetchCatalog(kCatalogTimeout, &catalog)) {
    err << "modellkatalog von OpenRouter nicht lesbar: " << base::Displayable(e.Text()) << "\n" << std::flush;
    return 1;
  }
  out << ModelListing(catalog, word, std::chrono::system_clock::now()) << std::flush;
  return 0;
}

std::vector<ModelCheckT> CheckModels(const std::vector<CatalogModelT>& catalog,
                                     std::chrono::system_clock::time_point now) {
  using State = ModelCheckT::State;
  std::vector<ModelCheckT> out;
  const bool searching = !openrouter::WebSearchEngine().empty();
  auto known = [&](const std::string& setting, const std::string& id, const CatalogModelT** row) {
    *row = openrouter::FindModel(catalog, id);
    if (*row) return true;
    out.push_back(line(State::kFail, setting, id,
                       "steht nicht im modellkatalog von OpenRouter: " + setting +
                           " ändern (velmora -models zeigt, welche es gibt)"));
    return false;
  };
  // Expired: a failure; expiring soon: a warning. True when it may be used.
  auto dated = [&](const std::string& setting, const std::string& id, const CatalogModelT& m, std::string* note) {
    std::optional<int> left = openrouter::DaysLeft(m, now);
    if (left && *left < 0) {
      out.push_back(line(State::kFail, setting, id,
                         "abgelaufen seit " + m.ExpirationDate + " (modellkatalog von OpenRouter): " + setting + " ändern"));
      return false;
    }
    if (left && *left <= kWarnDays) *note = "läuft am " + m.ExpirationDate + " ab (in " + std::to_string(*left) +
                                            (*left == 1 ? " tag" : " tagen") + "): bald " + setting + " ändern";
    return true;
  };
  auto facts = [](const CatalogModelT& m) {
    return "im katalog, " + price(m.PromptPerMillion) + " / " + price(m.CompletionPerMillion) +
           " USD je mio. tokens (ein / aus), kontext " + (m.ContextLength > 0 ? std::to_string(m.ContextLength) : "?");
  };
  struct ListT {
    const char* setting;
    const std::vector<std::string>* models;
    bool tools;
  };
  const ListT lists[] = {{"BIG_MODELS", &openrouter::BigModels, false},
                         {"MEDIUM_MODELS", &openrouter::MediumModels, searching}};
  for (const ListT& l : lists) {
    std::vector<std::string> done;
    for (const std::string& raw : *l.models) {
      const std::string id(base::TrimSpace(raw));
      if (id.empty() || std::find(done.begin(), done.end(), id) != done.end()) continue;
      done.push_back(id);
      const CatalogModelT* m = nullptr;
      if (!known(l.setting, id, &m)) continue;
      std::string note;
      if (!dated(l.setting, id, *m, &note)) continue;
      if (!openrouter::AcceptsSchema(*m)) {
        out.push_back(line(State::kFail, l.setting, id,
                           "nimmt kein JSON-schema an (structured_outputs fehlt in supported_parameters): " +
                               std::string(l.setting) + " ändern"));
        continue;
      }
      if (l.tools && !openrouter::AcceptsTools(*m)) {
        out.push_back(line(State::kFail, l.setting, id,
                           "kann keine werkzeuge (tools fehlt in supported_parameters), die websuche braucht sie: "
                           "MEDIUM_MODELS ändern oder WEBSEARCH_ENGINE=off"));
        continue;
      }
      out.push_back(line(note.empty() ? State::kOk : State::kWarn, l.setting, id, note.empty() ? facts(*m) : note));
    }
  }
  // The judge answers at the decisions endpoint.
  const std::string judge = openrouter::JudgeModel();
  const CatalogModelT* j = nullptr;
  if (known("JUDGE_MODEL", judge, &j)) {
    std::string note;
    if (dated("JUDGE_MODEL", judge, *j, &note)) {
      if (!openrouter::ServesDecisions(*j)) {
        out.push_back(line(State::kFail, "JUDGE_MODEL", judge,
                           "antwortet nicht am entscheidungs-endpunkt (/api/alpha/decisions fehlt in endpoints): "
                           "JUDGE_MODEL ändern"));
      } else {
        out.push_back(line(note.empty() ? State::kOk : State::kWarn, "JUDGE_MODEL", judge,
                           note.empty() ? "im katalog" : note));
      }
    }
  }
  return out;
}

}  // namespace velmora::app
