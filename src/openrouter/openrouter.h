// The LLM service client: typed chat completions and the page relevance
// judgement, both against the OpenRouter service.
//
//   Ask<T>     asks chat models for an answer record T (answers.h) under a
//              strict JSON schema made from T's description, and reads the
//              model's answer back into T.
//   Relevance  has the judge model rate how useful one page is for a task.
//
// Both return a Usage, also on failure, so every call's cost can be counted.
// Failures that the service itself reported carry an Error record, found with
// base::As<openrouter::Error>(err) anywhere in a chain of wrapped errors.
//
// The service's base address comes from OPENROUTER_BASE_URL (default
// https://openrouter.ai), its key from OPENROUTER_KEY of the settings; both
// are read at every call. All requests of the package go through one shared
// HTTP client that reuses connections across threads.
//
// Thread safety: every function may be called from any number of threads at
// once. Nothing is thrown; every failure is a base::Error value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "openrouter/answers.h"
#include "openrouter/decode.h"
#include "openrouter/describe.h"

namespace velmora::openrouter {

// What one call cost. Empty (and 0) when no answer could be read.
struct Usage {
  std::string Model;  // the model that answered
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  double Cost = 0;  // US dollars; with the user's own provider key the provider's charge included
  // Relevance only: which request rated the page, "decisions" (the decisions
  // endpoint) or "chat" (the chat judge); "" when none answered. JudgeOf
  // reads it.
  std::string Judge;
};

// A failure the service reported: its HTTP status or the code of its error
// object, and its message (or the trimmed answer body).
struct Error {
  int64_t Status = 0;
  std::string Message;
  // What else the service said about the failure, lower-cased: a code given
  // as text and every text of the error's metadata, separated by blanks
  // ("model_not_found provider x"). Empty when it said nothing more.
  std::string Detail;
  // The answer's Retry-After in seconds; -1 when it sent none (or a date).
  int64_t RetryAfterSeconds = -1;

  // "HTTP <Status>: <Message>"
  std::string Text() const;
};

// How Ask treats failures that may pass.
struct AskOptions {
  // After a status 429, 500, 502, 503 or 504 or a connection reset before the
  // answer's head, up to two more tries: after the answer's Retry-After, else
  // after 1 s and then 3 s, and only when the wait plus another try as long
  // as the failed one still ends inside the call's timeout; a Retry-After
  // above 30 s ends the call with its error. Each retry is one OnWarning
  // line. For the requests whose failure costs the most (the phrases, the
  // report, the citation checks, the doctor's medium-model check).
  bool retryTransient = false;
  // An answer cut by the model's output limit (finish_reason "length") is
  // read as far as it goes (an object cut inside its last text is closed)
  // and kept with one OnWarning line, instead of failing.
  bool keepCut = false;
};

// Asks the models for an answer record T and fills *out with it.
//
// system and prompt are the system and user texts; the schema of T is
// appended to the system text and also sent as the schema the service must
// enforce. models are tried as the service decides (one model is sent as
// "model", several as "models" in their order); entries are trimmed, blank
// ones and models the service has rejected as unknown during this process are
// left out, and a request that fails because the service does not know a
// model is repeated without it (with one warning through OnWarning). Nothing
// else is repeated unless opts say so: a status 429 or 5xx, a network failure
// or a broken answer is returned at once. A model that the service cannot
// serve with the enforced schema (no endpoint honours it), or that is retired,
// is skipped like an unknown one; a model whose context the prompt overflows
// is skipped for this call only. timeout bounds the whole call; zero or less
// means 300 s.
//
// On failure *out is an empty T. *usage sums what the requests of this call
// cost whose answers carried usage (also an answer whose content could not
// be read), and is empty when none did.
// Errors, by cause:
//   "OPENROUTER_KEY nicht gesetzt", "kein modell angegeben",
//   "antworttyp %s ist kein struct", "schema: %w",
//   "kein gültiges modell in [a b c]" (the list as given),
//   "request marshal: %w", "request bauen: %w", "request senden: %w",
//   "body lesen: %w" (the deadline included),
//   Error "HTTP %d: %s" (status other than 200, or an error object in the
//   answer or in its first choice; then *usage is filled),
//   "antwort unmarshal: %w; rohausgabe: <whole body>",
//   "antwort ohne choices", "antwort abgeschnitten (token limit)",
//   "leere antwort",
//   "antwort parsen: %w; rohausgabe: <whole answer text>".
template <class T>
base::Error Ask(const std::string& system, const std::string& prompt, const std::vector<std::string>& models,
                std::chrono::nanoseconds timeout, T* out, Usage* usage, const AskOptions& opts = {});

// Rates markdown (a page's content, cut to 28,000 bytes on a character
// boundary) for prompt (the research task, sent whole) with the judge model
// JudgeModel() ("typesafe/jev-1.14" unless JUDGE_MODEL names another, see
// models.h): *relevance is the judge's level 0..4 divided by 4,
// clamped to 0.0..1.0. timeout bounds the call; zero or less means 60 s.
//
// On failure *relevance is 0 and *usage is empty unless the service answered
// with a readable status-200 body. Errors, by cause:
//   "OPENROUTER_KEY nicht gesetzt", "rechercheaufgabe ist leer",
//   "markdown ist leer" (checked in this order, before anything is sent),
//   the transport errors as for Ask, Error "HTTP %d: %s",
//   "antwort unmarshal: %w; rohausgabe: <whole body>",
//   "antwort ohne bewertung", "frage nicht beantwortet (typ \"...\")".
//
// When the decisions endpoint answers that it is not there (405, 410, 501, a
// 404, or a 400 saying the judge model does not exist), the judge moves to
// chat completions for the rest of the process: MediumModels rate the page
// on the same five levels with the same instructions and the same cut, the
// score 0..4 divided by 4; one OnWarning line says so. *usage then is that of
// the chat call, its Model a chat model (JudgeOf tells which judge rated).
// A 404 "No endpoints found ..." (no provider serves the judge just now)
// sends only this page to the chat judge. A 429 is tried once more after its
// Retry-After (else 1 s) when that and another try fit the deadline. A
// status-200 answer that cannot be read keeps its usage.
base::Error Relevance(const std::string& markdown, const std::string& prompt, std::chrono::nanoseconds timeout,
                      double* relevance, Usage* usage);

// Which judge an answer of Relevance came from: "decisions" for the decisions
// endpoint (whatever snapshot of the judge model it names), "chat" for the
// chat judge, "" when no answer was read (usage.Judge).
const char* JudgeOf(const Usage& usage);

// What the service says about the key (GET /api/v1/key).
struct KeyInfo {
  std::string Label;              // the key's label (never the key itself)
  bool HasLimit = false;          // a credit limit is set on the key
  double LimitRemaining = 0;      // US dollars left under that limit
  double Usage = 0;               // US dollars spent with the key
  bool FreeTier = false;
};

// Asks the service about OPENROUTER_KEY. A refused key is an Error with
// status 401 or 403; other failures as for Ask ("request senden: ...",
// Error "HTTP %d: %s", "antwort unmarshal: ..."). timeout zero or less: 10 s.
base::Error CheckKey(std::chrono::nanoseconds timeout, KeyInfo* info);

// ---- Package internals that the template above needs. ----

// Ask up to the answer text: every step but reading the record. t is the
// answer record's description.
// *cut is set when the answer was cut by the output limit and opts.keepCut
// let it through.
base::Error askText(const std::string& system, const std::string& prompt, const std::vector<std::string>& models,
                    std::chrono::nanoseconds timeout, const TypeDesc& t, std::string* content, Usage* usage,
                    const AskOptions& opts, bool* cut);

// The texts that may still hold a cut answer's object: content closed after
// its last complete character ("{\"markdown\":\"abc" gives "...abc\"}").
std::vector<std::string> cutCandidates(const std::string& content);

// The texts in content that may hold the answer object, in the order they
// are tried: the whole content trimmed of white space (when it starts with
// "{"), the object inside the first code fence, then everything from the
// first "{" to the last "}".
std::vector<std::string> jsonCandidates(const std::string& content);

// "antwort parsen: %w; rohausgabe: %s"
base::Error parseFailure(const base::Error& cause, const std::string& content);

// Reads an answer record T from a model's answer text: the first candidate
// (jsonCandidates) that decodes into a fresh T wins; otherwise the error of the
// last candidate tried, or "kein JSON objekt gefunden", wrapped by
// parseFailure. *out is an empty T on failure.
template <class T>
base::Error parseJSON(const std::string& content, T* out) {
  *out = T{};
  base::Error pending = base::Error::New("kein JSON objekt gefunden");
  for (const std::string& candidate : jsonCandidates(content)) {
    T v{};
    base::Error err = decodeJSON(candidate, &v);
    if (!err) {
      *out = std::move(v);
      return {};
    }
    pending = err;
  }
  return parseFailure(pending, content);
}

template <class T>
base::Error Ask(const std::string& system, const std::string& prompt, const std::vector<std::string>& models,
                std::chrono::nanoseconds timeout, T* out, Usage* usage, const AskOptions& opts) {
  *out = T{};
  *usage = Usage{};
  std::string content;
  bool cut = false;
  if (base::Error err = askText(system, prompt, models, timeout, DescOf<T>(), &content, usage, opts, &cut))
    return err;
  base::Error err = parseJSON(content, out);
  if (err && cut) {
    for (const std::string& candidate : cutCandidates(content)) {
      T v{};
      if (!decodeJSON(candidate, &v)) {
        *out = std::move(v);
        return {};
      }
    }
  }
  return err;
}

}  // namespace velmora::openrouter
