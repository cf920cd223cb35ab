// The model-run web search: a chat model calls the OpenRouter service's own
// web-search tool once and relays the addresses of the hits.
//
// WebSearch() tells the model (in a fixed system prompt) to act as a relay:
// call the tool "openrouter:web_search" exactly once with the phrase, then
// answer with nothing but the hit addresses. The hits are read from the
// citations the service attaches to the answer (with their titles) and from
// the addresses written in the answer text, cleaned and de-duplicated. When
// the answer carries no sign that a search ran (no citation and no counted
// search in the usage), the addresses may be the model's own invention: they
// are returned all the same, with one warning through OnWarning (models.h).
//
// Thread safety: WebSearch() may be called from any number of threads at
// once. Nothing is thrown; every failure is a base::Error value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "openrouter/openrouter.h"

namespace velmora::openrouter {

// One hit of the model-run search.
struct SearchResult {
  std::string URL;    // cleaned address; never empty
  std::string Title;  // the citation's title, trimmed; empty for an address from the answer text
};

// Searches the web for query (trimmed first) with the service's search engine
// engine ("perplexity", "exa", "firecrawl", ...), asking for maxResults hits.
// models are the chat models to run the tool (MediumModels in the research);
// they are pruned exactly as for Ask (blank and unknown models left out, a
// request rejected for an unknown model repeated without it). timeout bounds
// the whole call, every request included; zero or less means 120 s.
//
// On success *out holds the hits, citations first (in their order), then the
// other addresses of the answer text (in their order); the list is not cut to
// maxResults and may be empty. Addresses are trimmed of white space and of
// trailing ".,;:)" characters; an address seen before is dropped, so a cited
// one keeps its citation's title and place.
//
// *usage sums what every request of the call cost whose status-200 answer
// carried usage (one repeated without a model the service cannot serve
// included); "cost" counts with the provider's charge of a BYOK request
// (billedCost). On failure *out is empty. Errors:
//   "OPENROUTER_KEY nicht gesetzt", "leere suchanfrage",
//   "engine oder trefferzahl fehlt" (engine empty or maxResults < 1),
//   "kein gültiges modell in [a b c]" (the list as given),
//   "request marshal: %w", "request bauen: %w", "request senden: %w",
//   "body lesen: %w" (the deadline included),
//   Error "HTTP %d: %s" (status other than 200, or an error object in the
//   answer or its first choice),
//   "antwort unmarshal: %w; rohausgabe: <whole body>", "antwort ohne choices".
// Nothing is retried but an unknown model: a 429, a 5xx, a network failure or
// a broken answer is returned at once.
base::Error WebSearch(const std::string& query, const std::string& engine, int64_t maxResults,
                      const std::vector<std::string>& models, std::chrono::nanoseconds timeout,
                      std::vector<SearchResult>* out, Usage* usage);

// ---- Package internals (websearch.cc and its tests). ----

// The system prompt that makes the model a relay for the search tool.
extern const char* const kRelayPrompt;

// One request with the given (already pruned) models and the trimmed query,
// bound to ctx. Fills *out and *usage as WebSearch describes; *usage is filled
// once a status-200 body decoded.
base::Error searchOnce(base::Deadline ctx, const std::string& apiKey, const std::vector<std::string>& models,
                       const std::string& query, const std::string& engine, int64_t maxResults,
                       std::vector<SearchResult>* out, Usage* usage);

}  // namespace velmora::openrouter
