// Tab: one page target of a Client, attached with its own flat session.
//
// Open() creates a fresh browser context (no cookies, cache or storage shared
// with any other tab) and a tab in it; Attach() takes over an existing page
// target (the browser's first tab). Close() closes the tab and disposes a
// context that Open() created; the destructor closes too.
//
// Every operation takes its deadline; none of them throws. A Tab is used by
// one thread at a time; Close() may be called twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/deadline.h"
#include "base/error.h"
#include "crawler/cdp/client.h"

namespace velmora::crawler::cdp {

// How Tab::Navigate waits and what the page may fetch.
struct LoadOptions {
  // Once our document has been parsed (DOMContentLoaded), the load event
  // gets at most this long; when it has not come by then, the navigation
  // counts as done and the page goes on loading (what is still on its way,
  // mostly third-party scripts, frames and styles, and the page's own
  // requests, is not cancelled). Unset: wait for the load event, however
  // long it takes.
  std::optional<std::chrono::milliseconds> load_after_parsed;
  // Fonts, audio and video are refused by the browser before they are
  // requested; nothing else is touched.
  bool skip_fonts_and_media = false;
  // Documents' responses are looked at before the browser takes them: a
  // PDF, or a file of a generic type that may be one, is made readable in
  // the page (cdp::PdfDocumentAnswer) instead of being refused as a download.
  bool pdf_documents = false;
  // Scripts and style sheets of another site than the page's that the
  // parser may wait for and that have not answered within this bound fail,
  // so that the parser goes on (Client::LoadThirdPartiesWithin). Unset: they
  // take as long as they take.
  std::optional<std::chrono::milliseconds> third_party_bound;
  // The parameters of Emulation.setUserAgentOverride (user agent, its
  // client hints, languages), sent before the first request; null: the
  // browser's own.
  Json user_agent_override;
};

class Tab {
 public:
  static base::Error Open(const std::shared_ptr<Client>& client, base::Deadline deadline,
                          std::unique_ptr<Tab>* out);
  static base::Error Attach(const std::shared_ptr<Client>& client, const std::string& target_id,
                            base::Deadline deadline, std::unique_ptr<Tab>* out);

  ~Tab();
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;

  using LoadOptions = cdp::LoadOptions;

  // Navigates to url and waits until the main frame has loaded (its load
  // event fired, or it stopped loading), or, with load_after_parsed set, at
  // most that long after its document was parsed. *status is the HTTP
  // status of the main document's last response (after redirects), or 0
  // when none was seen. A failed navigation fails with the browser's reason
  // ("net::ERR_NAME_NOT_RESOLVED"), except when the document answered with a
  // status of 400 or above: then that status comes back without an error. A
  // document that never finishes parsing fails at the deadline. With
  // options.pdf_documents, *sent_type (when given) is the media type the
  // main document's last response was sent with (lower case, without
  // parameters; "" without a Content-Type), before any change made to read
  // a PDF; otherwise it stays empty.
  base::Error Navigate(const std::string& url, base::Deadline deadline, int* status,
                       const LoadOptions& options = {}, std::string* sent_type = nullptr);

  // Evaluates a JavaScript expression in the page and returns its value
  // (by value, as JSON; undefined becomes null). A thrown exception fails
  // with "javascript-fehler: <its description>". With await_promise, a
  // promise is waited for and its value (or its rejection) taken instead.
  base::Error Evaluate(const std::string& expression, base::Deadline deadline, Json* value,
                       bool await_promise = false);
  // The same, for a value that must be a text or an integer.
  base::Error EvaluateString(const std::string& expression, base::Deadline deadline,
                             std::string* value);
  base::Error EvaluateInt(const std::string& expression, base::Deadline deadline, int64_t* value);

  // Closes the tab and disposes its own context, each bounded by a few
  // seconds of its own (the caller's deadline may have run out already).
  // A context whose disposal ran out of time is noted with the client and
  // tried again by the next Close of any tab; one that fails again marks the
  // browser for a restart (Client::NeedsRestart).
  void Close();

  const std::string& SessionId() const { return session_id_; }
  const std::string& TargetId() const { return target_id_; }

 private:
  // Attaches a flat session to target_id_ and enables the page domains.
  base::Error AttachSession(base::Deadline deadline);
  Tab() = default;
  std::shared_ptr<Client> client_;
  std::string context_id_;  // empty for an attached tab: not ours to dispose
  std::string target_id_;
  std::string session_id_;
  bool closed_ = false;
};

// The bound of each step of Close (5 seconds unless changed).
void SetCloseBoundForTesting(std::chrono::milliseconds d);

// Runs f in every Close of a tab with a context, just before the disposals
// are sent (a test stops the browser there to make them run out of time).
// Set it only while no tab is being closed; an empty f removes it.
void SetBeforeDisposeForTesting(std::function<void()> f);

}  // namespace velmora::crawler::cdp
