#include "brave/brave.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/deadline.h"
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "brave/brave_internal.h"
#include "brave/html_entities.h"
#include "settings/settings.h"

namespace velmora::brave {

namespace {

using base::Clock;
using json = nlohmann::json;

// The spacing of request starts across the whole process.
struct Spacing {
  std::mutex slot;                // one holder at a time in wait()
  Clock::time_point nextStart{};  // guarded by slot; the zero time at start
  bool noting = false;            // guarded by slot; tests only
  std::vector<Clock::time_point> starts;  // guarded by slot; tests only
};

// Both are never destroyed: a search may still be under way in another
// thread while the process exits.
Spacing& spacing() {
  static Spacing* s = new Spacing();
  return *s;
}

// Shared by all requests; no time limit of its own (each attempt sets one).
base::HttpClient& searchClient() {
  static base::HttpClient* client = new base::HttpClient();
  return *client;
}

// Test overrides in nanoseconds; 0 means the default.
std::atomic<int64_t> spacingOverride{0};
std::atomic<int64_t> attemptLimitOverride{0};

Clock::duration currentSpacing() {
  int64_t ns = spacingOverride.load();
  return ns > 0 ? Clock::duration(std::chrono::nanoseconds(ns)) : Clock::duration(kSpacing);
}

Clock::duration currentAttemptLimit() {
  int64_t ns = attemptLimitOverride.load();
  return ns > 0 ? Clock::duration(std::chrono::nanoseconds(ns)) : Clock::duration(kAttemptLimit);
}

// Form encoding of one key or value: blanks as '+', everything but letters,
// digits and "-_.~" as %XX.
std::string queryEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The query string for q: keys in alphabetical order.
std::string encodeParams(const std::string& q) {
  const std::string country = settings::BraveCountry();
  const std::string lang = settings::BraveSearchLang();
  std::string s;
  if (!country.empty()) s += "country=" + queryEscape(country) + "&";
  s += "q=" + queryEscape(q) + "&result_filter=web";
  if (!lang.empty()) s += "&search_lang=" + queryEscape(lang);
  return s + "&text_decorations=false";
}

// The last window of an X-RateLimit-Remaining or X-RateLimit-Limit value
// ("1, 0": per second, per month); -1 unless it has two or more windows.
// https://api.search.brave.com/app/documentation/web-search/response-headers
int64_t monthlyWindow(const std::string& header) {
  std::vector<std::string_view> parts;
  std::string_view rest = header;
  for (;;) {
    size_t comma = rest.find(',');
    parts.push_back(base::TrimSpace(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (parts.size() < 2) return -1;
  std::string_view last = parts.back();
  if (last.empty() || last.size() > 18) return -1;
  int64_t v = 0;
  for (char c : last) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// 0 while Brave may be asked; 1 once it refused the key; 2 once the monthly
// quota is used up.
std::atomic<int> skipped{0};

bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A member of an answer object: the exact name first, then the name in any
// letter case. nullptr when absent.
const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it != obj.end()) return &*it;
  for (auto m = obj.begin(); m != obj.end(); ++m) {
    if (equalFold(m.key(), name)) return &m.value();
  }
  return nullptr;
}

base::Error typeError(const std::string& path, const json& v, const char* want) {
  return base::Error::New("json: " + path + ": " + v.type_name() + " statt " + want);
}

// Reads an optional object: absent or null leaves *present false.
base::Error objectAt(const json* v, const std::string& path, bool* present) {
  *present = false;
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return typeError(path, *v, "object");
  *present = true;
  return {};
}

base::Error textAt(const json& obj, const char* name, const std::string& path, std::string* out) {
  out->clear();
  const json* v = member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeError(path + "." + name, *v, "string");
  *out = v->get<std::string>();
  return {};
}

// Invalid UTF-8 and lone surrogates read as U+FFFD, so one broken title does
// not cost the whole answer; deep nesting fails cleanly (base/json.h).
base::Error parseJSON(const std::string& body, json* out) { return base::ParseJSON(body, out); }

// searchRespT: {"web": {"results": [{"url", "title", "description"}]}}.
base::Error decodeSearchResp(const std::string& body, std::vector<Result>* out) {
  json doc;
  if (base::Error err = parseJSON(body, &doc)) return err;
  bool present = false;
  if (base::Error err = objectAt(&doc, "antwort", &present); err || !present) return err;
  const json* web = member(doc, "web");
  if (base::Error err = objectAt(web, "web", &present); err || !present) return err;
  const json* results = member(*web, "results");
  if (!results || results->is_null()) return {};
  if (!results->is_array()) return typeError("web.results", *results, "array");
  std::vector<Result> hits;
  hits.reserve(results->size());
  for (size_t i = 0; i < results->size(); ++i) {
    const json& r = (*results)[i];
    std::string path = "web.results[" + std::to_string(i) + "]";
    Result hit;
    if (base::Error err = objectAt(&r, path, &present)) return err;
    if (present) {
      std::string title, description;
      if (base::Error err = textAt(r, "url", path, &hit.URL)) return err;
      if (base::Error err = textAt(r, "title", path, &title)) return err;
      if (base::Error err = textAt(r, "description", path, &description)) return err;
      hit.Title = UnescapeHTML(title);
      hit.Description = UnescapeHTML(description);
    }
    hits.push_back(std::move(hit));
  }
  *out = std::move(hits);
  return {};
}

// errRespT: {"error": {"detail", "code"}}. False when the body is not of
// that shape.
bool decodeErrResp(const std::string& body, std::string* code, std::string* detail) {
  code->clear();
  detail->clear();
  json doc;
  if (parseJSON(body, &doc)) return false;
  bool present = false;
  if (objectAt(&doc, "antwort", &present)) return false;
  if (!present) return true;
  const json* e = member(doc, "error");
  if (objectAt(e, "error", &present)) return false;
  if (!present) return true;
  std::string c, d;
  if (textAt(*e, "code", "error", &c) || textAt(*e, "detail", "error", &d)) return false;
  *code = std::move(c);
  *detail = std::move(d);
  return true;
}

}  // namespace

std::string Error::Text() const {
  if (!Code.empty()) {
    return "HTTP " + std::to_string(Status) + " " + Code + ": " + Message;
  }
  return "HTTP " + std::to_string(Status) + ": " + Message;
}

namespace {

// The month is used up: none left under a monthly limit. A limit of 0 is a
// plan without a monthly cap; an answer without the limit header counts as
// capped.
bool monthUsedUp(const Error& e) { return e.MonthlyRemaining == 0 && e.MonthlyLimit != 0; }

// Brave answers a token it does not accept with 422 and this code; its API
// reference lists 400, 404, 422 and 429 (no 401 or 403, taken all the same).
bool keyRefused(const Error& e) {
  return e.Status == 401 || e.Status == 403 || (e.Status == 422 && e.Code == "SUBSCRIPTION_TOKEN_INVALID");
}

}  // namespace

bool rateLimited(const Error& e) { return e.Status == 429 && e.Code != "QUOTA_LIMITED" && !monthUsedUp(e); }

const char* Refusal(const base::Error& err) {
  const Error* e = base::As<Error>(err);
  if (!e) return "";
  if (keyRefused(*e)) return "key";
  if (e->Status == 429 && !rateLimited(*e)) return "quota";
  return "";
}

const base::Error errSkipped = base::Error::New("brave wird in dieser recherche nicht mehr gefragt");

std::string CutQuery(std::string_view q) {
  std::string out;
  size_t chars = 0, words = 0, i = 0;
  while (i < q.size()) {
    while (i < q.size() && isSpace(static_cast<unsigned char>(q[i]))) ++i;
    if (i >= q.size()) break;
    size_t j = i, wordChars = 0;
    while (j < q.size() && !isSpace(static_cast<unsigned char>(q[j]))) {
      if ((static_cast<unsigned char>(q[j]) & 0xC0) != 0x80) ++wordChars;
      ++j;
    }
    const size_t need = wordChars + (out.empty() ? 0 : 1);
    if (words + 1 > kMaxQueryWords) break;
    if (chars + need > kMaxQueryChars) {
      if (out.empty()) {
        // One word longer than the limit: cut on a character boundary.
        size_t k = i, n = 0;
        while (k < j) {
          size_t len = 1;
          while (k + len < j && (static_cast<unsigned char>(q[k + len]) & 0xC0) == 0x80) ++len;
          if (n + 1 > kMaxQueryChars) break;
          out.append(q.substr(k, len));
          k += len;
          ++n;
        }
      }
      break;
    }
    if (!out.empty()) out += ' ';
    out.append(q.substr(i, j - i));
    chars += need;
    ++words;
    i = j;
  }
  return out;
}

void wait() {
  Spacing& s = spacing();
  std::lock_guard<std::mutex> hold(s.slot);
  std::this_thread::sleep_until(s.nextStart);  // returns at once when it has passed
  const Clock::time_point now = Clock::now();
  if (s.noting) s.starts.push_back(now);
  s.nextStart = now + currentSpacing();
}

base::Error searchOnce(const std::string& apiKey, const std::string& query, std::vector<Result>* out) {
  out->clear();
  const base::Deadline deadline = base::After(currentAttemptLimit());

  std::string baseURL;
  if (base::Error err = settings::BraveBaseURL(&baseURL)) return base::Error::Wrap("request bauen", err);
  if (!validHeaderValue(apiKey)) {
    return base::Error::Wrap("request bauen",
                             base::Error::New("ungültiges zeichen im header X-Subscription-Token"));
  }
  base::HttpRequest req;
  req.method = "GET";
  req.url = baseURL + "/res/v1/web/search?" + encodeParams(query);
  req.headers = {{"Accept", "application/json"}, {"X-Subscription-Token", apiKey}};

  base::HttpResponse resp;
  // Already worded "request bauen/senden: ..." or "body lesen: ...".
  if (base::Error err = searchClient().Do(req, deadline, &resp)) return err;

  if (resp.status == 200) {
    if (base::Error err = decodeSearchResp(resp.body, out)) {
      return base::Error::WithCause("antwort unmarshal: " + err.Text() + "; rohausgabe: " + resp.body, err);
    }
    return {};
  }

  Error e;
  e.Status = resp.status;
  e.Message = std::string(base::TrimSpace(resp.body));
  e.MonthlyRemaining = monthlyWindow(resp.Header("x-ratelimit-remaining"));
  e.MonthlyLimit = monthlyWindow(resp.Header("x-ratelimit-limit"));
  std::string code, detail;
  if (decodeErrResp(resp.body, &code, &detail)) {
    e.Code = std::move(code);
    if (!detail.empty()) e.Message = std::move(detail);
  }
  std::string text = e.Text();
  return base::Error::Typed(std::move(e), std::move(text));
}

base::Error Search(std::string_view query, std::vector<Result>* out) {
  out->clear();
  const settings::VelmoraSettings s = settings::Get();
  if (s.BRAVE_KEY.empty()) return base::Error::New("BRAVE_KEY nicht gesetzt");
  const std::string q(base::TrimSpace(query));
  if (q.empty()) return base::Error::New("leere suchanfrage");
  if (skipped.load()) return errSkipped;
  const std::string sent = CutQuery(q);

  base::Error err;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    wait();
    // Another search may have found the key refused while this one waited.
    if (skipped.load()) return errSkipped;
    std::vector<Result> hits;
    err = searchOnce(s.BRAVE_KEY, sent, &hits);
    if (!err) {
      *out = std::move(hits);
      return {};
    }
    const Error* refused = base::As<Error>(err);
    if (!refused) return err;
    if (keyRefused(*refused)) {
      // Only the search that found it out says so; the others are skipped.
      if (skipped.exchange(1)) return errSkipped;
      return err;
    }
    if (refused->Status == 429 && !rateLimited(*refused)) {
      if (skipped.exchange(2)) return errSkipped;
      return err;
    }
    if (!rateLimited(*refused)) return err;
  }
  return err;
}

void setTimingForTest(Clock::duration spacing, Clock::duration attemptLimit) {
  spacingOverride.store(std::chrono::duration_cast<std::chrono::nanoseconds>(spacing).count());
  attemptLimitOverride.store(std::chrono::duration_cast<std::chrono::nanoseconds>(attemptLimit).count());
}

void resetSpacingForTest() {
  Spacing& s = spacing();
  std::lock_guard<std::mutex> hold(s.slot);
  s.nextStart = Clock::time_point{};
  skipped = 0;
  s.noting = true;
  s.starts.clear();
}

std::vector<Clock::time_point> startsForTest() {
  Spacing& s = spacing();
  std::lock_guard<std::mutex> hold(s.slot);
  return s.starts;
}

}  // namespace velmora::brave
