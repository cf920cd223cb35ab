// The report as one HTML page to read and to pass on: auftrag.html beside
// auftrag.md, and the page the browser prints as auftrag.pdf.
//
//   present::DocumentT doc;            // task, figures, models, report, sources, check
//   std::string page = present::RenderHTML(doc);
//
// The page is self-contained: inline CSS, no script, and nothing in it makes
// the browser request anything when it is opened (no images, fonts, frames
// or styles from elsewhere; a Content-Security-Policy that forbids them
// guards behind the escaping). It reads on a phone and on a wide screen and
// prints on A4.
//
// The report's Markdown came from a model that read untrusted pages, so it is
// rendered with md4c (CommonMark with GitHub tables) by our own renderer:
// raw HTML is shown as text, never passed through; only http, https and
// mailto links stay links (images become their text and a link); every
// citation mark "[n]" links to source n; each cited sentence carries the
// citation check's verdict right behind its marks, with the finding and the
// passage below its paragraph. Nesting deeper than kMaxNesting keeps its text
// but loses its indentation. Invalid UTF-8 shows as U+FFFD.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"

namespace velmora::present {

// Blocks (quotes, lists) and spans nested deeper than this are rendered
// without their own element: the browser would lay them out as a column one
// letter wide.
inline constexpr int kMaxNesting = 16;

struct SourceT {
  std::string title;  // as stored; "" shows the address
  std::string url;    // http(s); file:// only counts for a local document
  double rating = 0;  // the judge's rating, 0..1
  bool local = false; // a document from the user's disk: a file:// address is a link
};

struct DocumentT {
  std::string task;         // the whole task text
  std::time_t written = 0;  // when the report was written (local time on the page)
  double costUSD = 0;       // spent by this run
  double recordCostUSD = -1;  // all runs of its record together (-resume, -report); < 0: not shown
  std::string elapsed;      // research time as shown in the result block ("12m5s")
  int64_t ratedPages = 0;
  std::string skipped;      // "3 übersprungen (...)"; "" for none
  std::string writerModel;  // who wrote the report; "" when unknown
  std::vector<std::string> judgeModels;  // who rated the pages
  std::vector<std::string> checkModels;  // who checked the citations
  std::string markdown;     // the report as the model wrote it, without the source list
  std::vector<SourceT> sources;          // source n is sources[n-1]
  bool checked = false;     // the citation check ran; check holds its result
  check::ResultT check;
};

std::string RenderHTML(const DocumentT& doc);

// The title of the page: the task's first non-blank line, trimmed, at most
// 160 bytes (cut at a character, with "…").
std::string TitleOf(std::string_view task);

// The host of an http(s) address, lower case, without user, port or "www.";
// "" when it has none.
std::string HostOf(std::string_view url);

// Whether a link target may stay a link: http, https or mailto, with no
// white space or control character anywhere. "#..." and relative links do
// not.
bool SafeLink(std::string_view url);

}  // namespace velmora::present
