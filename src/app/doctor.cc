#include "app/doctor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/models_cmd.h"
#include "base/text.h"
#include "brave/brave.h"
#include "crawler/crawler.h"
#include "openrouter/catalog.h"
#include "openrouter/models.h"
#include "openrouter/openrouter.h"
#include "settings/settings.h"

namespace velmora::openrouter {

// The doctor's chat request: the smallest answer with a schema.
struct doctorAnswerT {
  std::string Answer;  // json "answer"
};
inline TypeDesc describeRecord(Tag<doctorAnswerT>) {
  return Record<doctorAnswerT>("openrouter.doctorAnswerT",
                               {Field("Answer", &doctorAnswerT::Answer, "answer", "The word ok")});
}

}  // namespace velmora::openrouter

namespace velmora::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kServiceTimeout = 20s;

const char kPage[] =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>velmora doctor</title></head>"
    "<body><main><article><h1>Velmora doctor</h1><p>This page is served by velmora itself to check that the "
    "browser starts, loads a page and hands back its text.</p><p>Heat pumps move heat from the air, the ground "
    "or the water into a house.</p></article></main></body></html>";

// A one-page web server on 127.0.0.1: every request gets kPage.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PageServer() {
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : conns_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      // The browser opens spare connections that may never carry a request:
      // each is served on its own, so none holds up the page.
      conns_.emplace_back([c] { Answer(c); });
    }
  }

  static void Answer(int c) {
    {
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      const bool favicon = req.rfind("GET /favicon", 0) == 0;
      std::string body = favicon ? "" : kPage;
      std::string resp = std::string(favicon ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n") +
                         "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
      size_t done = 0;
      while (done < resp.size()) {
        ssize_t n = ::send(c, resp.data() + done, resp.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::vector<std::thread> conns_;  // touched by the serving thread only, joined after it
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Line {
  bool ok = false;
  std::string name, text;
  bool warn = false;  // ok, but worth saying: it passes with "WARNUNG"
};

std::string seconds(std::chrono::steady_clock::duration d) {
  return base::Format("%.1f s", std::chrono::duration<double>(d).count());
}

// Where a setting came from: ".env", "umgebung", or "" when it is not set.
std::string sourceOf(const char* name, const std::vector<std::string>& fileKeys) {
  for (const std::string& k : fileKeys)
    if (k == name) return ".env";
  const char* v = std::getenv(name);
  return v ? "umgebung" : "";
}

void settingsLines(std::vector<Line>* lines) {
  const std::vector<std::string> fileKeys = settings::FileKeys();
  const settings::VelmoraSettings s = settings::Get();
  for (const char* key : {"OPENROUTER_KEY", "BRAVE_KEY"}) {
    // From the environment, where .env has put it: the record stays empty
    // when another setting is missing, and this line should still be right.
    const char* raw = std::getenv(key);
    const std::string value(base::TrimSpace(raw ? raw : ""));
    const std::string from = sourceOf(key, fileKeys);
    if (value.empty()) {
      lines->push_back({false, key, from.empty() ? "nicht gesetzt: in .env eintragen (" + std::string(key) + "=...)"
                                                 : "leer (aus " + from + ")"});
    } else {
      lines->push_back({true, key, "gesetzt, aus " + from});
    }
  }
  auto plain = [&](const char* name, const std::string& shown, bool ok = true, const std::string& why = "") {
    const std::string from = sourceOf(name, fileKeys);
    lines->push_back({ok, name, ok ? shown + " (" + (from.empty() ? "standard" : "aus " + from) + ")" : why});
  };
  // Each of the five must be present (also empty) for .env to be read at all.
  for (const char* name : {"TARGET_COST_USD", "TARGET_TIME_MINS", "NROFAGENTS"}) {
    if (!std::getenv(name))
      lines->push_back({false, name, "fehlt in .env und umgebung: ohne ihn gilt keine einstellung aus .env"});
  }
  if (std::getenv("TARGET_COST_USD"))
    plain("TARGET_COST_USD", base::Format("%.2f USD", s.TARGET_COST_USD), s.TARGET_COST_USD > 0,
          "nicht größer 0: dann muss jede recherche -cost angeben");
  if (std::getenv("TARGET_TIME_MINS"))
    plain("TARGET_TIME_MINS", std::to_string(s.TARGET_TIME_MINS) + " min", s.TARGET_TIME_MINS > 0,
          "nicht größer 0: dann muss jede recherche -time angeben");
  if (std::getenv("NROFAGENTS")) plain("NROFAGENTS", s.NROFAGENTS >= 1 ? std::to_string(s.NROFAGENTS) : "5");
  std::string url;
  if (base::Error err = settings::OpenRouterBaseURL(&url)) {
    plain("OPENROUTER_BASE_URL", "", false, err.Text());
  } else {
    plain("OPENROUTER_BASE_URL", url);
  }
  if (base::Error err = settings::BraveBaseURL(&url)) {
    plain("BRAVE_BASE_URL", "", false, err.Text());
  } else {
    plain("BRAVE_BASE_URL", url);
  }
  settings::ModelSettings models;
  if (base::Error err = settings::ReadModelSettings(&models)) {
    // The text begins with the setting's name.
    const std::string text = err.Text();
    lines->push_back({false, text.substr(0, text.find(' ')), text});
  } else {
    auto list = [](const std::vector<std::string>& l) {
      std::string out;
      for (const std::string& m : l) out += (out.empty() ? "" : ", ") + m;
      return out;
    };
    plain("BIG_MODELS", list(openrouter::BigModels));
    plain("MEDIUM_MODELS", list(openrouter::MediumModels));
    plain("JUDGE_MODEL", openrouter::JudgeModel());
    plain("WEBSEARCH_ENGINE", openrouter::WebSearchEngine().empty() ? "off (nur brave)" : openrouter::WebSearchEngine());
  }
  const std::string country = settings::BraveCountry(), lang = settings::BraveSearchLang();
  plain("BRAVE_COUNTRY", country.empty() ? "nicht gesetzt" : country);
  plain("BRAVE_SEARCH_LANG", lang.empty() ? "nicht gesetzt" : lang);
  // The languages every tab asks for: set, or from the user's locale.
  std::string languages;
  if (base::Error err = settings::AcceptLanguage(&languages)) {
    plain("ACCEPT_LANGUAGE", "", false, err.Text());
  } else if (!sourceOf("ACCEPT_LANGUAGE", fileKeys).empty() &&
             !base::TrimSpace(std::getenv("ACCEPT_LANGUAGE") ? std::getenv("ACCEPT_LANGUAGE") : "").empty()) {
    plain("ACCEPT_LANGUAGE", languages);
  } else {
    // The first of the three that is set decides, as for the browser.
    std::string locale, value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(name);
      if (v && *v) {
        locale = std::string(name) + "=" + v;
        value = v;
        break;
      }
    }
    const std::string language = value.substr(0, value.find_first_of("_.@"));
    std::string why;
    if (locale.empty()) {
      why = " (vorgabe: keine locale gesetzt)";
    } else if (language.empty() || language == "C" || language == "POSIX") {
      why = " (vorgabe: die locale " + locale + " nennt keine sprache)";
    } else {
      why = " (aus der locale: " + locale + ")";
    }
    lines->push_back({true, "ACCEPT_LANGUAGE", languages + why});
  }
}

Line browserLine() {
  Line l{false, "browser", ""};
  PageServer server;
  if (server.port() == 0) {
    l.text = "keine seite zum laden: ein port auf 127.0.0.1 ist nicht zu bekommen";
    return l;
  }
  const auto start = std::chrono::steady_clock::now();
  crawler::Result page;
  base::Error err = crawler::Fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/", &page);
  const auto took = std::chrono::steady_clock::now() - start;
  if (err) {
    l.text = settings::ChromePath() + ": " + err.Text();
    return l;
  }
  if (page.Markdown.find("Heat pumps") == std::string::npos) {
    l.text = "die seite kam ohne ihren text zurück";
    return l;
  }
  const crawler::BrowserInfo info = crawler::DescribeBrowser();
  l.ok = true;
  l.text = settings::ChromePath() + " startet und lädt eine seite in " + seconds(took) + ", läuft als " + info.User +
           ", sandbox " + (info.Sandbox ? "an" : "aus");
  return l;
}

Line keyLine() {
  Line l{false, "openrouter-schlüssel", ""};
  openrouter::KeyInfo info;
  if (base::Error err = openrouter::CheckKey(kServiceTimeout, &info)) {
    const openrouter::Error* rec = base::As<openrouter::Error>(err);
    l.text = rec && (rec->Status == 401 || rec->Status == 403) ? "OPENROUTER_KEY wird abgelehnt: " + err.Text() : err.Text();
    return l;
  }
  l.ok = true;
  l.text = info.HasLimit ? base::Format("gültig, noch %.4f USD guthaben", info.LimitRemaining)
                         : "gültig, ohne kreditlimit auf dem schlüssel";
  if (info.FreeTier) l.text += ", kostenlose stufe";
  return l;
}

// One small request with a schema on a model list, with the options a
// research's requests of that list use.
Line schemaLine(const char* name, const std::vector<std::string>& models, const openrouter::AskOptions& options) {
  Line l{false, name, ""};
  openrouter::doctorAnswerT answer;
  openrouter::Usage usage;
  const auto start = std::chrono::steady_clock::now();
  base::Error err =
      openrouter::Ask("Answer with the word ok.", "ok?", models, kServiceTimeout, &answer, &usage, options);
  if (err) {
    l.text = err.Text();
    return l;
  }
  l.ok = true;
  l.text = base::Format("%s antwortet mit schema in %s, %.6f USD", usage.Model.c_str(),
                        seconds(std::chrono::steady_clock::now() - start).c_str(), usage.Cost);
  return l;
}

Line chatLine() { return schemaLine("chat", openrouter::BigModels, {}); }

// MediumModels serve link mining, the model-run search, the citation check
// and the chat judge: retried as a research's requests are, so that a list
// no endpoint can serve fails here.
Line mediumLine() {
  openrouter::AskOptions retry;
  retry.retryTransient = true;
  return schemaLine("chat-mittel", openrouter::MediumModels, retry);
}

Line judgeLine() {
  Line l{false, "bewertung", ""};
  double rel = 0;
  openrouter::Usage usage;
  base::Error err = openrouter::Relevance("# Heat pumps\n\nA heat pump moves heat from the air into a house.",
                                          "How does a heat pump work?", kServiceTimeout, &rel, &usage);
  if (err) {
    l.text = err.Text();
    return l;
  }
  l.ok = true;
  l.text = base::Format("%s (%s) bewertet eine seite mit %.2f, %.6f USD", usage.Model.c_str(),
                        std::string(openrouter::JudgeOf(usage)) == "chat" ? "über chat" : "entscheidungs-endpunkt",
                        rel, usage.Cost);
  return l;
}

Line braveLine() {
  Line l{false, "brave", ""};
  std::vector<brave::Result> hits;
  if (base::Error err = brave::Search("heat pump", &hits)) {
    const std::string why = brave::Refusal(err);
    l.text = why == "key"     ? "BRAVE_KEY wird abgelehnt: " + err.Text()
             : why == "quota" ? "das monatskontingent von BRAVE_KEY ist aufgebraucht: " + err.Text()
                              : err.Text();
    return l;
  }
  l.ok = true;
  l.text = std::to_string(hits.size()) + " treffer";
  return l;
}

// Each configured model against the service's catalogue.
std::vector<Line> catalogLines() {
  std::vector<openrouter::CatalogModelT> catalog;
  if (base::Error err = openrouter::FetchCatalog(kServiceTimeout, &catalog))
    return {Line{false, "modellkatalog", "nicht lesbar: " + err.Text()}};
  std::vector<Line> out;
  for (const ModelCheckT& c : CheckModels(catalog, std::chrono::system_clock::now()))
    out.push_back({c.state != ModelCheckT::State::kFail, c.name, c.text, c.state == ModelCheckT::State::kWarn});
  return out;
}

}  // namespace

int Doctor(std::ostream& out) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Line> lines;
  settingsLines(&lines);
  const settings::VelmoraSettings s = settings::Get();

  // The browser starts and the catalogue comes while the services answer.
  Line browser, key, chat, medium, judge, search;
  std::vector<Line> modelLines;
  {
    std::jthread b([&browser] { browser = browserLine(); });
    std::jthread c([&modelLines] { modelLines = catalogLines(); });
    if (s.OPENROUTER_KEY.empty()) {
      key = {false, "openrouter-schlüssel", "übersprungen: OPENROUTER_KEY nicht gesetzt"};
      chat = {false, "chat", "übersprungen: OPENROUTER_KEY nicht gesetzt"};
      medium = {false, "chat-mittel", "übersprungen: OPENROUTER_KEY nicht gesetzt"};
      judge = {false, "bewertung", "übersprungen: OPENROUTER_KEY nicht gesetzt"};
    } else {
      key = keyLine();
      if (!key.ok && key.text.rfind("OPENROUTER_KEY wird abgelehnt", 0) == 0) {
        chat = {false, "chat", "übersprungen: der schlüssel wird abgelehnt"};
        medium = {false, "chat-mittel", "übersprungen: der schlüssel wird abgelehnt"};
        judge = {false, "bewertung", "übersprungen: der schlüssel wird abgelehnt"};
      } else {
        std::jthread j([&judge] { judge = judgeLine(); });
        std::jthread m([&medium] { medium = mediumLine(); });
        chat = chatLine();
      }
    }
    search = s.BRAVE_KEY.empty() ? Line{false, "brave", "übersprungen: BRAVE_KEY nicht gesetzt"} : braveLine();
  }
  crawler::Shutdown();
  for (const Line& l : {browser, key, chat, medium, judge, search}) lines.push_back(l);
  lines.insert(lines.end(), modelLines.begin(), modelLines.end());

  int failed = 0;
  std::string text;
  for (const Line& l : lines) {
    if (!l.ok) ++failed;
    text += (!l.ok ? "FEHLER  " : l.warn ? "WARNUNG " : "ok      ") + l.name + ": " + base::Displayable(l.text) + "\n";
  }
  text += failed == 0 ? "alles bereit (" + seconds(std::chrono::steady_clock::now() - start) + ")\n"
                      : std::to_string(failed) + (failed == 1 ? " prüfung" : " prüfungen") + " fehlgeschlagen (" +
                            seconds(std::chrono::steady_clock::now() - start) + ")\n";
  out << text << std::flush;
  return failed == 0 ? 0 : 1;
}

}  // namespace velmora::app
