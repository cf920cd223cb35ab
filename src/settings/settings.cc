#include "settings/settings.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <locale.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "settings/parse.h"

namespace velmora::settings {

namespace {

// Guards `settings`.
std::shared_mutex mu;
VelmoraSettings settings;  // guarded by mu

// The names the last Load set from its file.
std::mutex file_keys_mu;
std::vector<std::string> file_keys;  // guarded by file_keys_mu

// A line that, with its line feed, needs more than this many bytes ends the
// reading of the file.
constexpr size_t kMaxLine = 64 * 1024;

void SetPair(std::string_view line) {
  line = base::TrimSpace(line);
  if (line.empty() || line.front() == '#') return;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string key(line.substr(0, eq));
  std::string_view v = line.substr(eq + 1);
  if (size_t c = v.find(" #"); c != std::string_view::npos) v = v.substr(0, c);
  for (char q : {'\'', '"'}) {
    if (!v.empty() && v.front() == q) {
      if (v.back() == q) v.remove_suffix(1);
      if (!v.empty() && v.front() == q) v.remove_prefix(1);
      break;
    }
  }
  std::string value;
  value.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == 'n') {
      value += '\n';
      ++i;
    } else {
      value += v[i];
    }
  }
  // setenv cannot carry an empty name or a NUL byte; such pairs are dropped.
  if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return;
  ::setenv(key.c_str(), value.c_str(), 1);
  std::lock_guard lock(file_keys_mu);
  if (std::find(file_keys.begin(), file_keys.end(), key) == file_keys.end()) file_keys.push_back(key);
}

// Sets every pair of the file at path in the process environment. A file
// that cannot be opened or read simply contributes nothing more.
void ReadFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return;
  std::string line;
  std::vector<char> buf(kMaxLine);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n == 0) break;  // end of file or a read error: both end the reading
    for (size_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SetPair(line);
        line.clear();
        continue;
      }
      line += c;
      if (line.size() >= kMaxLine) return;  // with its line feed it would not fit
    }
  }
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    SetPair(line);
  }
}

}  // namespace

base::Error Load(const std::string& path) {
  {
    std::lock_guard lock(file_keys_mu);
    file_keys.clear();
  }
  ReadFile(path);

  VelmoraSettings fresh;
  std::vector<std::string> errs;
  auto lookup = [&](const char* name, std::string_view* out) {
    const char* v = std::getenv(name);
    if (v == nullptr) {
      errs.push_back(std::string("key not present in ENV: ") + name);
      return false;
    }
    *out = base::TrimSpace(v);
    return !out->empty();
  };
  std::string_view v;
  if (lookup("OPENROUTER_KEY", &v)) fresh.OPENROUTER_KEY = std::string(v);
  if (lookup("BRAVE_KEY", &v)) fresh.BRAVE_KEY = std::string(v);
  if (lookup("TARGET_COST_USD", &v)) fresh.TARGET_COST_USD = ParseDecimalFloat(v);
  if (lookup("TARGET_TIME_MINS", &v)) fresh.TARGET_TIME_MINS = ParseDecimalInt(v);
  if (lookup("NROFAGENTS", &v)) fresh.NROFAGENTS = ParseDecimalInt(v);

  if (!errs.empty()) {
    base::Error cause;
    if (errs.size() == 1) {
      cause = base::Error::New(errs[0]);
    } else {
      std::string text = "multiple errors:";
      for (const std::string& e : errs) text += "\n- " + e;
      cause = base::Error::New(std::move(text));
    }
    return base::Error::Wrap("settings: load " + path, cause);
  }

  std::unique_lock lock(mu);
  settings = std::move(fresh);
  return {};
}

std::vector<std::string> FileKeys() {
  std::lock_guard lock(file_keys_mu);
  return file_keys;
}

VelmoraSettings Get() {
  std::shared_lock lock(mu);
  return settings;
}

void Change(const std::function<void(VelmoraSettings&)>& fn) {
  std::unique_lock lock(mu);
  fn(settings);
}

void LoadAtStart(bool quiet) {
  static std::once_flag once;
  std::call_once(once, [quiet] {
    if (base::Error err = Load(".env"); err && !quiet) {
      std::fprintf(stderr, "warnung: %s\n", err.Text().c_str());
    }
  });
}

// ---------------------------------------------------------------------------
// Numbers

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

int64_t ParseDecimalInt(std::string_view s) {
  bool neg = false;
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return 0;
  // Accumulate as a negative number so that the smallest value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    if (!Digit(s[i])) return 0;
    int d = s[i] - '0';
    if (!overflow) {
      if (v < (kMin + d) / 10) {
        overflow = true;
      } else {
        v = v * 10 - d;
      }
    }
  }
  if (overflow) return neg ? kMin : std::numeric_limits<int64_t>::max();
  if (neg) return v;
  if (v == kMin) return std::numeric_limits<int64_t>::max();
  return -v;
}

double ParseDecimalFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && Digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && Digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && Digit(s[i])) ++i, ++exp;
    if (exp == 0) return 0;
  }
  if (i != s.size()) return 0;
  std::string text(s);
  // Out of range gives +-HUGE_VAL, which is +-infinity; underflow gives 0 or
  // a subnormal value, as it should.
  return strtod_l(text.c_str(), nullptr, CLocale());
}

// ---------------------------------------------------------------------------
// Optional configuration

namespace {

// The trimmed value of the variable, or def when it is absent or blank.
std::string Optional(const char* name, const char* def) {
  const char* v = std::getenv(name);
  if (v == nullptr) return def;
  std::string_view t = base::TrimSpace(v);
  return t.empty() ? std::string(def) : std::string(t);
}

bool IsLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (size_t z = host.find('%'); z != std::string::npos) host.resize(z);
    in6_addr a6;
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    return (ntohl(a4.s_addr) >> 24) == 127;
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "localhost";
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The URL part, or empty when absent.
std::string Part(CURLU* u, CURLUPart what) {
  char* p = nullptr;
  if (curl_url_get(u, what, &p, 0) != CURLUE_OK || p == nullptr) return "";
  std::string s(p);
  curl_free(p);
  return s;
}

base::Error BaseURL(const char* name, const char* def, std::string* out) {
  std::string raw = Optional(name, def);
  std::string q = base::Quote(raw);
  auto fail = [&](const std::string& why) {
    return base::Error::New(std::string(name) + " " + q + ": " + why);
  };

  // libcurl reads "https:///x" as host x; an empty authority must stay an
  // error, so look at the raw text first.
  size_t sep = raw.find("://");
  if (sep == std::string::npos) return fail("keine gültige adresse (schema://host erwartet)");
  if (sep + 3 >= raw.size() || raw[sep + 3] == '/' || raw[sep + 3] == '?' || raw[sep + 3] == '#') {
    return fail("adresse ohne host");
  }

  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail("adresse prüfen: kein speicher");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, raw.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return fail(std::string("keine gültige adresse: ") + curl_url_strerror(rc));
  }
  std::string scheme = Part(u.get(), CURLUPART_SCHEME);
  std::string host = Part(u.get(), CURLUPART_HOST);
  if (host.empty()) return fail("adresse ohne host");
  if (!Part(u.get(), CURLUPART_QUERY).empty() || !Part(u.get(), CURLUPART_FRAGMENT).empty() ||
      raw.find_first_of("?#") != std::string::npos) {
    return fail("eine basisadresse darf weder query noch fragment enthalten");
  }
  if (scheme == "http") {
    if (!IsLoopbackHost(host)) {
      return fail(
          "http ohne verschlüsselung ist nur für loopback-hosts erlaubt (localhost, 127.0.0.0/8, ::1), "
          "sonst ginge der schlüssel im klartext übers netz; bitte https verwenden");
    }
  } else if (scheme != "https") {
    return fail("schema \"" + scheme + "\" wird nicht unterstützt, nur https (http nur für loopback-hosts)");
  }
  std::string url = Part(u.get(), CURLUPART_URL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  *out = std::move(url);
  return {};
}

}  // namespace

namespace {

// A model identifier may hold no white space and no control character: the
// service's identifiers never do, and a blank inside one is a typing fault
// ("qwen/ qwen3") that would cost a failed request.
bool BadIdentifierChar(unsigned char c) { return c <= 0x20 || c == 0x7f; }

base::Error ParseModelList(const char* name, std::vector<std::string>* out) {
  out->clear();
  const char* raw = std::getenv(name);
  if (raw == nullptr) return {};
  std::string_view all = base::TrimSpace(raw);
  if (all.empty()) return {};
  const std::string shown = std::string(name) + " " + base::Quote(std::string(all));
  std::vector<std::string> list;
  size_t start = 0;
  for (;;) {
    size_t comma = all.find(',', start);
    std::string_view item = base::TrimSpace(all.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                              : comma - start));
    const size_t pos = list.size() + 1;
    if (item.empty()) return base::Error::New(shown + ": leerer eintrag an stelle " + std::to_string(pos));
    for (char c : item) {
      if (BadIdentifierChar(static_cast<unsigned char>(c))) {
        return base::Error::New(shown + ": leerzeichen im modellnamen " + base::Quote(std::string(item)) +
                                " (die modelle werden durch kommas getrennt)");
      }
    }
    list.emplace_back(item);
    if (list.size() > kMaxModelsPerList) {
      return base::Error::New(shown + ": mehr als " + std::to_string(kMaxModelsPerList) + " modelle");
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  *out = std::move(list);
  return {};
}

}  // namespace

base::Error ReadModelSettings(ModelSettings* out) {
  *out = ModelSettings{};
  if (base::Error err = ParseModelList("BIG_MODELS", &out->BigModels)) return err;
  if (base::Error err = ParseModelList("MEDIUM_MODELS", &out->MediumModels)) return err;
  const std::string judge = Optional("JUDGE_MODEL", "");
  for (char c : judge) {
    if (BadIdentifierChar(static_cast<unsigned char>(c)) || c == ',') {
      return base::Error::New("JUDGE_MODEL " + base::Quote(judge) + ": genau ein modellname ohne leerzeichen erwartet");
    }
  }
  out->JudgeModel = judge;
  std::string engine = Optional("WEBSEARCH_ENGINE", "");
  for (char& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!engine.empty()) {
    static const char* const kEngines[] = {"off", "auto", "native", "exa", "parallel", "firecrawl", "perplexity"};
    bool known = false;
    for (const char* e : kEngines) known = known || engine == e;
    if (!known) {
      return base::Error::New("WEBSEARCH_ENGINE " + base::Quote(Optional("WEBSEARCH_ENGINE", "")) +
                              ": unbekannte suchmaschine (möglich: perplexity, exa, parallel, native, auto, firecrawl "
                              "oder off)");
    }
  }
  out->WebSearchEngine = engine;
  return {};
}

base::Error OpenRouterBaseURL(std::string* out) {
  return BaseURL("OPENROUTER_BASE_URL", "https://openrouter.ai", out);
}

base::Error BraveBaseURL(std::string* out) {
  return BaseURL("BRAVE_BASE_URL", "https://api.search.brave.com", out);
}

std::string ChromePath() {
  // Debian's headless shell is the same engine without the desktop
  // browser around it: a page costs it about a fifth of the CPU time that
  // the full browser's headless mode takes. Its /usr/bin script starts it
  // as a child and stays, so the executable itself is named: the process
  // we start must be the browser, which we may stop or check.
  static const char* const kBrowsers[] = {"/usr/lib/chromium/chromium-headless-shell", "/usr/bin/chromium"};
  const char* def = kBrowsers[1];
  for (const char* b : kBrowsers) {
    if (access(b, X_OK) == 0) {
      def = b;
      break;
    }
  }
  return Optional("CHROME_PATH", def);
}

bool LanguageRanges(std::string_view value, std::vector<std::string>* ranges) {
  ranges->clear();
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  auto alpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = 0; at <= value.size();) {
    size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view item = base::TrimSpace(value.substr(at, comma - at));
    at = comma + 1;
    if (item.empty()) return false;
    std::string_view range = base::TrimSpace(item.substr(0, item.find(';')));
    if (size_t semi = item.find(';'); semi != std::string_view::npos) {
      // Only a weight may follow: q=0, q=1, q=0.5 and the like.
      std::string_view q = base::TrimSpace(item.substr(semi + 1));
      if (q.size() < 3 || (q[0] != 'q' && q[0] != 'Q') || q[1] != '=' || q.size() > 7) return false;
      std::string_view n = q.substr(2);
      if ((n[0] != '0' && n[0] != '1') || (n.size() > 1 && (n[1] != '.' || n.size() == 2))) return false;
      for (size_t i = 2; i < n.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
      }
    }
    // A language range: "*", or up to eight letters, then parts of up to
    // eight letters or digits after hyphens.
    bool ok = range == "*";
    if (!ok && !range.empty()) {
      ok = true;
      size_t part = 0, len = 0;
      for (char c : range) {
        if (c == '-') {
          if (len == 0) ok = false;
          ++part;
          len = 0;
          continue;
        }
        if (part == 0 ? !alpha(c) : !alnum(c)) ok = false;
        if (++len > 8) ok = false;
      }
      if (len == 0) ok = false;
    }
    if (!ok) return false;
    ranges->emplace_back(range);
  }
  return !ranges->empty();
}

std::string LocaleLanguages(std::string_view locale) {
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  std::string_view lang = name.substr(0, name.find('_'));
  std::string_view region = name.find('_') == std::string_view::npos ? "" : name.substr(name.find('_') + 1);
  auto letters = [](std::string_view s, size_t lo, size_t hi) {
    if (s.size() < lo || s.size() > hi) return false;
    for (char c : s) {
      if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  if (!letters(lang, 2, 3)) return "";  // C, POSIX and anything else without a language
  std::string ll(lang);
  for (char& c : ll) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> tags;
  if (letters(region, 2, 2) || (region.size() == 3 && std::all_of(region.begin(), region.end(), [](char c) {
                                  return std::isdigit(static_cast<unsigned char>(c)) != 0;
                                }))) {
    std::string cc(region);
    for (char& c : cc) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tags.push_back(ll + "-" + cc);
  }
  tags.push_back(ll);
  if (ll != "en") tags.push_back("en");
  std::string out;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += base::Format(",%s;q=0.%d", tags[i].c_str(), static_cast<int>(10 - i));
    else out += tags[i];
  }
  return out;
}

base::Error AcceptLanguage(std::string* out) {
  std::string set = Optional("ACCEPT_LANGUAGE", "");
  std::vector<std::string> ranges;
  if (!set.empty()) {
    if (!LanguageRanges(set, &ranges)) {
      return base::Error::New("ACCEPT_LANGUAGE " + base::Quote(set) +
                              ": keine liste von sprachen (etwa de-DE,de;q=0.9,en;q=0.8)");
    }
    *out = set;
    return {};
  }
  std::string fromLocale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      fromLocale = LocaleLanguages(v);
      break;
    }
  }
  *out = fromLocale.empty() ? "de-DE,de;q=0.9,en;q=0.8" : fromLocale;
  return {};
}

std::string GoogleConsentHost() { return Optional("GOOGLE_CONSENT_HOST", "consent.google.com"); }

std::string GoogleDomainMarker() { return Optional("GOOGLE_DOMAIN_MARKER", "google."); }

std::string BraveCountry() { return Optional("BRAVE_COUNTRY", ""); }

std::string BraveSearchLang() { return Optional("BRAVE_SEARCH_LANG", ""); }

bool ReportPDF() {
  std::string v = Optional("REPORT_PDF", "");
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v == "1" || v == "true" || v == "yes" || v == "ja" || v == "on";
}

}  // namespace velmora::settings
