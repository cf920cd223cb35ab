// The support check: a chat model reads one cited source and the report's
// sentences that cite it, and says for each whether the source supports it,
// quoting the passage that does.
//
// SupportAnswerT is the answer record of that request (asked for with
// openrouter::Ask under the schema made from its description).
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "openrouter/describe.h"
#include "openrouter/openrouter.h"

namespace velmora::check {

// The model's verdict on one sentence.
struct SupportVerdictT {
  int64_t Sentence = 0;  // json "sentence": the sentence's number in the prompt, from 1
  std::string Verdict;   // json "verdict": "supported", "partly" or "unsupported"
  std::string Passage;   // json "passage": the supporting text of the source, word for word
};

// The answer of one support request.
struct SupportAnswerT {
  std::vector<SupportVerdictT> Verdicts;  // json "verdicts"
};

openrouter::TypeDesc describeRecord(openrouter::Tag<SupportVerdictT>);
openrouter::TypeDesc describeRecord(openrouter::Tag<SupportAnswerT>);

// The system text of the support request.
extern const char kSupportPrompt[];

// The user text: the source (number, title, address, content cut to
// kSupportSourceBytes on a character boundary) and
// the sentences numbered from 1.
// The most of one source's content a support request carries, as much as the
// report model saw of it: a long page cannot overflow a model's context.
inline constexpr size_t kSupportSourceBytes = 24000;

std::string buildSupportPrompt(int sourceNumber, const std::string& title, const std::string& url,
                               const std::string& content, const std::vector<std::string>& sentences);

// How the support request is sent: openrouter::Ask with SupportAnswerT, or a
// stand-in in tests. Called from several threads at once.
using AskSupportFn = std::function<base::Error(const std::string& system, const std::string& prompt,
                                               const std::vector<std::string>& models,
                                               std::chrono::nanoseconds timeout, SupportAnswerT* out,
                                               openrouter::Usage* usage)>;

// openrouter::Ask<SupportAnswerT>.
AskSupportFn realAskSupport();

}  // namespace velmora::check
