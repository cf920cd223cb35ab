// Request interception: the answers to requests a tab's Fetch domain paused.
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <idn2.h>
#include <libpsl.h>

#include "base/text.h"
#include "crawler/cdp/client.h"

namespace velmora::crawler::cdp {

using base::Error;

namespace {


std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string Base64(std::string_view in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool GenericFileType(std::string_view type) {
  static const char* const kGeneric[] = {
      "application/octet-stream", "binary/octet-stream", "application/x-octet-stream",
      "application/binary", "application/unknown", "application/download",
      "application/x-download", "application/force-download"};
  for (const char* g : kGeneric) {
    if (type == g) return true;
  }
  return false;
}

bool PdfType(std::string_view type) {
  return type == "application/pdf" || type == "application/x-pdf" || type == "application/acrobat" ||
         type == "applications/vnd.pdf" || type == "text/pdf" || type == "text/x-pdf";
}

DocumentAnswer PdfDocumentAnswer(const Json& headers, bool downloads_are_files) {
  DocumentAnswer answer;
  if (!headers.is_array()) return answer;
  std::string type;
  for (const Json& h : headers) {
    if (!h.is_object() || !h.contains("name") || !h["name"].is_string()) continue;
    if (Lower(h["name"].get<std::string>()) != "content-type") continue;
    std::string value = h.contains("value") && h["value"].is_string() ? h["value"].get<std::string>() : "";
    type = Lower(base::TrimSpace(value.substr(0, value.find(';'))));
  }
  const bool html = type == "text/html" || type == "application/xhtml+xml";
  if (!PdfType(type) && !GenericFileType(type) && !(downloads_are_files && !html)) return answer;
  answer.kind = DocumentAnswer::kFilePage;
  answer.headers = Json::array();
  for (const Json& h : headers) {
    if (!h.is_object() || !h.contains("name") || !h["name"].is_string()) continue;
    const std::string name = Lower(h["name"].get<std::string>());
    if (name == "content-type" || name == "content-disposition" || name == "content-security-policy" ||
        name == "content-security-policy-report-only") {
      continue;
    }
    // The page of a file has a body of its own.
    if (name == "content-length" || name == "content-encoding" || name == "transfer-encoding") continue;
    answer.headers.push_back(h);
  }
  answer.headers.push_back({{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}});
  return answer;
}

namespace {

bool IsIpv4(std::string_view h) {
  if (h.empty()) return false;
  for (char c : h) {
    if (c != '.' && !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The Public Suffix List as libpsl has it: the newer of the system's copy
// (Debian's publicsuffix package, updated on its own) and the one built into
// the library, loaded once and only read from then on.
const psl_ctx_t* SuffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* l = psl_latest(nullptr);
    return l != nullptr ? l : psl_builtin();
  }();
  return list;
}

// A host as the browser writes it in the addresses it reports: ASCII in
// lower case, an international name in its ACE form ("bücher.de" is
// "xn--bcher-kva.de"), so that both spellings are one site.
std::string AsciiHost(std::string host) {
  bool ascii = true;
  for (char& c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    else c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (ascii) return host;
  char* ace = nullptr;
  int rc = idn2_to_ascii_8z(host.c_str(), &ace, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) rc = idn2_to_ascii_8z(host.c_str(), &ace, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (rc == IDN2_OK && ace != nullptr) host = ace;
  idn2_free(ace);
  return host;
}

// How long a held resource's body may take once its answer has begun, and
// how large it may be.
constexpr auto kBodyBound = std::chrono::seconds(30);
constexpr size_t kMaxBody = 32u << 20;
// At most this many held requests are loaded at once per browser; further
// ones go on unheld.
constexpr int kMaxLoaders = 256;

std::string Str(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string Unbase64(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;  // padding, line breaks
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::string SiteOf(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  std::string scheme = Lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return "";
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  if (!rest.empty() && rest[0] == '[') {
    host = Lower(rest.substr(0, rest.find(']') + 1));  // an IPv6 address
    return host;
  }
  host = AsciiHost(std::string(rest.substr(0, rest.find(':'))));
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || IsIpv4(host)) return host;
  // A host that is itself a public suffix ("github.io") or has one label
  // only ("localhost") has no registrable part: it is its own site.
  const char* site = psl_registrable_domain(SuffixList(), host.c_str());
  return site != nullptr ? std::string(site) : host;
}

bool HoldsForPage(std::string_view resource_type, std::string_view priority) {
  // Deferred scripts (and modules) come at low priority, and the page's
  // DOMContentLoaded waits for them as the parser waits for plain ones.
  if (resource_type == "Script") return priority != "VeryLow";
  if (resource_type == "Stylesheet") return priority != "Low" && priority != "VeryLow";
  return false;
}

void Client::LoadThirdPartiesWithin(const std::string& session_id, const std::string& target_id,
                                    const std::string& page_url, std::chrono::milliseconds bound) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  it->second->third_party_bound = bound;
  it->second->main_frame = target_id;
  it->second->page_site = SiteOf(page_url);
}

void Client::ServeSession(const std::string& session_id, std::function<void(const Json& params)> serve) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it != sessions_.end()) it->second->serve = std::move(serve);
}

void Client::OnRequestPaused(const std::string& session_id, const Json& params) {
  // Paused are the requests a session asked to refuse (Tab::Navigate's
  // fonts and media), which fail as if a blocker had stopped them, the
  // responses of documents, which go on at once, a possible PDF made
  // readable (PdfDocumentAnswer), and scripts and style sheets, of which
  // those of other sites may be held (LoadThirdPartiesWithin).
  auto id = params.find("requestId");
  if (id == params.end() || !id->is_string()) return;
  const std::string type = Str(params, "resourceType");
  auto request = params.find("request");
  const std::string url = request != params.end() ? Str(*request, "url") : "";
  auto code = params.find("responseStatusCode");
  if (code != params.end() && code->is_number_integer()) {
    DocumentAnswer answer;
    const int status = code->get<int>();
    auto h = params.find("responseHeaders");
    if (status >= 200 && status < 300 && h != params.end()) {
      bool downloads_are_files = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(session_id);
        downloads_are_files = it != sessions_.end() && it->second->downloads_are_files;
        // The page's own site is that of its main document, after redirects.
        if (it != sessions_.end() && type == "Document" && !it->second->main_frame.empty() &&
            Str(params, "frameId") == it->second->main_frame && !SiteOf(url).empty()) {
          it->second->page_site = SiteOf(url);
        }
      }
      answer = PdfDocumentAnswer(*h, downloads_are_files);
    }
    if (answer.kind == DocumentAnswer::kFilePage) {
      Notify(session_id, "Fetch.fulfillRequest",
             {{"requestId", *id}, {"responseCode", status}, {"responseHeaders", std::move(answer.headers)},
              {"body", Base64(kFilePageBody)}});
    } else {
      Notify(session_id, "Fetch.continueResponse", {{"requestId", *id}});
    }
    return;
  }
  if (params.contains("responseErrorReason")) {
    Notify(session_id, "Fetch.continueRequest", {{"requestId", *id}});
    return;
  }
  if (type == "Font" || type == "Media") {
    Notify(session_id, "Fetch.failRequest", {{"requestId", *id}, {"errorReason", "BlockedByClient"}});
    return;
  }
  std::chrono::milliseconds bound{0};
  if (request != params.end() && HoldsForPage(type, Str(*request, "initialPriority")) &&
      Str(*request, "method") == "GET") {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(session_id);
    const std::string site = SiteOf(url);
    if (it != sessions_.end() && it->second->third_party_bound.count() > 0 && !site.empty() &&
        !it->second->page_site.empty() && site != it->second->page_site && loaders_ < kMaxLoaders &&
        closed_.empty()) {
      bound = it->second->third_party_bound;
      ++loaders_;
    }
  }
  if (bound.count() == 0) {
    Notify(session_id, "Fetch.continueRequest", {{"requestId", *id}});
    return;
  }
  try {
    std::thread(&Client::LoadForPage, this, session_id, *id, Str(params, "frameId"), url, bound).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the request goes on unheld.
    {
      std::lock_guard<std::mutex> lock(mu_);
      --loaders_;
      loaders_cv_.notify_all();
    }
    Notify(session_id, "Fetch.continueRequest", {{"requestId", *id}});
  }
}

void Client::LoadForPage(std::string session_id, Json request_id, std::string frame_id, std::string url,
                         std::chrono::milliseconds bound) {
  struct Done {
    Client* c;
    ~Done() {
      std::lock_guard<std::mutex> lock(c->mu_);
      --c->loaders_;
      c->loaders_cv_.notify_all();
    }
  } done{this};
  auto fail = [&](const char* reason) {
    Notify(session_id, "Fetch.failRequest", {{"requestId", request_id}, {"errorReason", reason}});
  };
  Json params = {{"url", url}, {"options", {{"disableCache", false}, {"includeCredentials", true}}}};
  if (!frame_id.empty()) params["frameId"] = frame_id;
  Json r;
  // The bound covers the wait for the answer to begin; a late answer, when
  // it comes, is dropped.
  if (Error err = Call(session_id, "Network.loadNetworkResource", params, base::After(bound), &r); err) {
    fail(err.Text().ends_with("zeitlimit überschritten") ? "TimedOut" : "Failed");
    return;
  }
  const Json resource = r.value("resource", Json::object());
  const std::string stream = Str(resource, "stream");
  auto ok = resource.find("success");
  auto status = resource.find("httpStatusCode");
  if (ok == resource.end() || !ok->is_boolean() || !ok->get<bool>() || stream.empty() || status == resource.end() ||
      !status->is_number()) {
    if (!stream.empty()) Notify(session_id, "IO.close", {{"handle", stream}});
    fail("Failed");
    return;
  }
  std::string body;
  const base::Deadline deadline = base::After(kBodyBound);
  for (;;) {
    Json chunk;
    if (Error err = Call(session_id, "IO.read", {{"handle", stream}, {"size", 1 << 20}}, deadline, &chunk); err) {
      Notify(session_id, "IO.close", {{"handle", stream}});
      fail(err.Text().ends_with("zeitlimit überschritten") ? "TimedOut" : "Failed");
      return;
    }
    const std::string data = Str(chunk, "data");
    body += chunk.value("base64Encoded", false) ? Unbase64(data) : data;
    if (body.size() > kMaxBody) {
      Notify(session_id, "IO.close", {{"handle", stream}});
      fail("Failed");
      return;
    }
    if (chunk.value("eof", false) || data.empty()) break;
  }
  Notify(session_id, "IO.close", {{"handle", stream}});
  // The body comes whole and decoded: its coding and length headers go.
  Json headers = Json::array();
  auto h = resource.find("headers");
  if (h != resource.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      const std::string lower = Lower(name);
      if (lower == "content-encoding" || lower == "content-length" || lower == "transfer-encoding") continue;
      if (!value.is_string()) continue;
      // Repeated headers (Set-Cookie) arrive joined by line breaks.
      const std::string v = value.get<std::string>();
      for (size_t at = 0; at <= v.size();) {
        size_t nl = v.find('\n', at);
        if (nl == std::string::npos) nl = v.size();
        headers.push_back({{"name", name}, {"value", v.substr(at, nl - at)}});
        at = nl + 1;
      }
    }
  }
  Notify(session_id, "Fetch.fulfillRequest",
         {{"requestId", request_id},
          {"responseCode", static_cast<int>(status->get<double>())},
          {"responseHeaders", std::move(headers)},
          {"body", Base64(body)}});
}

}  // namespace velmora::crawler::cdp
