// Local documents read in the shared browser: a PDF or an HTML file of the
// user's, given as its bytes, turned into title and Markdown by the same
// in-page readers as a web page.
//
//   crawler::Result doc;
//   base::Error err = crawler::ReadDocument(crawler::DocumentKind::kPdf, bytes, "studie.pdf", &doc);
//
// The tab never sees the disk. It opens an address of its own
// (https://dokument.velmora.invalid/<n>/<name>), and every request of the
// tab is paused in the browser and answered by us from memory: the document
// request with the bytes, the PDF reader's request for the file with the
// bytes again, and everything else (images, scripts, styles, frames, a
// script's fetch of a local address) refused before it leaves the browser.
// A file:// address is out of reach of a page of another origin anyway. An
// HTML file's own scripts do not run (scripts are off in its tab, and its
// Content-Security-Policy allows none), and it may load nothing: no image,
// no frame, no style sheet from elsewhere, no form target.
//
// Thread safety: ReadDocument may be called from any number of threads at
// once; at most 16 documents are read at the same time, the others wait.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "crawler/crawler.h"

namespace velmora::crawler {

enum class DocumentKind { kPdf, kHtml };

// What the tab of one document asked for, beyond the document itself.
struct DocumentRequests {
  int served = 0;                     // requests answered with the document's bytes
  std::vector<std::string> refused;   // addresses refused, in order
};

// The address a document with this file name is shown under in its tab; n
// tells documents of the same name apart.
std::string DocumentAddress(uint64_t n, const std::string& name);

// The charset an HTML file declares in its first 1024 bytes (a <meta
// charset> or <meta http-equiv="Content-Type" content="...; charset=...">),
// lower case; "" when it declares none. Such a file is decoded by its own
// declaration, any other as UTF-8.
std::string DeclaredCharset(std::string_view html);

// Reads the document. result->URL is the address it was shown under
// (callers put the document's own name in its place), Title its title from
// the file ("" when it has none). Failures (result stays empty):
//   "chrome starten: ..."        the browser could not be started
//   "dokument laden: ..."        the tab could not open or show it
//   "inhalt lesen: ..."          the extraction failed
//   "dokument ohne inhalt"       the extraction found no text
//   and a PDF's own failures as Fetch gives them ("pdf verschlüsselt",
//   "pdf beschädigt: ...", "pdf ohne text", "pdf lesen: ...").
// requests (when given) receives what the tab asked for.
base::Error ReadDocument(DocumentKind kind, const std::string& bytes, const std::string& name, Result* result,
                         DocumentRequests* requests = nullptr);

}  // namespace velmora::crawler
