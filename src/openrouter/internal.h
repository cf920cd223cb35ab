// Package-internal pieces of the LLM service client, shared by the chat
// completion (chat.cc), the relevance judgement (jev.cc), the model-run web
// search and their tests. Not for use outside src/openrouter.
//
// Every OpenRouter request of the package follows the same conventions:
//   1. a POST with a JSON body to a path under the base address, bound to
//      the deadline of the calling operation (postJSON);
//   2. exactly two headers of its own: "Content-Type: application/json" and
//      "Authorization: Bearer <OPENROUTER_KEY>";
//   3. sent with chatClient, the whole body read before anything else;
//   4. only status 200 is success; otherwise an Error with that status and
//      the body's error.message, or the trimmed body (checkAnswer);
//   5. a status-200 body that does not decode fails with
//      "antwort unmarshal: %w; rohausgabe: <whole body>" (checkAnswer);
//   6. a status-200 body with an error object fails with asError of it;
//   7. transport failures read "request marshal: %w", "request bauen: %w",
//      "request senden: %w", "body lesen: %w".
//
// All functions may be called from any thread.
#pragma once

#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "base/http.h"
#include "openrouter/describe.h"
#include "openrouter/models.h"
#include "openrouter/openrouter.h"

namespace velmora::openrouter {

// ---- Requests ----

// The package's one HTTP client, shared by all requests; it has no time limit
// of its own, every request is bounded by its caller's deadline.
base::HttpClient& chatClient();

inline constexpr const char* kChatPath = "/api/v1/chat/completions";
inline constexpr const char* kDecisionsPath = "/api/alpha/decisions";

// The service's base address without trailing slash (OPENROUTER_BASE_URL).
base::Error baseURL(std::string* out);

// Conventions 1 to 3 and 7: encodes body, sends it to path under the base
// address with the two headers, and reads the whole answer into *resp. Any
// HTTP status is returned as a successful exchange.
base::Error postJSON(base::Deadline deadline, const std::string& apiKey, const std::string& path, const Json& body,
                     base::HttpResponse* resp);

// ---- Answers ----

// The service's error object.
struct chatErrT {
  std::string Message;  // json "message"
  Json Code;            // json "code": a number, a text, or null when absent
  Json Metadata;        // json "metadata": anything, or null when absent
};
TypeDesc describeRecord(Tag<chatErrT>);

// An Error record: Status is code with its fraction dropped when that leaves
// a number greater than 0 (capped at the largest 64-bit value), else 502 (so
// also for 0.5); Message is message.
base::Error asError(const chatErrT& e);

// The Detail of an Error record for e: a code given as text and every text
// inside metadata (keys and values), lower-cased, separated by blanks.
std::string errorDetail(const chatErrT& e);

// A failure carrying the Error record {status, message}, text "HTTP %d: %s".
base::Error newError(int64_t status, std::string message, std::string detail = "", int64_t retryAfter = -1);

// Conventions 4 and 5, for an answer whose body was decoded into the
// endpoint's answer record with the result decodeErr; errObj is the record's
// error object (nullptr when absent). Empty for status 200 and a decoded body.
base::Error checkAnswer(const base::HttpResponse& resp, const base::Error& decodeErr, const chatErrT* errObj);

// The answer body of the chat-completions endpoint as Ask reads it.
struct chatMessageT {
  Json Content;  // json "content": a text, a list of content parts, or null
};

// The text of a message's content: a text as it is; of a list of parts the
// "text" of every part that has one (type "text" or none), joined by sep;
// null gives "". Any other JSON type is an error naming path.
base::Error contentText(const Json& content, const std::string& path, const std::string& sep, std::string* out);

// Fills *usage from a status-200 body whose whole record did not decode,
// when its "usage" object still reads: a paid answer keeps its cost even when
// its content is broken. firstModel stands in for a missing "model".
void salvageUsage(const std::string& body, const std::string& firstModel, Usage* usage);
struct chatChoiceT {
  chatMessageT Message;             // json "message"
  std::string FinishReason;         // json "finish_reason"
  std::optional<chatErrT> Error;    // json "error"
};
struct chatUsageT {
  int64_t PromptTokens = 0;      // json "prompt_tokens"
  int64_t CompletionTokens = 0;  // json "completion_tokens"
  double Cost = 0;               // json "cost"
  Json IsBYOK;                   // json "is_byok": true, false, or null when absent
  Json CostDetails;              // json "cost_details": {"upstream_inference_cost": ...}, or null
};

// What a request cost in all, from its usage object's "cost", "is_byok" and
// "cost_details". With the user's own provider key (BYOK) "cost" is only the
// service's fee and cost_details.upstream_inference_cost the provider's
// charge: both count. Without BYOK the upstream figure is the same money as
// "cost" and counts once. When the answer does not say, the larger of the
// two counts (never both, never less than either).
double billedCost(double cost, const Json& isBYOK, const Json& costDetails);
struct chatRespT {
  std::string Model;                 // json "model"
  std::vector<chatChoiceT> Choices;  // json "choices"
  chatUsageT Usage;                  // json "usage"
  std::optional<chatErrT> Error;     // json "error"
};
TypeDesc describeRecord(Tag<chatMessageT>);
TypeDesc describeRecord(Tag<chatChoiceT>);
TypeDesc describeRecord(Tag<chatUsageT>);
TypeDesc describeRecord(Tag<chatRespT>);

// One chat-completions request with the given (already pruned) models and
// the answer record's schema text; *content is the first choice's content,
// untrimmed. *usage is filled once a status-200 body carried usage. With
// keepCut, an answer cut by the output limit is returned with *cut set
// instead of failing.
base::Error askOnce(base::Deadline ctx, const std::string& apiKey, const std::vector<std::string>& models,
                    const std::string& system, const std::string& prompt, const std::string& schema,
                    std::string* content, Usage* usage, bool keepCut = false, bool* cut = nullptr);

// The member every request that carries a schema or a tool sends, so that the
// service routes it only to endpoints that honour them:
// "provider": {"require_parameters": true}.
void requireParameters(Json* body);

// ---- Failures that may pass, and overlong prompts ----

// True for an Error with status 429, 500, 502, 503 or 504 (the 503 saying
// that no provider meets the routing requirements included: it passes), and
// for a connection reset before the answer's head came (after it, the model
// had already written its answer). *retryAfter is the answer's Retry-After in
// seconds, or -1.
bool transient(const base::Error& err, int64_t* retryAfter);

// Whether retry number `retry` (1 or 2) of a failed request is worth sending:
// not when the service's Retry-After is above 30 s (it would come too early),
// and only when the pause (Retry-After, else 1 s, then 3 s) plus `tried`, the
// failed try's own duration, still ends before the deadline. *pause is set
// to the pause.
bool retryPause(int retry, int64_t retryAfter, std::chrono::nanoseconds tried, base::Deadline deadline,
                std::chrono::nanoseconds* pause);

// True for an Error whose status is 400 or 413 and whose message says the
// prompt exceeds the model's context length.
bool contextTooLong(const base::Error& err);

// "[a b c]": the identifiers as given, separated by single blanks (the "%v"
// of "kein gültiges modell in %v").
std::string modelList(const std::vector<std::string>& models);

// ---- Patterns ----
// The package's objects below are never destroyed, so requests still running
// while the process exits do not touch freed memory.

// The object inside a code fence (group 1): (?is)```\s*(?:json)?\s*(\{.*?\})\s*```
extern const re2::RE2& fencedRe;
// From the first "{" to the last "}": (?s)\{.*\}
extern const re2::RE2& bareRe;
// An http or https address in free text: https?://[^\s<>"'\]]+
extern const re2::RE2& urlRe;
// RE2's "." does not match bytes of invalid UTF-8; match against
// validUTF8(text) (decode.h) to read such text as the JSON reader does.

// ---- Unknown models ----

// Models the service reported as unknown; only grows. Guarded by invalidMu,
// which is never held while OnWarning runs.
extern std::mutex invalidMu;
extern std::unordered_map<std::string, bool>& invalidModels;

// The entries of models that may be sent, in order, trimmed; blank ones and
// those in invalidModels left out. Duplicates stay.
std::vector<std::string> usableModels(const std::vector<std::string>& models);

// True when err is (or wraps) an Error with status 400 or 404 whose message
// contains "not a valid model" or "model not found" (any letter case) and
// names at least one entry of models (the list that was sent) as a substring.
// Also true for an Error with status 400, 404 or 410 that says a model
// cannot be served (unavailable): its code or metadata say model_not_found,
// model_not_served, endpoint_not_found, no_endpoints or deprecated, or its
// message says "no endpoints found", "deprecated" or "no longer available".
// Never for a 503 (no provider free just now): that one passes. Of such an answer the entries named
// in its message or metadata are marked; when none is named, the only entry
// sent, or else the first one (the service tried it first).
// Marked entries not yet known are added to invalidModels, each with one
// OnWarning "modell %s kennt OpenRouter nicht, es wird übersprungen" (or, for
// an unavailable one, "modell %s ist bei OpenRouter nicht verfügbar (%s), es
// wird übersprungen" with the service's message).
bool dropInvalid(const base::Error& err, const std::vector<std::string>& models);

// ---- Relevance ----

// The judge's scale: position = score.
extern const std::vector<std::string>& jevLevels;

// Tests only: the decisions endpoint counts as there again.
void resetJudgeForTest();

// s cut to at most limit bytes without splitting a UTF-8 character; nothing
// is appended.
std::string truncate(const std::string& s, int64_t limit);

}  // namespace velmora::openrouter
