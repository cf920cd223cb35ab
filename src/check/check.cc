/*
 * Picks the sentences of a report that carry citation marks and judges each against the sources it
 * cites. Cited sources are folded and indexed first; the support requests, one per cited source,
 * run on threads that are joined before a verdict is formed. Answers are regrouped from source to
 * sentence and merged with the offline findings into one verdict, a German detail text and a
 * passage. The functions at the end only read that result. Source numbers start at 1, so source m
 * lies at index m - 1.
 */
#include "check/check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "check/figures.h"
#include "check/fold.h"
#include "check/quotes.h"
#include "openrouter/models.h"

namespace velmora::check {

namespace {

// How long the sentence and the passage may be in the section.
constexpr size_t kShownSentenceBytes = 220;
constexpr size_t kShownPassageBytes = 320;
// How much of a failed request's error the log line shows.
constexpr size_t kShownErrorBytes = 240;

// One source, prepared for lookups once.
struct Prepared {
  // Points into the caller's vector, so a Prepared must not outlive the call of Check that made
  // it.
  const SourceT* source = nullptr;
  // Stays empty for a source that no sentence cites.
  std::string folded;
  FigureIndex figures;
  std::optional<PassagesT> passages;  // for the closest passage, made when needed

  // Splits the source on the first call and keeps the result. There is no lock: Check calls this
  // only after its worker threads are joined, and the workers read nothing of a Prepared but
  // folded.
  const PassagesT& Passages() {
    if (!passages) passages = passagesOf(source->Markdown);
    return *passages;
  }
};

// The order matters: Check compares the numeric values and takes the smallest as the best answer.
// None is 0 and would win, so it has to be skipped before the comparison.
enum class Support { None, Supported, Partly, Unsupported };

// One source's answer on one sentence.
struct SourceVerdict {
  // None means no answer yet, or a verdict text that parseSupport does not know.
  Support support = Support::None;
  // Filled only when the passage passed both checks in runJob.
  std::string passage;
  bool passageMissing = false;  // the model named a passage the source does not have
  bool passageWeak = false;     // the passage is cut, too short, or not about the sentence
};

// A verified passage must be one piece of the source's text, long enough to
// say something, and about the sentence: "Die" occurs in every German page.
constexpr size_t kMinPassageWords = 5;
// Counted on the claim's side: this many of its content words need a counterpart in the passage.
constexpr size_t kMinSharedWords = 2;

// Looks for both spellings, three dots and the single character U+2026.
bool hasEllipsis(std::string_view s) {
  return s.find("...") != std::string_view::npos || s.find("\u2026") != std::string_view::npos;
}

// The content words of a folded text: words of 4 or more bytes that are not
// common function words, and numbers of 2 or more digits.
std::vector<std::string> contentWords(std::string_view folded) {
  // Words under 4 bytes need no entry, the length test below drops them; "über" does, since ü
  // takes two bytes in UTF-8. The set is built once and then only read, so the workers can share
  // it.
  static const std::set<std::string_view> common = {
      "dass", "sind", "wird", "werden", "wurde", "wurden", "nicht", "eine", "einer", "einem", "einen", "eines",
      "dies", "diese", "dieser", "dieses", "auch", "oder", "aber", "sich", "über", "noch", "nach", "beim", "sein",
      "seine", "ihre", "ihren", "haben", "hatte", "kann", "können", "mehr", "sehr", "laut", "sowie", "denen",
      "deren", "this", "that", "with", "from", "have", "been", "were", "they", "their", "which", "there", "than",
      "also", "into", "will", "would", "about", "these", "those", "when", "what", "such"};
  std::vector<std::string> out;
  size_t i = 0;
  // Splits at single spaces. Two spaces in a row give an empty word, which the length test drops;
  // after the last word i is past the end and the loop stops.
  while (i < folded.size()) {
    size_t j = folded.find(' ', i);
    if (j == std::string_view::npos) j = folded.size();
    std::string_view w = folded.substr(i, j - i);
    i = j + 1;
    // all_of is true for an empty range, hence the test for an empty word first.
    const bool digits = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    // "25" stays and "3" goes; "liegt" stays, "die" is too short and "dass" is too common.
    if (digits ? w.size() < 2 : (w.size() < 4 || common.count(w))) continue;
    // Each word is kept once, so repeating a word in the claim cannot raise the shared count.
    if (std::find(out.begin(), out.end(), w) == out.end()) out.emplace_back(w);
  }
  return out;
}

// The same word, or two forms of it: equal, or sharing their first 5 bytes
// ("wärmepumpe", "wärmepumpen").
bool sameWord(const std::string& a, const std::string& b) {
  // Needed before the prefix test: "euro" or "25" is shorter than 5 bytes and can match only as a
  // whole.
  if (a == b) return true;
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  // "kosten" and "kostet" share "koste", 5 bytes, and count as one word. The length is in bytes,
  // so an umlaut counts twice.
  return n >= 5;
}

// Whether passage can carry claim (see above); the source check is separate.
bool passageCarries(std::string_view passage, std::string_view claim) {
  // These two tests need no folding and come first. A passage with an ellipsis is refused however
  // long it is.
  if (hasEllipsis(passage) || wordCount(passage) < kMinPassageWords) return false;
  std::vector<std::string> want = contentWords(fold(claim)), have = contentWords(fold(passage));
  size_t shared = 0;
  for (const std::string& w : want) {
    // Counts claim words with a match, not pairs, so one passage word may cover two claim words.
    if (std::any_of(have.begin(), have.end(), [&](const std::string& h) { return sameWord(w, h); })) ++shared;
  }
  // A claim with a single content word needs just that one; a claim with none needs 0 and passes
  // on the tests above alone.
  return shared >= std::min(kMinSharedWords, want.size());
}

// One support request: a source and the sentences citing it.
struct Job {
  int source = 0;                     // from 1
  // Their order is also the numbering in the prompt: the model's sentence 1 is sentences[0].
  std::vector<size_t> sentences;      // indexes into the cited sentences
  std::vector<SourceVerdict> answers;  // parallel to sentences
  openrouter::Usage usage;
  // When set, Check ignores answers and treats the source as not having answered.
  base::Error err;
  long long ms = 0;
};

// Compares whole strings, ignoring case and outer blanks, so "unsupported" is not taken for the
// "supported" inside it. Any other text gives None, which Check treats like a missing answer.
Support parseSupport(std::string v) {
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string t(base::TrimSpace(v));
  if (t == "supported") return Support::Supported;
  if (t == "partly" || t == "partially" || t == "partly supported" || t == "partially supported")
    return Support::Partly;
  if (t == "unsupported" || t == "not supported") return Support::Unsupported;
  return Support::None;
}

// Sends one request and checks what comes back. It writes to its own job only and reads the other
// arguments, so several jobs can run at once without a lock.
void runJob(Job& job, const std::vector<SentenceT>& cited, const SourceT& src, const OptionsT& opts,
            const AskSupportFn& ask, const std::vector<std::string>& models, const std::string& folded) {
  std::vector<std::string> claims;
  for (size_t i : job.sentences) claims.push_back(cited[i].claim);
  std::string prompt = buildSupportPrompt(job.source, src.Title, src.URL, src.Markdown, claims);
  SupportAnswerT answer;
  // Sized before the request, so answers runs parallel to sentences even if the request fails or
  // the model leaves sentences out.
  job.answers.assign(job.sentences.size(), SourceVerdict{});
  auto start = std::chrono::steady_clock::now();
  job.err = ask(kSupportPrompt, prompt, models, opts.timeout, &answer, &job.usage);
  job.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (job.err) return;
  for (const SupportVerdictT& v : answer.Verdicts) {
    // The number comes from the model; 0, a negative number or one past the list would index
    // outside answers.
    if (v.Sentence < 1 || static_cast<size_t>(v.Sentence) > job.sentences.size()) continue;
    SourceVerdict& sv = job.answers[static_cast<size_t>(v.Sentence - 1)];
    // An entry whose verdict text was not understood is still None, so a later verdict on that
    // sentence may fill it.
    if (sv.support != Support::None) continue;  // the first verdict on a sentence counts
    sv.support = parseSupport(v.Verdict);
    if (sv.support == Support::Supported || sv.support == Support::Partly) {
      // Two steps of indexing: with sentences {0, 5}, the model's sentence 2 is answers[1] and the
      // claim of cited[5].
      const std::string& claim = cited[job.sentences[static_cast<size_t>(v.Sentence - 1)]].claim;
      // Occurrence is tested first, so at most one of the two flags is set per answer. An
      // "unsupported" verdict skips both tests, as its passage is not used.
      if (!occursIn(v.Passage, folded)) {
        sv.support = Support::Unsupported;
        sv.passageMissing = true;
      } else if (!passageCarries(v.Passage, claim)) {
        sv.support = Support::Unsupported;
        sv.passageWeak = true;
      } else {
        sv.passage = std::string(base::TrimSpace(v.Passage));
      }
    }
  }
}

// Completes "steht in ...". The plural form brings its own negation ("keiner der Quellen"), so the
// figure finding adds "nicht" only for a single source.
std::string sourcesPhrase(const std::vector<int>& valid) {
  if (valid.size() == 1) return base::Format("Quelle [%d]", valid[0]);
  return "keiner der Quellen " + formatMarks(valid);
}

// {"3", "5", "7"} becomes "3, 5 und 7"; one item stands alone and an empty list gives "".
std::string joinWritten(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " und " : ", ";
    out += items[i];
  }
  return out;
}

// Turns line breaks and tabs into spaces first and then drops a space that follows a space, so "a
// \n\tb" becomes "a b". A line break left in would split a list item of the section or the log
// line.
std::string oneLine(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return std::string(base::TrimSpace(out));
}

}  // namespace

// The switch has no default, so compilers can warn when a new verdict has no name here; the last
// return covers values outside the enum.
const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::Supported: return "supported";
    case Verdict::Partly: return "partly";
    case Verdict::Unsupported: return "unsupported";
    case Verdict::FigureMissing: return "figure-missing";
    case Verdict::QuoteMissing: return "quote-missing";
    case Verdict::UnknownSource: return "unknown-source";
    case Verdict::NotChecked: return "not-checked";
  }
  return "not-checked";
}

// The result has one entry per cited sentence, in report order. Failed requests are counted in it
// and do not end the check.
ResultT Check(std::string_view report, const std::vector<SourceT>& sources, const OptionsT& opts) {
  ResultT r;
  std::vector<SentenceT> cited;
  for (SentenceT& s : splitSentences(report)) {
    // Sentences without marks drop out here. Later steps refer to a sentence by its index in
    // cited, which therefore must not change after this loop.
    if (!s.marks.empty()) cited.push_back(std::move(s));
  }
  const int n = static_cast<int>(sources.size());
  // How the report writes its numbers ("3.000" is 3000 in German).
  const Lang reportLang = guessLanguage(fold(report));

  // Only the cited sources are prepared.
  std::vector<Prepared> prep(sources.size());
  // The reverse of the marks: for marks [1], [2], [1, 3] it holds {0, 2}, {1}, {2}.
  std::vector<std::vector<size_t>> citing(sources.size());
  for (size_t i = 0; i < cited.size(); ++i) {
    for (int m : cited[i].marks) {
      // Marks out of range are passed over here and reported as unknown sources further down.
      if (m >= 1 && m <= n) citing[static_cast<size_t>(m - 1)].push_back(i);
    }
  }
  for (size_t k = 0; k < sources.size(); ++k) {
    prep[k].source = &sources[k];
    // An uncited source can stay unprepared because the lookups below go through the marks of a
    // sentence.
    if (citing[k].empty()) continue;
    prep[k].folded = fold(sources[k].Markdown);
    prep[k].figures = FigureIndex(sources[k].Markdown, prep[k].folded);
  }

  // The support requests, all at once.
  std::vector<Job> jobs;
  if (!opts.offline) {
    for (size_t k = 0; k < sources.size(); ++k) {
      if (citing[k].empty()) continue;
      Job j;
      j.source = static_cast<int>(k + 1);
      j.sentences = citing[k];
      jobs.push_back(std::move(j));
    }
    r.supportChecked = true;
    // All workers call the same function object, so an opts.ask set by the caller must bear calls
    // from several threads at once.
    AskSupportFn ask = opts.ask ? opts.ask : realAskSupport();
    const std::vector<std::string>& models = opts.models.empty() ? openrouter::MediumModels : opts.models;
    std::atomic<size_t> next{0};
    auto worker = [&] {
      // The atomic counter hands out each index once, so no two threads write to the same job.
      // jobs must not grow while workers run.
      for (size_t j; (j = next++) < jobs.size();) {
        size_t k = static_cast<size_t>(jobs[j].source - 1);
        runJob(jobs[j], cited, sources[k], opts, ask, models, prep[k].folded);
      }
    };
    {
      // jthread joins in its destructor: the closing brace of this block waits for all jobs, which
      // is why the loop after it may read them without a lock.
      std::vector<std::jthread> threads;
      // 3 jobs get 3 threads, 40 jobs get 16, which then take the remaining ones in turn.
      size_t want = std::min<size_t>(jobs.size(), kMaxParallel);
      for (size_t t = 0; t < want; ++t) {
        try {
          threads.emplace_back(worker);
        } catch (const std::system_error&) {
          // If the system refuses another thread, the ones already running work through all the
          // jobs.
          break;
        }
      }
      // With no thread at all the calling thread does the work; with no jobs this returns at once.
      if (threads.empty()) worker();
    }
    // Runs in source order, so firstError belongs to the failed source with the lowest number, not
    // to the failure that came first in time.
    for (const Job& j : jobs) {
      ++r.requests;
      r.calls.push_back(CallT{j.source, j.usage, j.ms, j.err ? j.err.Text() : ""});
      r.cost += j.usage.Cost;
      if (j.err) {
        ++r.failed;
        // An error page of the service may be a whole HTML document: its
        // start says enough for a log line.
        if (r.firstError.empty()) {
          r.firstError = base::Format("quelle [%d]: ", j.source) +
                         shorten(base::Displayable(oneLine(j.err.Text())), kShownErrorBytes);
        }
      }
    }
  }
  // Each sentence's answers by source.
  std::vector<std::map<int, SourceVerdict>> answers(cited.size());
  for (const Job& j : jobs) {
    if (j.err) continue;
    // x is the position within the job, j.sentences[x] the index in cited. A failed job leaves no
    // entry, which is later read as unanswered.
    for (size_t x = 0; x < j.sentences.size(); ++x) answers[j.sentences[x]][j.source] = j.answers[x];
  }

  for (size_t i = 0; i < cited.size(); ++i) {
    SentenceResultT res;
    res.sentence = cited[i];
    const SentenceT& s = cited[i];
    std::vector<int> valid, unknown;
    // With 3 sources, marks [1, 9] give valid {1} and unknown {9}.
    for (int m : s.marks) (m >= 1 && m <= n ? valid : unknown).push_back(m);
    std::vector<std::string> findings;
    std::string probe;  // what the closest passage is looked up for
    bool unknownSource = !unknown.empty(), quoteMissing = false, figureMissing = false;

    if (unknownSource) {
      std::string which = unknown.size() == 1 ? base::Format("Quelle [%d] gibt es nicht", unknown[0])
                                              : "Die Quellen " + formatMarks(unknown) + " gibt es nicht";
      findings.push_back(which + base::Format(" (die Quellenliste hat %d %s).", n, n == 1 ? "Eintrag" : "Einträge"));
    }
    // With only unknown marks there is no text to search, so quotations and figures are not looked
    // up.
    if (!valid.empty()) {
      for (const std::string& q : extractQuotes(s.claim)) {
        bool found = std::any_of(valid.begin(), valid.end(),
                                 [&](int m) { return occursIn(q, prep[static_cast<size_t>(m - 1)].folded); });
        if (found) continue;
        quoteMissing = true;
        findings.push_back("Das Zitat „" + shorten(oneLine(q), 160) + "“ steht so nicht in " + sourcesPhrase(valid) +
                           ".");
        // The first missing quotation is preferred to the whole claim as search text, since it is
        // narrower.
        if (probe.empty()) probe = q;
      }
      std::vector<std::string> missing;
      for (const FigureT& f : extractFigures(s.claim, reportLang)) {
        // Each figure needs one source that has it; two figures of a sentence may come from
        // different sources.
        bool found = std::any_of(valid.begin(), valid.end(),
                                 [&](int m) { return prep[static_cast<size_t>(m - 1)].figures.contains(f); });
        // A figure written twice in the sentence is named once.
        if (!found && std::find(missing.begin(), missing.end(), f.written) == missing.end())
          missing.push_back(f.written);
      }
      if (!missing.empty()) {
        figureMissing = true;
        findings.push_back((missing.size() == 1 ? "Die Zahl " : "Die Zahlen ") + joinWritten(missing) +
                           (missing.size() == 1 ? " steht" : " stehen") + " in " + sourcesPhrase(valid) +
                           (valid.size() == 1 ? " nicht." : "."));
        if (probe.empty()) probe = s.claim;
      }
    }

    // The model's verdict over the cited sources.
    Verdict support = Verdict::NotChecked;
    if (r.supportChecked && !valid.empty()) {
      const SourceVerdict* best = nullptr;
      int bestSource = 0;
      bool allAnswered = true;
      for (int m : valid) {
        auto it = answers[i].find(m);
        // None has to be left out here, as its value 0 would beat Supported in the comparison
        // below.
        if (it == answers[i].end() || it->second.support == Support::None) {
          allAnswered = false;
          continue;
        }
        const SourceVerdict& v = it->second;
        // Strictly smaller, so of two equal answers the source cited first is kept.
        if (!best || static_cast<int>(v.support) < static_cast<int>(best->support)) {
          best = &v;
          bestSource = m;
        }
      }
      // One supporting source is enough, even if others disagree or did not answer.
      if (best && best->support == Support::Supported) {
        support = Verdict::Supported;
      } else if (best && best->support == Support::Partly) {
        support = Verdict::Partly;
        findings.push_back(base::Format("Quelle [%d] stützt die Aussage nur teilweise.", bestSource));
      } else if (best && allAnswered) {
        // Reached only when each valid source answered. If [1] says unsupported and [2] failed,
        // [2] might still carry the statement and the verdict stays NotChecked.
        support = Verdict::Unsupported;
        bool passageMissing = false, passageWeak = false;
        for (int m : valid) {
          // operator[] adds no entry here, because allAnswered means each of these sources has
          // one.
          passageMissing = passageMissing || answers[i][m].passageMissing;
          passageWeak = passageWeak || answers[i][m].passageWeak;
        }
        findings.push_back(valid.size() == 1 ? base::Format("Quelle [%d] stützt die Aussage nicht.", valid[0])
                                             : "Keine der Quellen " + formatMarks(valid) + " stützt die Aussage.");
        if (passageMissing) findings.push_back("Die vom Prüfmodell genannte Belegstelle steht nicht in der Quelle.");
        if (passageWeak) {
          findings.push_back("Die vom Prüfmodell genannte Belegstelle trägt die Aussage nicht (gekürzt, zu kurz "
                             "oder ohne deren Begriffe).");
        }
        if (probe.empty()) probe = s.claim;
      }
      if (best && (support == Verdict::Supported || support == Verdict::Partly)) {
        // Kept even if a missing figure or quotation decides the verdict below; Section then
        // labels it as the nearest text.
        res.passage = oneLine(best->passage);
        res.passageSource = bestSource;
      }
    }

    res.unknownSource = unknownSource;
    res.quoteMissing = quoteMissing;
    res.figureMissing = figureMissing;
    // Only the most severe finding becomes the verdict; the flags above and the detail text keep
    // the others.
    if (unknownSource) res.verdict = Verdict::UnknownSource;
    else if (quoteMissing) res.verdict = Verdict::QuoteMissing;
    else if (figureMissing) res.verdict = Verdict::FigureMissing;
    else res.verdict = support;

    // For a finding without a confirmed passage: the closest text of the cited sources.
    if (res.passage.empty() && !probe.empty()) {
      // Starting at 0 with a strict comparison means a passage that shares nothing is not shown,
      // and that a tie goes to the source cited first.
      size_t bestShared = 0;
      for (int m : valid) {
        size_t shared = 0;
        std::string p = closestPassage(probe, prep[static_cast<size_t>(m - 1)].Passages(), &shared);
        if (shared > bestShared) {
          bestShared = shared;
          res.passage = oneLine(p);
          res.passageSource = m;
          res.closest = true;
        }
      }
    }
    for (const std::string& f : findings) {
      if (!res.detail.empty()) res.detail += ' ';
      res.detail += f;
    }
    r.sentences.push_back(std::move(res));
  }
  return r;
}

// Each sentence has exactly one verdict, so the separate counts add up to total.
CountsT Count(const ResultT& r) {
  CountsT c;
  for (const SentenceResultT& s : r.sentences) {
    ++c.total;
    switch (s.verdict) {
      case Verdict::Supported: ++c.supported; break;
      case Verdict::Partly: ++c.partly; break;
      case Verdict::Unsupported: ++c.unsupported; break;
      case Verdict::FigureMissing: ++c.figureMissing; break;
      case Verdict::QuoteMissing: ++c.quoteMissing; break;
      case Verdict::UnknownSource: ++c.unknownSource; break;
      case Verdict::NotChecked: ++c.notChecked; break;
    }
  }
  return c;
}

std::string SummaryLine(const ResultT& r) {
  CountsT c = Count(r);
  if (c.total == 0) return "keine belegten Sätze";
  // The supported count is printed even when it is 0; add() below leaves out parts that are 0.
  std::string out = base::Format("%d von %d %s gestützt", c.supported, c.total,
                                 c.total == 1 ? "belegtem Satz" : "belegten Sätzen");
  auto add = [&out](int k, const char* one, const char* many) {
    if (k > 0) out += base::Format(", %d %s", k, k == 1 ? one : many);
  };
  add(c.partly, "teilweise", "teilweise");
  add(c.unsupported, "ohne Beleg in der Quelle", "ohne Beleg in der Quelle");
  add(c.figureMissing, "Zahl nicht in der Quelle", "Zahlen nicht in der Quelle");
  add(c.quoteMissing, "Zitat nicht in der Quelle", "Zitate nicht in der Quelle");
  add(c.unknownSource, "mit unbekannter Quelle", "mit unbekannter Quelle");
  add(c.notChecked, "nicht geprüft", "nicht geprüft");
  return out;
}

std::string Section(const ResultT& r) {
  std::string out = "\n\n## Belegprüfung\n\n" + SummaryLine(r);
  bool first = true;
  for (const SentenceResultT& s : r.sentences) {
    // Unchecked sentences show up only in the summary's count.
    if (s.verdict == Verdict::Supported || s.verdict == Verdict::NotChecked) continue;
    // The list needs a blank line before its first item; later items follow on the next line.
    out += first ? "\n\n" : "\n";
    first = false;
    out += "- „" + shorten(oneLine(s.sentence.claim), kShownSentenceBytes) + "“ " + formatMarks(s.sentence.marks) +
           ": " + s.detail;
    if (!s.passage.empty()) {
      // The model's passage is support only where the verdict says so.
      bool support = !s.closest && s.verdict == Verdict::Partly;
      // The two leading spaces keep this line inside the Markdown list item.
      out += base::Format("\n  %s [%d]: „", support ? "Beleg in Quelle" : "Nächste Stelle in Quelle",
                          s.passageSource) +
             shorten(s.passage, kShownPassageBytes) + "“";
    }
  }
  return out;
}

std::string LogText(const ResultT& r) {
  std::string out = "belegprüfung: " + SummaryLine(r);
  if (!r.supportChecked) return out + " (nur ohne modell geprüft)";
  out += base::Format(" (%d %s, $%.4f", r.requests, r.requests == 1 ? "anfrage" : "anfragen", r.cost);
  // firstError is passed as an argument and not as part of the format, so a percent sign in it is
  // harmless.
  if (r.failed > 0) out += base::Format(", %d fehlgeschlagen: %s", r.failed, r.firstError.c_str());
  return out + ")";
}

}  // namespace velmora::check
