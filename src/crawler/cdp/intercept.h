// Request interception: what becomes of the requests a tab's Fetch domain
// pauses. The client's reader thread hands every Fetch.requestPaused to
// Client::OnRequestPaused (intercept.cc), which answers it at once:
//   - fonts and media a tab asked to refuse fail as blocked by the client;
//   - a document's response goes on, a PDF in it made readable in the page
//     (PdfDocumentAnswer below);
//   - with Client::LoadThirdPartiesWithin, a script or style sheet of another
//     site than the page's that the page may wait for (HoldsForPage) is
//     loaded for the page through the browser (Network.loadNetworkResource,
//     on a thread of its own) and handed to it whole (Fetch.fulfillRequest);
//     when no answer has come within the bound it fails as timed out, as a
//     blocker would fail it, and the parser goes on. Everything else of
//     that kind goes on at once. A request that left unpaused cannot be
//     failed any more, which is why these are held from the start.
//   - with Client::ServeSession, every paused request of a tab goes to the
//     caller, who answers it itself (a local document served from memory).
// The functions here are pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::crawler::cdp {

using Json = nlohmann::json;

// What becomes of a document's response so that a PDF in it can be read in
// the page; headers is the response's list of {name, value} as
// Fetch.requestPaused gives it.
//   kUnchanged  it goes on as sent: not a PDF, or a response without any
//               Content-Type (or one of text/plain), which the browser looks
//               at itself;
//   kFilePage   a PDF (application/pdf and its older names), a file of a
//               generic type (application/octet-stream and its kin) that
//               may be one, and with downloads_are_files any answer but an
//               HTML page: the browser would download it (the headless
//               shell has no PDF viewer, and a changed type does not change
//               its mind), so the document becomes an empty HTML page
//               (kFilePageBody, with `headers`, which drop a
//               Content-Disposition and a Content-Security-Policy whose
//               sandbox would keep the page from reading its own address)
//               from which the page reads the file itself and checks its
//               first bytes.
struct DocumentAnswer {
  enum Kind { kUnchanged, kFilePage } kind = kUnchanged;
  Json headers;
};
DocumentAnswer PdfDocumentAnswer(const Json& headers, bool downloads_are_files = false);
inline constexpr const char* kFilePageBody = "<!doctype html><meta charset=utf-8><title></title>";

// The bytes in standard Base64 with padding, as Fetch.fulfillRequest takes
// a body.
std::string Base64(std::string_view in);

// Whether a media type (lower case, without parameters) names a PDF
// (application/pdf and its older names).
bool PdfType(std::string_view type);
// Whether a media type (lower case, without parameters) is one of the
// generic types a PDF may be sent under ("" is none of them).
bool GenericFileType(std::string_view type);

// The site of an http(s) address: its host's registrable part by the
// Public Suffix List ("news.bbc.co.uk" is "bbc.co.uk", "cdn.example.com"
// is "example.com", "user.github.io" is itself), an IP address, a one-label
// host or a public suffix itself as it is; lower case, an international
// name in ACE form; "" for anything else.
std::string SiteOf(std::string_view url);

// Whether a paused request of this resource type and initial priority
// (Fetch.requestPaused's resourceType and request.initialPriority) is one
// the parser, or the page's DOMContentLoaded, may wait for: a script (plain
// ones block the parser, deferred ones and modules hold DOMContentLoaded;
// an async one, held too, is told from them by nothing in the request) or
// a style sheet that is not fetched at low priority (print styles are).
bool HoldsForPage(std::string_view resource_type, std::string_view priority);

}  // namespace velmora::crawler::cdp
