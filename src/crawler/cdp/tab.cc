#include "crawler/cdp/tab.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace velmora::crawler::cdp {

using base::Error;

namespace {

std::atomic<int64_t> close_bound_ms{5000};
std::function<void()> before_dispose;  // set by tests only, while no tab closes

base::Deadline CloseDeadline() { return base::After(std::chrono::milliseconds(close_bound_ms.load())); }

// True when err says the wait ran out, not that the context is gone.
bool TimedOut(const Error& err) {
  const std::string suffix = "zeitlimit überschritten";
  const std::string& t = err.Text();
  return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A member of an object as text, or "".
std::string Str(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : "";
}

// Sends the domain set-up of a fresh session in one go and waits for all.
Error EnableSession(Client& c, const std::string& session, base::Deadline deadline) {
  std::vector<std::shared_ptr<Client::Pending>> calls;
  calls.push_back(c.Send(session, "Inspector.enable"));
  calls.push_back(c.Send(session, "Page.enable"));
  calls.push_back(c.Send(session, "Page.setLifecycleEventsEnabled", {{"enabled", true}}));
  Error first;
  for (auto& p : calls) {
    Error err = c.Wait(p, deadline);
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace

Error Tab::Open(const std::shared_ptr<Client>& client, base::Deadline deadline,
                std::unique_ptr<Tab>* out) {
  out->reset();
  std::unique_ptr<Tab> tab(new Tab());
  tab->client_ = client;
  Json r;
  if (Error err = client->Call("", "Target.createBrowserContext", Json::object(), deadline, &r); err) {
    return err;
  }
  tab->context_id_ = Str(r, "browserContextId");
  if (tab->context_id_.empty()) return Error::New("Target.createBrowserContext: keine kennung");
  // Downloads are refused: a page that turns out to be a file ends its load.
  auto deny = client->Send("", "Browser.setDownloadBehavior",
                           {{"behavior", "deny"}, {"browserContextId", tab->context_id_}});
  Error err = client->Call("", "Target.createTarget",
                           {{"url", "about:blank"}, {"browserContextId", tab->context_id_}},
                           deadline, &r);
  if (Error e = client->Wait(deny, deadline); e && !err) err = e;
  if (err) return err;
  tab->target_id_ = Str(r, "targetId");
  if (tab->target_id_.empty()) return Error::New("Target.createTarget: keine kennung");
  if (Error e = tab->AttachSession(deadline); e) return e;
  *out = std::move(tab);
  return Error();
}

Error Tab::Attach(const std::shared_ptr<Client>& client, const std::string& target_id,
                  base::Deadline deadline, std::unique_ptr<Tab>* out) {
  out->reset();
  std::unique_ptr<Tab> tab(new Tab());
  tab->client_ = client;
  tab->target_id_ = target_id;
  if (Error e = tab->AttachSession(deadline); e) return e;
  *out = std::move(tab);
  return Error();
}

Error Tab::AttachSession(base::Deadline deadline) {
  Json r;
  if (Error e = client_->Call("", "Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}},
                              deadline, &r);
      e) {
    return e;
  }
  session_id_ = Str(r, "sessionId");
  if (session_id_.empty()) return Error::New("Target.attachToTarget: keine sitzung");
  client_->AddSession(session_id_);
  return EnableSession(*client_, session_id_, deadline);
}

Tab::~Tab() { Close(); }

void Tab::Close() {
  if (closed_) return;
  closed_ = true;
  if (!client_) return;
  if (!context_id_.empty()) {
    // Disposing the context also closes the tab; closing the tab first lets
    // the browser tear it down the usual way when it can.
    std::shared_ptr<Client::Pending> close_tab;
    if (!target_id_.empty()) close_tab = client_->Send("", "Target.closeTarget", {{"targetId", target_id_}});
    // Contexts an earlier close could not dispose in time get another try
    // along with ours.
    std::vector<std::pair<std::string, std::shared_ptr<Client::Pending>>> disposals;
    if (before_dispose) before_dispose();
    for (const std::string& id : client_->TakeUndisposed()) disposals.emplace_back(id, nullptr);
    disposals.emplace_back(context_id_, nullptr);
    for (auto& [id, p] : disposals) p = client_->Send("", "Target.disposeBrowserContext", {{"browserContextId", id}});
    const base::Deadline deadline = CloseDeadline();
    if (close_tab) client_->Wait(close_tab, deadline);
    for (size_t i = 0; i < disposals.size(); ++i) {
      Error err = client_->Wait(disposals[i].second, deadline);
      // Any other failure means the context is gone (with its browser).
      if (err && TimedOut(err)) client_->NoteUndisposed(disposals[i].first, i + 1 < disposals.size());
    }
  } else if (!session_id_.empty()) {
    client_->Call("", "Target.detachFromTarget", {{"sessionId", session_id_}}, CloseDeadline());
  }
  if (!session_id_.empty()) client_->ForgetSession(session_id_);
}

void SetCloseBoundForTesting(std::chrono::milliseconds d) { close_bound_ms = d.count(); }

void SetBeforeDisposeForTesting(std::function<void()> f) { before_dispose = std::move(f); }

Error Tab::Navigate(const std::string& url, base::Deadline deadline, int* status,
                    const LoadOptions& options, std::string* sent_type) {
  *status = 0;
  if (sent_type) sent_type->clear();
  Client& c = *client_;
  c.StartRecording(session_id_);
  struct StopRec {
    Client& c;
    const std::string& s;
    ~StopRec() { c.StopRecording(s); }
  } stop_rec{c, session_id_};

  // Fonts and media are refused in the browser: the client fails each such
  // request as it is paused (Client::HandleEvent), so everything else runs
  // unhindered. Sent before the navigation, it is in force for its first
  // request; it stays on for the tab's life.
  // Documents are paused once their response headers are in, so that the
  // client can let a PDF be shown as one (Client::HandleEvent).
  // Scripts and style sheets are paused before they are sent, so that those
  // of other sites can be held and failed after the bound (intercept.h).
  std::shared_ptr<Client::Pending> skip;
  const bool hold = options.third_party_bound && options.third_party_bound->count() > 0;
  if (hold) c.LoadThirdPartiesWithin(session_id_, target_id_, url, *options.third_party_bound);
  if (options.skip_fonts_and_media || options.pdf_documents || hold) {
    Json patterns = Json::array();
    if (options.skip_fonts_and_media) {
      for (const char* type : {"Font", "Media"}) {
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", type}, {"requestStage", "Request"}});
      }
    }
    if (hold) {
      for (const char* type : {"Script", "Stylesheet"}) {
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", type}, {"requestStage", "Request"}});
      }
    }
    if (options.pdf_documents) {
      patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}});
    }
    skip = c.Send(session_id_, "Fetch.enable", {{"patterns", patterns}});
  }
  // The face the tab shows servers and scripts, in force for the first
  // request.
  std::shared_ptr<Client::Pending> face;
  if (options.user_agent_override.is_object()) {
    face = c.Send(session_id_, "Emulation.setUserAgentOverride", options.user_agent_override);
  }
  // The network domain is on only while navigating: we need the document's
  // response, not the traffic of everything the page loads afterwards.
  auto net = c.Send(session_id_, "Network.enable", {{"maxPostDataSize", 0}});
  Json nav;
  Error err = c.Call(session_id_, "Page.navigate", {{"url", url}}, deadline, &nav);
  if (Error e = c.Wait(net, deadline); e && !err) err = e;
  if (face) {
    if (Error e = c.Wait(face, deadline); e && !err) err = e;
  }
  if (skip) {
    if (Error e = c.Wait(skip, deadline); e && !err) err = e;
  }
  struct NetOff {
    Client& c;
    const std::string& s;
    ~NetOff() { c.Notify(s, "Network.disable"); }
  } net_off{c, session_id_};
  if (err) return err;

  const std::string frame = Str(nav, "frameId");
  const std::string loader = Str(nav, "loaderId");
  const std::string failure = Str(nav, "errorText");

  bool navigated = false;  // the main frame committed our document
  bool parsed = false;     // and its DOMContentLoaded has fired
  auto ours = [&](const Json& p, const char* frame_key) {
    return Str(p, frame_key) == frame && (loader.empty() || Str(p, "loaderId") == loader);
  };
  // Looks at one event; true when the load is complete.
  auto take = [&](const Event& ev) {
    const Json& p = ev.params;
    if (ev.method == "Network.responseReceived") {
      if (Str(p, "type") == "Document" && ours(p, "frameId")) {
        auto r = p.find("response");
        if (r != p.end() && r->is_object()) {
          auto s = r->find("status");
          if (s != r->end() && s->is_number()) *status = static_cast<int>(s->get<double>());
        }
      }
    } else if (ev.method == "Fetch.requestPaused") {
      // The main document's response as the server sent it; after
      // redirects the last one counts.
      auto code = p.find("responseStatusCode");
      if (sent_type && Str(p, "frameId") == frame && Str(p, "resourceType") == "Document" &&
          code != p.end() && code->is_number_integer() && code->get<int>() >= 200 && code->get<int>() < 300) {
        sent_type->clear();
        auto h = p.find("responseHeaders");
        if (h != p.end() && h->is_array()) {
          for (const Json& header : *h) {
            std::string name = Str(header, "name");
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (name != "content-type") continue;
            std::string v = Str(header, "value");
            v = v.substr(0, v.find(';'));
            size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
            v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
            for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            *sent_type = v;
          }
        }
      }
    } else if (ev.method == "Page.frameNavigated") {
      auto f = p.find("frame");
      if (f != p.end() && Str(*f, "id") == frame &&
          (loader.empty() || Str(*f, "loaderId") == loader)) {
        navigated = true;
      }
    } else if (ev.method == "Page.lifecycleEvent") {
      const std::string name = Str(p, "name");
      if (name == "load" && ours(p, "frameId")) return true;
      if (name == "DOMContentLoaded" && ours(p, "frameId")) parsed = true;
    } else if (ev.method == "Page.domContentEventFired") {
      if (navigated) parsed = true;
    } else if (ev.method == "Page.loadEventFired") {
      return navigated;
    } else if (ev.method == "Page.frameStoppedLoading") {
      return navigated && Str(p, "frameId") == frame;
    }
    return false;
  };

  if (!failure.empty()) {
    // The events before the reply are queued already: an error status of
    // the document is a result, not a failed load.
    Event ev;
    while (!c.NextEvent(session_id_, base::Clock::now(), &ev)) take(ev);
    if (*status >= 400) return Error();
    return Error::New(failure);
  }
  // Until the document is parsed we wait up to the deadline; from then on
  // the load event gets what options allow.
  base::Deadline until = deadline;
  bool parsed_seen = false;  // the bound after parsing has been worked out
  bool bounded = false;      // until is that bound, earlier than the deadline
  for (;;) {
    Event ev;
    if (Error e = c.NextEvent(session_id_, until, &ev); e) {
      if (bounded && TimedOut(e) && !base::Expired(deadline)) {
        // The article is in the DOM; we stop waiting for the load event but
        // not the page: stopping it would also cancel its own XHR and fetch
        // requests, which never held the load event and may still bring its
        // text while it settles.
        return Error();
      }
      return Error::Wrap("warten auf das laden", e);
    }
    if (take(ev)) return Error();
    if (parsed && !parsed_seen && options.load_after_parsed) {
      parsed_seen = true;
      const base::Deadline after = base::Clock::now() + *options.load_after_parsed;
      if (after < deadline) {
        until = after;
        bounded = true;
      }
    }
  }
}

Error Tab::Evaluate(const std::string& expression, base::Deadline deadline, Json* value,
                    bool await_promise) {
  Json r;
  Json params = {{"expression", expression}, {"returnByValue", true}};
  if (await_promise) params["awaitPromise"] = true;
  if (Error err = client_->Call(session_id_, "Runtime.evaluate", params, deadline, &r); err) {
    return err;
  }
  auto ex = r.find("exceptionDetails");
  if (ex != r.end() && ex->is_object()) {
    std::string why = Str(*ex, "text");
    auto e = ex->find("exception");
    if (e != ex->end()) {
      std::string d = Str(*e, "description");
      if (d.empty()) {
        auto v = e->find("value");
        if (v != e->end()) d = v->is_string() ? v->get<std::string>() : v->dump();
      }
      if (!d.empty()) why = d;
    }
    return Error::New("javascript-fehler: " + why);
  }
  auto res = r.find("result");
  if (res == r.end() || !res->is_object()) return Error::New("Runtime.evaluate: kein ergebnis");
  auto v = res->find("value");
  *value = (v != res->end()) ? std::move(*v) : Json();
  return Error();
}

Error Tab::EvaluateString(const std::string& expression, base::Deadline deadline,
                         std::string* value) {
  Json v;
  if (Error err = Evaluate(expression, deadline, &v); err) return err;
  if (!v.is_string()) return Error::New("ergebnis ist kein text: " + v.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 200));
  *value = v.get<std::string>();
  return Error();
}

Error Tab::EvaluateInt(const std::string& expression, base::Deadline deadline, int64_t* value) {
  Json v;
  if (Error err = Evaluate(expression, deadline, &v); err) return err;
  if (v.is_number_integer()) {
    *value = v.get<int64_t>();
    return Error();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) {
      *value = static_cast<int64_t>(d);
      return Error();
    }
  }
  return Error::New("ergebnis ist keine ganze zahl: " + v.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 200));
}

}  // namespace velmora::crawler::cdp
