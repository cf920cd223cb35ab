// Local documents in a tab whose every request we answer from memory.
#include "crawler/document.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

#include "base/text.h"
#include "crawler/cdp/intercept.h"
#include "crawler/internal.h"
#include "crawler/script.h"

namespace velmora::crawler {

namespace {

constexpr const char* kDocumentOrigin = "https://dokument.velmora.invalid";

// What an HTML document may do in its tab: show its text with its own
// inline styles, nothing else. No script, no image, no frame, no font, no
// form target, no base address of its own.
constexpr const char* kDocumentPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; media-src 'none'; frame-src 'none'; "
    "object-src 'none'; script-src 'none'; connect-src 'none'; font-src 'none'; form-action 'none'; base-uri 'none'";

// One token per document read under way.
std::counting_semaphore<16> documentTabs(16);
std::atomic<uint64_t> nextDocument{1};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string WithoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Answers the paused requests of one tab on a thread of its own, so that
// the client's reader thread never waits for a large body to be written.
class Server {
 public:
  Server(cdp::Client* client, std::string session, std::string address, DocumentKind kind,
         const std::string& bytes)
      : client_(client), session_(std::move(session)), address_(std::move(address)), kind_(kind),
        bytes_(bytes), worker_([this] { Loop(); }) {}

  ~Server() { Stop(); }

  // Ends the answering; what is still queued stays unanswered (the tab is
  // about to close). After Stop the bytes may go.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

  // Called on the client's reader thread: queue and return.
  void Paused(const cdp::Json& params) {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      queue_.push_back(params);
    }
    cv_.notify_all();
  }

  DocumentRequests Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Loop() {
    for (;;) {
      cdp::Json params;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (done_) return;
        params = std::move(queue_.front());
        queue_.pop_front();
      }
      Answer(params);
    }
  }

  void Answer(const cdp::Json& p) {
    auto id = p.find("requestId");
    if (id == p.end() || !id->is_string()) return;
    std::string url, type = p.value("resourceType", "");
    if (auto r = p.find("request"); r != p.end() && r->is_object()) url = r->value("url", "");
    // Only the request stage is paused; a response would mean a request that
    // reached the network, which none may.
    const bool ours = WithoutFragment(url) == address_ && !p.contains("responseStatusCode");
    const bool document = type == "Document";
    cdp::Json headers = cdp::Json::array();
    headers.push_back({{"name", "Cache-Control"}, {"value", "no-store"}});
    std::string body;
    if (ours && kind_ == DocumentKind::kPdf) {
      // The document is the empty page of a file; the reader in it asks for
      // the file itself.
      if (document) {
        headers.push_back({{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}});
        body = cdp::Base64(cdp::kFilePageBody);
      } else {
        headers.push_back({{"name", "Content-Type"}, {"value", "application/pdf"}});
        body = cdp::Base64(bytes_);
      }
    } else if (ours && document && !html_served_) {
      html_served_ = true;
      const std::string charset = DeclaredCharset(bytes_);
      headers.push_back({{"name", "Content-Type"}, {"value", charset.empty() ? "text/html; charset=utf-8" : "text/html"}});
      headers.push_back({{"name", "Content-Security-Policy"}, {"value", kDocumentPolicy}});
      body = cdp::Base64(bytes_);
    } else {
      {
        std::lock_guard lock(mu_);
        requests_.refused.push_back(url);
      }
      // A refused navigation (a meta refresh, a frame) is aborted, so that
      // no error page takes the document's place.
      client_->Notify(session_, "Fetch.failRequest",
                      {{"requestId", *id}, {"errorReason", document ? "Aborted" : "BlockedByClient"}});
      return;
    }
    if (kind_ == DocumentKind::kHtml || !document) {
      std::lock_guard lock(mu_);
      ++requests_.served;
    }
    client_->Notify(session_, "Fetch.fulfillRequest",
                    {{"requestId", *id}, {"responseCode", 200}, {"responseHeaders", std::move(headers)},
                     {"body", std::move(body)}});
  }

  cdp::Client* client_;  // used by the worker only, which Stop ends while the client lives
  const std::string session_;
  const std::string address_;
  const DocumentKind kind_;
  const std::string& bytes_;
  bool html_served_ = false;  // worker thread only

  std::mutex mu_;  // guards queue_, done_, requests_
  std::condition_variable cv_;
  std::deque<cdp::Json> queue_;
  bool done_ = false;
  DocumentRequests requests_;
  std::thread worker_;  // last: it starts once everything above is there
};


// Links that lead to the tab's own address (relative links of the file,
// its own anchors) name nothing outside: their text stays, the link goes.
std::string stripOwnLinks(std::string md) {
  const std::string own = std::string("](") + kDocumentOrigin + "/";
  for (size_t at = md.find(own); at != std::string::npos; at = md.find(own, at)) {
    size_t close = md.find(')', at + own.size());
    if (close == std::string::npos) break;
    // The link text's opening bracket, counting nested ones.
    size_t open = at;
    int depth = 0;
    while (open > 0) {
      --open;
      if (md[open] == ']') ++depth;
      if (md[open] == '[') {
        if (depth == 0) break;
        --depth;
      }
    }
    if (md[open] != '[') {
      at += own.size();
      continue;
    }
    size_t start = open > 0 && md[open - 1] == '!' ? open - 1 : open;
    std::string text = md.substr(open + 1, at - open - 1);
    md.replace(start, close + 1 - start, text);
    at = start + text.size();
  }
  return md;
}

base::Error readInTab(const BrowserHandle& bctx, DocumentKind kind, const std::string& bytes, const std::string& name,
                      Result* result, DocumentRequests* requests) {
  const base::Deadline deadline = base::After(tabTimeout());
  std::unique_ptr<cdp::Tab> tab;
  if (base::Error err = cdp::Tab::Open(bctx->client, deadline, &tab); err) return base::Error::Wrap("dokument laden", err);
  cdp::Client& c = *bctx->client;
  const std::string address = DocumentAddress(nextDocument++, name);
  // The reader thread may still hold a copy of the handler when we are
  // done: the handler keeps the server alive, and Stop keeps it from
  // touching the bytes after we return. The handler stays until the tab is
  // closed: a stopped server leaves every request paused, where handing the
  // tab back to the ordinary interception would let a late request (a timed
  // refresh of an HTML file) go out to the network.
  auto server = std::make_shared<Server>(bctx->client.get(), tab->SessionId(), address, kind, bytes);
  c.ServeSession(tab->SessionId(), [server](const cdp::Json& p) { server->Paused(p); });
  struct Unserve {
    Server& server;
    ~Unserve() { server.Stop(); }
  } unserve{*server};

  // Every request of the tab stops in the browser until we answer it.
  cdp::Json patterns = cdp::Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}});
  auto intercept = c.Send(tab->SessionId(), "Fetch.enable", {{"patterns", patterns}});
  std::shared_ptr<cdp::Client::Pending> noScript;
  if (kind == DocumentKind::kHtml) {
    noScript = c.Send(tab->SessionId(), "Emulation.setScriptExecutionDisabled", {{"value", true}});
  }
  base::Error err = c.Wait(intercept, deadline);
  if (noScript) {
    if (base::Error e = c.Wait(noScript, deadline); e && !err) err = e;
  }
  if (err) return base::Error::Wrap("dokument laden", err);

  int status = 0;
  if (base::Error e = tab->Navigate(address, deadline, &status); e) return base::Error::Wrap("dokument laden", e);

  base::Error read;
  Result doc;
  if (kind == DocumentKind::kPdf) {
    read = readPdf(*tab, deadline, "application/pdf", &doc);
  } else {
    cdp::Json value;
    read = tab->Evaluate(script(), deadline, &value);
    if (!read) read = decodeResult(value, &doc);
    if (read) read = base::Error::Wrap("inhalt lesen", read);
  }
  if (requests) *requests = server->Requests();
  if (read) return read;
  if (doc.Markdown.empty()) return base::Error::New("dokument ohne inhalt");
  doc.Markdown = stripOwnLinks(std::move(doc.Markdown));
  *result = std::move(doc);
  return {};
}

}  // namespace

std::string DocumentAddress(uint64_t n, const std::string& name) {
  std::string out = std::string(kDocumentOrigin) + "/" + std::to_string(n) + "/";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string DeclaredCharset(std::string_view html) {
  const std::string head = Lower(html.substr(0, 1024));
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    size_t end = head.find('>', at);
    if (end == std::string::npos) end = head.size();
    const std::string tag = head.substr(at, end - at);
    size_t cs = tag.find("charset");
    if (cs == std::string::npos) continue;
    size_t i = cs + 7;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '"' || tag[i] == '\'')) ++i;
    std::string name;
    while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-' || tag[i] == '_' ||
                              tag[i] == ':' || tag[i] == '.')) {
      name += tag[i++];
    }
    if (!name.empty()) return name;
  }
  return "";
}

base::Error ReadDocument(DocumentKind kind, const std::string& bytes, const std::string& name, Result* result,
                         DocumentRequests* requests) {
  *result = Result{};
  if (requests) *requests = DocumentRequests{};
  documentTabs.acquire();
  struct Token {
    ~Token() { documentTabs.release(); }
  } token;
  BrowserHandle bctx;
  if (base::Error err = browser(&bctx); err) return err;
  base::Error err = readInTab(bctx, kind, bytes, name, result, requests);
  if (err) checkBrowser(bctx);
  if (bctx->client->NeedsRestart()) retireBrowser(bctx);
  return err;
}

}  // namespace velmora::crawler
