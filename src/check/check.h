// The citation check: every sentence of a report that cites a source is
// checked against the text of the sources it cites.
//
//   check::ResultT r = check::Check(markdown, sources, {});
//   report += check::Section(r);   // "\n\n## Belegprüfung\n\n41 von 47 …"
//
// Checks that cost nothing, always run:
//   - unknown source: a mark whose number has no source ("[9]" of 5);
//   - figures: every figure of the sentence (figures.h) occurs in at least
//     one cited source;
//   - quotations (quotes.h) occur in a cited source, compared folded
//     (fold.h).
// The support check (unless offline): one request per cited source with all
// sentences that cite it, to MediumModels, 60 s each, all sources at the same
// time (at most kMaxParallel requests at once). A "supported" or "partly"
// answer counts as "unsupported" when its passage does not occur in the
// source, or cannot carry the sentence: cut with an ellipsis, shorter than 5
// words, or sharing fewer than 2 content words with it (all of them when the
// sentence has fewer).
// A failed request leaves that source's verdicts open; a sentence none of
// whose sources answered stays "not checked".
//
// Source n is sources[n-1]; its Markdown is used as given (the caller cuts it
// as the report model saw it). Check starts and joins its own threads and
// may be called from any thread; the other functions are pure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "check/sentences.h"
#include "check/support.h"
#include "openrouter/openrouter.h"

namespace velmora::check {

inline constexpr int kMaxParallel = 16;

// A sentence's verdict, most severe first where they compete: an unknown
// source, then a missing quotation, a missing figure, then the model's verdict.
enum class Verdict { Supported, Partly, Unsupported, FigureMissing, QuoteMissing, UnknownSource, NotChecked };

// "supported", "partly", "unsupported", "figure-missing", "quote-missing",
// "unknown-source", "not-checked".
const char* VerdictName(Verdict v);

struct SourceT {
  std::string URL;
  std::string Title;
  std::string Markdown;
};

struct SentenceResultT {
  SentenceT sentence;
  Verdict verdict = Verdict::NotChecked;
  std::string detail;      // the findings as German sentences; empty when supported
  std::string passage;     // the supporting passage, or the closest one for a finding; may be empty
  int passageSource = 0;   // the source number of passage, 0 for none
  bool closest = false;    // passage is the closest text found, not a confirmed support
  // Which offline checks found something, whatever the verdict says.
  bool unknownSource = false, quoteMissing = false, figureMissing = false;
};

// One support request: the source asked about, what it cost, how long it
// took, and its error ("" when it succeeded).
struct CallT {
  int source = 0;
  openrouter::Usage usage;
  long long ms = 0;
  std::string error;
};

struct ResultT {
  std::vector<SentenceResultT> sentences;  // the cited sentences, in report order
  bool supportChecked = false;             // the support check ran (not offline)
  int requests = 0;                        // support requests sent
  int failed = 0;                          // of them failed
  std::string firstError;                  // the first failure's text ("quelle [3]: …"), one line, cut short
  std::vector<CallT> calls;                // one per request, failures included
  double cost = 0;                         // sum of the calls' cost
};

struct OptionsT {
  bool offline = false;
  AskSupportFn ask;  // empty: openrouter::Ask
  std::vector<std::string> models;  // empty: openrouter::MediumModels
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
};

ResultT Check(std::string_view report, const std::vector<SourceT>& sources, const OptionsT& opts);

// How many cited sentences got each verdict.
struct CountsT {
  int total = 0, supported = 0, partly = 0, unsupported = 0, figureMissing = 0, quoteMissing = 0,
      unknownSource = 0, notChecked = 0;
};
CountsT Count(const ResultT& r);

// "41 von 47 belegten Sätzen gestützt, 3 teilweise, 2 ohne Beleg in der
// Quelle, 1 Zahl nicht in der Quelle" (only the parts that are not 0 after
// the first); "keine belegten Sätze" when nothing cites a source.
std::string SummaryLine(const ResultT& r);

// "\n\n## Belegprüfung\n\n" with the summary line and, for every sentence
// that is partly supported, unsupported or has a finding, a list item with
// the sentence (shortened), its marks, the finding and the passage.
std::string Section(const ResultT& r);

// The text of the log line: the summary and what the requests cost, e.g.
// "belegprüfung: 3 von 3 belegten Sätzen gestützt (2 anfragen, $0.0030)".
std::string LogText(const ResultT& r);

}  // namespace velmora::check
