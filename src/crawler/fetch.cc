// Page fetch: Fetch, one load per tab, the consent pass and settling.
#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <semaphore>
#include <thread>

#include "base/text.h"
#include "crawler/internal.h"
#include "crawler/script.h"
#include "settings/settings.h"

namespace velmora::crawler {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(250);
constexpr auto kConsentWait = std::chrono::seconds(10);
constexpr auto kSettleWait = std::chrono::seconds(5);
// Once the document is parsed the load event gets at most this long; what
// still keeps it waiting then (ads, trackers, widgets that answer late or
// never) is stopped. Not yet settled by measurement: on a quiet machine,
// `fetch_bench --slow-web --bounds=1000,2000,5000` compares other bounds.
constexpr auto kLoadAfterParsed = std::chrono::milliseconds(3000);
// A script or style sheet of another site that the parser waits for and
// that has not answered within this bound fails, so that the parser goes
// on (cdp::Client::LoadThirdPartiesWithin). Measured with
// `fetch_bench --slow-web --third-party-bounds=...`.
constexpr auto kThirdPartyBound = std::chrono::milliseconds(3000);
// What a PDF's reading leaves of the tab's bound for its answer to come back
// (up to 8 MiB of Markdown) and for a document that gets no page in time.
constexpr auto kPdfReturnMargin = std::chrono::milliseconds(4000);

// One token per page load under way.
std::counting_semaphore<16> tabs(16);

std::atomic<int64_t> tab_timeout_ms{45000};
// The load options; a negative bound means: wait for the load event.
std::atomic<int64_t> load_after_parsed_ms{kLoadAfterParsed.count()};
std::atomic<bool> skip_fonts_and_media{true};
// The bound on other sites' scripts and styles; 0: none.
std::atomic<int64_t> third_party_bound_ms{kThirdPartyBound.count()};
std::atomic<int> open_tabs{0};
std::atomic<int> max_open_tabs{0};

// Counts a tab as open for as long as it lives.
struct OpenTab {
  OpenTab() {
    int now = ++open_tabs;
    int seen = max_open_tabs.load();
    while (now > seen && !max_open_tabs.compare_exchange_weak(seen, now)) {
    }
  }
  ~OpenTab() { --open_tabs; }
};

// Spaces and bytes beyond ASCII after the host are percent-encoded, as a
// browser does, before the URL parser sees them.
std::string EncodeTail(std::string_view s) {
  size_t path_at = s.find("//");
  path_at = (path_at == std::string_view::npos) ? 0 : s.find_first_of("/?#", path_at + 2);
  if (path_at == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, path_at));
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s.substr(path_at)) {
    if (c == ' ' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::string consentScript(const std::string& host) {
  return "(() => {\n"
         "  if (location.hostname !== " + cdp::Json(host).dump(-1, ' ', false, cdp::Json::error_handler_t::replace) + ") return 'none';\n"
         "  const forms = Array.from(document.querySelectorAll('form'))\n"
         "      .filter(f => (f.getAttribute('action') || '').includes('/save'));\n"
         "  const form = forms.find(f => f.querySelector('input[name=\"set_eom\"][value=\"true\"]')) || forms[0];\n"
         "  if (!form) return 'noform';\n"
         "  const button = form.querySelector('button, input[type=\"submit\" i]');\n"
         "  if (button) button.click(); else HTMLFormElement.prototype.submit.call(form);\n"
         "  return 'sent';\n"
         "})()";
}


}  // namespace

base::Error decodeResult(const cdp::Json& v, Result* out) {
  if (!v.is_object()) return base::Error::New("ergebnis ist kein objekt");
  struct Field {
    const char* key;
    std::string* dst;
  } fields[] = {{"url", &out->URL}, {"title", &out->Title}, {"markdown", &out->Markdown}};
  for (const Field& f : fields) {
    auto it = v.find(f.key);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return base::Error::New(base::Format("feld %s ist kein text", base::Quote(f.key).c_str()));
    *f.dst = it->get<std::string>();
  }
  return base::Error();
}

bool parseTarget(const std::string& rawURL, std::string* target) {
  std::string_view s = base::TrimSpace(rawURL);
  // The scheme must be followed by "//" and a host: the URL parser would
  // otherwise read "https:///x" as host "x".
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = s.substr(colon + 1);
  if (rest.size() < 3 || rest.substr(0, 2) != "//" || std::string_view("/?#\\").find(rest[2]) != std::string_view::npos) {
    return false;
  }
  if (!StartsWithNoCase(s, "http://") && !StartsWithNoCase(s, "https://")) return false;

  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  std::string encoded = EncodeTail(s);
  if (curl_url_set(u, CURLUPART_URL, encoded.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      std::string sc(scheme);
      ok = (sc == "http" || sc == "https") && host[0] != '\0';
      if (ok) *target = full;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return ok;
}

std::string statusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

base::Error Fetch(const std::string& rawURL, Result* result) {
  *result = Result{};
  std::string target;
  if (!parseTarget(rawURL, &target)) return base::Error::New("ungültige url: " + base::Quote(rawURL));

  tabs.acquire();
  struct Token {
    ~Token() { tabs.release(); }
  } token;

  BrowserHandle bctx;
  if (base::Error err = browser(&bctx); err) return err;
  Result page;
  base::Error err = fetchOnce(bctx, target, &page);
  // An HTTP status says nothing about the browser; anything else might.
  if (err && !base::As<Error>(err)) checkBrowser(bctx);
  // Contexts that would not go away pile up renderers: a fresh browser
  // takes over, the old one ends with its last load.
  if (bctx->client->NeedsRestart()) retireBrowser(bctx);
  if (!err) *result = std::move(page);
  return err;
}

base::Error fetchOnce(const BrowserHandle& bctx, const std::string& target, Result* result) {
  // The tab's bound covers everything done in it; closing the tab and
  // disposing its context afterwards have bounds of their own.
  const base::Deadline deadline = base::After(tabTimeout());
  OpenTab counted;  // declared first: it counts until the tab is closed
  std::unique_ptr<cdp::Tab> tab;
  if (base::Error err = cdp::Tab::Open(bctx->client, deadline, &tab); err) {
    return base::Error::Wrap("seite laden", err);
  }

  int status = 0;
  std::string sent_type;
  base::Error aborted;  // the first load's error when a second one reads a download
  cdp::Tab::LoadOptions options = loadOptions();
  options.user_agent_override = bctx->presented;
  if (base::Error err = tab->Navigate(target, deadline, &status, options, &sent_type); err) {
    // An answer that the browser took for a download (an untyped PDF, or
    // one sent as text, which the browser sees is binary) ends the load as
    // aborted: loaded again as the empty page of a file, the page reads it
    // itself. A typed PDF or generic file never gets here; other types
    // that end as downloads are no PDF and fail as they did.
    const bool sniffed = sent_type.empty() || sent_type == "text/plain";
    if (!sniffed || err.Text().find("net::ERR_ABORTED") == std::string::npos) {
      return base::Error::Wrap("seite laden", err);
    }
    aborted = base::Error::Wrap("seite laden", err);
    bctx->client->DownloadsAreFiles(tab->SessionId());
    if (base::Error again = tab->Navigate(target, deadline, &status, options, &sent_type); again) {
      return base::Error::Wrap("seite laden", again);
    }
  }
  if (status >= 400) {
    Error http{status, statusText(status)};
    std::string text = base::Format("HTTP %d: %s", status, http.Message.c_str());
    return base::Error::Typed(std::move(http), std::move(text));
  }
  if (base::Error err = passConsent(*tab, deadline); err) return err;

  std::string type;
  if (base::Error err = tab->EvaluateString("document.contentType || ''", deadline, &type); err) {
    return base::Error::Wrap("seite prüfen", err);
  }
  // A PDF, or the empty page that stands in for a PDF, for a file of a
  // generic type or for a download (cdp::PdfDocumentAnswer), is read by
  // the PDF reader.
  const bool file_page = cdp::PdfType(sent_type) || cdp::GenericFileType(sent_type) || aborted;
  bool pdf = type == "application/pdf" || file_page;
  bool sniffed = false;
  if (!pdf && type == "text/plain") {
    // Sent as text, or without a type that the browser then guessed as
    // text, a PDF is told by its signature, which is where it starts; a
    // text that merely names it is text.
    std::string head;
    sniffed = pdf = !tab->EvaluateString("(() => { const t = document.querySelector('pre') || document.body;"
                                         " return t && t.firstChild ? String(t.firstChild.nodeValue || '').slice(0, 1024) : ''; })()",
                                         deadline, &head) &&
                    base::TrimSpace(head).starts_with("%PDF-");
  }
  if (pdf) {
    base::Error err = readPdf(*tab, deadline, sent_type, result);
    // No PDF after all: the download it was fails as before.
    if (err && aborted && err.Text().rfind("kein html: ", 0) == 0) return aborted;
    // A text that starts like a PDF but is none for the reader is read as
    // the text it is.
    const bool refused = err && (err.Text().rfind("kein html: ", 0) == 0 || err.Text().rfind("pdf beschädigt", 0) == 0);
    if (!sniffed || !refused) return err;
  }
  if (!type.empty() && type.find("html") == std::string::npos && type.rfind("text/", 0) != 0) {
    return base::Error::New("kein html: " + type);
  }

  settle(*tab, deadline);

  cdp::Json value;
  base::Error err = tab->Evaluate(script(), deadline, &value);
  Result page;
  if (!err) err = decodeResult(value, &page);
  if (err) return base::Error::Wrap("inhalt lesen", err);
  if (page.Markdown.empty()) return base::Error::New("seite ohne inhalt");
  *result = std::move(page);
  return base::Error();
}

base::Error readPdf(cdp::Tab& tab, base::Deadline deadline, const std::string& sent_type, Result* result) {
  // The reader stops taking pages a few seconds before the tab's bound, so
  // that what it has read still comes back.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now());
  cdp::Json value;
  base::Error err = tab.Evaluate(pdfScript((left - kPdfReturnMargin).count()), deadline, &value, true);
  if (err) return base::Error::Wrap("pdf lesen", err);
  if (value.is_object()) {
    auto failed = value.find("error");
    if (failed != value.end() && failed->is_string()) return base::Error::New(failed->get<std::string>());
    if (value.contains("notPdf")) {
      // A file of a generic type that is no PDF after all fails as any
      // other file; one that claimed to be a PDF is a damaged one.
      if (!cdp::PdfType(sent_type)) return base::Error::New("kein html: " + (sent_type.empty() ? "ohne typ" : sent_type));
      return base::Error::New("pdf beschädigt: keine pdf-signatur");
    }
  }
  Result doc;
  if (base::Error e = decodeResult(value, &doc); e) return base::Error::Wrap("pdf lesen", e);
  if (doc.Markdown.empty()) return base::Error::New("pdf ohne text");
  *result = std::move(doc);
  return base::Error();
}

base::Error passConsent(cdp::Tab& tab, base::Deadline deadline) {
  const std::string host = settings::GoogleConsentHost();
  std::string state;
  if (base::Error err = tab.EvaluateString(consentScript(host), deadline, &state); err) {
    return base::Error::Wrap("einwilligung prüfen", err);
  }
  if (state == "noform") return base::Error::New("google einwilligung: formular nicht gefunden");
  if (state == "sent") {
    bool arrived = false;
    for (auto waited = std::chrono::milliseconds(0); waited < kConsentWait && !base::Expired(deadline);) {
      std::this_thread::sleep_for(kPoll);
      std::string now;
      base::Error err = tab.EvaluateString(
          "document.readyState === 'complete' ? location.hostname : ''", deadline, &now);
      waited += kPoll;
      if (!err && !now.empty() && now != host) {
        arrived = true;
        break;
      }
    }
    if (!arrived) return base::Error::New("google einwilligung: keine weiterleitung zur seite");
  }
  std::string where;
  if (base::Error err = tab.EvaluateString("location.hostname + location.pathname", deadline, &where); err) {
    return base::Error::Wrap("seite prüfen", err);
  }
  if (where.find(settings::GoogleDomainMarker()) != std::string::npos &&
      where.find("/sorry") != std::string::npos) {
    return base::Error::New("google sperrt die anfrage (captcha gegen automatisierte zugriffe)");
  }
  return base::Error();
}

int settle(cdp::Tab& tab, base::Deadline deadline) {
  int64_t last = -1;
  int stable = 0;
  int readings = 0;
  for (auto waited = std::chrono::milliseconds(0); waited < kSettleWait; waited += kPoll) {
    int64_t n = 0;
    ++readings;
    if (tab.EvaluateInt("document.body ? document.body.innerText.length : 0", deadline, &n)) break;
    if (n <= 0 || n != last) {
      stable = 0;
    } else if (stable == 1) {
      break;
    } else {
      stable = 1;
    }
    std::this_thread::sleep_for(kPoll);
    last = n;
  }
  return readings;
}

cdp::Tab::LoadOptions loadOptions() {
  cdp::Tab::LoadOptions o;
  if (int64_t ms = load_after_parsed_ms.load(); ms >= 0) o.load_after_parsed = std::chrono::milliseconds(ms);
  o.skip_fonts_and_media = skip_fonts_and_media.load();
  o.pdf_documents = true;
  if (int64_t ms = third_party_bound_ms.load(); ms > 0) o.third_party_bound = std::chrono::milliseconds(ms);
  return o;
}

void SetLoadOptionsForTesting(const cdp::Tab::LoadOptions& o) {
  // PDFs are always read; only the waiting and the refusals can change.
  load_after_parsed_ms = o.load_after_parsed ? o.load_after_parsed->count() : -1;
  skip_fonts_and_media = o.skip_fonts_and_media;
  third_party_bound_ms = o.third_party_bound ? o.third_party_bound->count() : 0;
}

void SetTabTimeoutForTesting(std::chrono::milliseconds d) { tab_timeout_ms = d.count(); }
std::chrono::milliseconds tabTimeout() { return std::chrono::milliseconds(tab_timeout_ms.load()); }

int openTabsForTesting() { return open_tabs.load(); }
int maxOpenTabsForTesting() { return max_open_tabs.load(); }
void resetMaxOpenTabsForTesting() { max_open_tabs = open_tabs.load(); }

}  // namespace velmora::crawler
