// The service's public model catalogue (GET /api/v1/models, no key needed):
// which models exist, what they cost, how much context they take, which
// request parameters they accept and when they may be removed.
//
//   std::vector<openrouter::CatalogModelT> models;
//   if (base::Error err = openrouter::FetchCatalog(5s, &models)) ...
//   const CatalogModelT* m = openrouter::FindModel(models, "qwen/qwen3.7-max");
//   if (m && openrouter::AcceptsSchema(*m)) ...
//
// The catalogue's own terms: prices are texts in US dollars per token,
// supported_parameters names the request parameters a model accepts
// ("structured_outputs": a JSON schema given as response_format is
// enforced; "tools": tool calls, which the service's web-search tool needs),
// expiration_date is a date (YYYY-MM-DD) after which the model may be
// removed, or null. A "~author/family-latest" alias is a row of its own.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmora::openrouter {

struct CatalogModelT {
  std::string Id;    // "openai/gpt-4": the identifier requests send
  std::string Name;  // "GPT-4"
  // US dollars per million tokens; unset when the catalogue gives no
  // readable price (or a negative one, its mark for a price that varies).
  std::optional<double> PromptPerMillion;
  std::optional<double> CompletionPerMillion;
  int64_t ContextLength = 0;                     // 0 when unknown
  std::vector<std::string> SupportedParameters;  // as listed
  std::string ExpirationDate;                    // "YYYY-MM-DD" or ""
  std::vector<std::string> Endpoints;            // request paths that serve it; empty when not listed
};

// Reads the whole catalogue: one GET of
// /api/v1/models?output_modalities=text,decisions (the chat models and the
// decisions endpoint's judges) under the service's base address
// (OPENROUTER_BASE_URL), no key sent; should the answer be cut
// into pages (links.next), the pages that follow are read as well, under the
// same deadline. timeout zero or less: 20 s. Rows without an identifier are
// left out. Errors: "request bauen: %w", "request senden: %w" (the deadline
// included), "body lesen: %w", Error "HTTP %d: %s" (status other than 200),
// "modellkatalog unlesbar: %s; rohausgabe: <whole body>" (no JSON object
// with a data list).
base::Error FetchCatalog(std::chrono::nanoseconds timeout, std::vector<CatalogModelT>* out);

// Decodes one answer body of the catalogue into *out (appended); *next is
// links.next, "" on the last page. Exposed for tests.
base::Error ParseCatalog(const std::string& body, std::vector<CatalogModelT>* out, std::string* next);

// The row of id (trimmed, compared exactly), or nullptr.
const CatalogModelT* FindModel(const std::vector<CatalogModelT>& models, const std::string& id);

// What the roles need:
// big and medium lists: an answer under a JSON schema ("structured_outputs"),
// served through chat completions when the row names its endpoints;
bool AcceptsSchema(const CatalogModelT& m);
// the model-run web search: tool calls ("tools");
bool AcceptsTools(const CatalogModelT& m);
// the judge: the decisions endpoint, when the row names its endpoints.
bool ServesDecisions(const CatalogModelT& m);

// Days from today (UTC) to the model's expiration date: negative when it has
// passed, unset when the row gives none (or no readable date).
std::optional<int> DaysLeft(const CatalogModelT& m, std::chrono::system_clock::time_point now);

// Puts models into the set of models every request leaves out, without a
// warning (the caller gives its own). For models the catalogue says are
// gone, so no request is paid to learn it.
void SkipModels(const std::vector<std::string>& models);

// The entries of list that requests may still send (trimmed; blank and
// skipped ones left out), in order.
std::vector<std::string> UsableModels(const std::vector<std::string>& list);

}  // namespace velmora::openrouter
