// The service's public model catalogue.
#include "openrouter/catalog.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "base/text.h"
#include "openrouter/internal.h"

namespace velmora::openrouter {

namespace {

constexpr auto kCatalogTimeout = std::chrono::seconds(20);
constexpr const char* kModelsPath = "/api/v1/models";
// Without a choice the catalogue lists the models that answer in text only;
// the judge answers at the decisions endpoint, whose models have output
// modality "decisions".
constexpr const char* kModelsQuery = "?output_modalities=text,decisions";
// A catalogue cut into pages is read to its end, but never further than
// this: a service whose pages lead back to each other ends here.
constexpr int kMaxPages = 20;

locale_t cLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// A price per token as the catalogue writes it ("0.00003"), per million
// tokens; unset for anything else than a non-negative number.
std::optional<double> perMillion(const Json& v) {
  double d = 0;
  if (v.is_string()) {
    const std::string s(base::TrimSpace(v.get<std::string>()));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    d = strtod_l(s.c_str(), &end, cLocale());
    if (end == s.c_str() || *end != '\0') return std::nullopt;
  } else if (v.is_number()) {
    d = v.get<double>();
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d * 1e6;
}

std::vector<std::string> texts(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const Json& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool has(const std::vector<std::string>& list, const char* what) {
  for (const std::string& s : list)
    if (s == what) return true;
  return false;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

base::Error ParseCatalog(const std::string& body, std::vector<CatalogModelT>* out, std::string* next) {
  next->clear();
  auto broken = [&](const std::string& why) {
    return base::Error::New("modellkatalog unlesbar: " + why + "; rohausgabe: " + body);
  };
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return broken("kein JSON");
  if (!j.is_object() || !j.contains("data") || !j["data"].is_array()) return broken("keine liste \"data\"");
  for (const Json& row : j["data"]) {
    if (!row.is_object() || !row.contains("id") || !row["id"].is_string()) continue;
    CatalogModelT m;
    m.Id = std::string(base::TrimSpace(row["id"].get<std::string>()));
    if (m.Id.empty()) continue;
    if (row.contains("name") && row["name"].is_string()) m.Name = row["name"].get<std::string>();
    if (row.contains("pricing") && row["pricing"].is_object()) {
      const Json& p = row["pricing"];
      if (p.contains("prompt")) m.PromptPerMillion = perMillion(p["prompt"]);
      if (p.contains("completion")) m.CompletionPerMillion = perMillion(p["completion"]);
    }
    if (row.contains("context_length") && row["context_length"].is_number()) {
      const double c = row["context_length"].get<double>();
      if (std::isfinite(c) && c > 0 && c < 1e15) m.ContextLength = static_cast<int64_t>(c);
    }
    if (row.contains("supported_parameters")) m.SupportedParameters = texts(row["supported_parameters"]);
    if (row.contains("expiration_date") && row["expiration_date"].is_string())
      m.ExpirationDate = std::string(base::TrimSpace(row["expiration_date"].get<std::string>()));
    if (row.contains("endpoints")) m.Endpoints = texts(row["endpoints"]);
    out->push_back(std::move(m));
  }
  if (j.contains("links") && j["links"].is_object() && j["links"].contains("next") && j["links"]["next"].is_string())
    *next = j["links"]["next"].get<std::string>();
  return {};
}

base::Error FetchCatalog(std::chrono::nanoseconds timeout, std::vector<CatalogModelT>* out) {
  out->clear();
  const base::Deadline deadline =
      base::After(timeout > std::chrono::nanoseconds::zero() ? timeout : std::chrono::nanoseconds(kCatalogTimeout));
  std::string base;
  if (base::Error err = baseURL(&base)) return base::Error::Wrap("request bauen", err);
  std::string path = std::string(kModelsPath) + kModelsQuery;
  std::set<std::string> seen;
  for (int page = 0; page < kMaxPages; ++page) {
    seen.insert(path);
    base::HttpRequest req;
    req.method = "GET";
    req.url = base + path;
    req.headers = {{"Accept", "application/json"}};  // the catalogue is public: no key goes with it
    base::HttpResponse resp;
    if (base::Error err = chatClient().Do(req, deadline, &resp)) return err;
    if (resp.status != 200) {
      // The service's error object, when there is one, says why.
      Json j = Json::parse(resp.body, nullptr, false);
      std::string msg;
      if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
          j["error"]["message"].is_string())
        msg = j["error"]["message"].get<std::string>();
      if (msg.empty()) msg = std::string(base::TrimSpace(resp.body));
      return newError(resp.status, msg);
    }
    std::string next;
    if (base::Error err = ParseCatalog(resp.body, out, &next)) return err;
    // Only a further page of this same catalogue is followed.
    if (next.empty() || next.rfind(std::string(kModelsPath) + "?", 0) != 0 || seen.count(next)) return {};
    path = next;
  }
  return {};
}

const CatalogModelT* FindModel(const std::vector<CatalogModelT>& models, const std::string& id) {
  const std::string_view want = base::TrimSpace(id);
  for (const CatalogModelT& m : models)
    if (m.Id == want) return &m;
  return nullptr;
}

bool AcceptsSchema(const CatalogModelT& m) {
  if (!has(m.SupportedParameters, "structured_outputs")) return false;
  return m.Endpoints.empty() || has(m.Endpoints, kChatPath);
}

bool AcceptsTools(const CatalogModelT& m) {
  if (!has(m.SupportedParameters, "tools")) return false;
  return m.Endpoints.empty() || has(m.Endpoints, kChatPath);
}

bool ServesDecisions(const CatalogModelT& m) { return m.Endpoints.empty() || has(m.Endpoints, kDecisionsPath); }

std::optional<int> DaysLeft(const CatalogModelT& m, std::chrono::system_clock::time_point now) {
  const std::string& d = m.ExpirationDate;
  // "YYYY-MM-DD", possibly followed by a time ("2026-06-01T00:00:00Z").
  if (d.size() < 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return std::nullopt;
  const int y = std::atoi(d.substr(0, 4).c_str());
  const unsigned mo = static_cast<unsigned>(std::atoi(d.substr(5, 2).c_str()));
  const unsigned da = static_cast<unsigned>(std::atoi(d.substr(8, 2).c_str()));
  if (mo < 1 || mo > 12 || da < 1 || da > 31) return std::nullopt;
  const int64_t today = std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
  return static_cast<int>(daysFromCivil(y, mo, da) - today);
}

void SkipModels(const std::vector<std::string>& models) {
  std::lock_guard<std::mutex> lock(invalidMu);
  for (const std::string& m : models) {
    std::string id(base::TrimSpace(m));
    if (!id.empty()) invalidModels[id] = true;
  }
}

std::vector<std::string> UsableModels(const std::vector<std::string>& list) { return usableModels(list); }

}  // namespace velmora::openrouter
