// velmora -models and the model lines of velmora -doctor: the configured
// models held against the service's public model catalogue.
//
// ListModels prints, from the catalogue, the models that can serve each role
// (BIG_MODELS and MEDIUM_MODELS: an answer under a JSON schema; the model-run
// web search: tool calls), cheapest first, each with its prompt and
// completion price in US dollars per million tokens and its context length,
// those in today's lists marked with their setting. A word keeps only the
// models whose identifier or name contains it (any letter case).
//
// CheckModels judges each configured model by a catalogue: known, not past
// its expiration date (a date within 30 days is a warning), and accepting
// what its role needs; a failing one names the setting to change.
//
// Called by the front end's thread.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "openrouter/catalog.h"

namespace velmora::app {

// Prints the listing on out; returns 0, or 1 with one line on err when the
// catalogue cannot be read.
int ListModels(const std::string& word, std::ostream& out, std::ostream& err);

// The listing itself, from a catalogue already read.
std::string ModelListing(const std::vector<openrouter::CatalogModelT>& catalog, const std::string& word,
                         std::chrono::system_clock::time_point now);

struct ModelCheckT {
  enum class State { kOk, kWarn, kFail } state = State::kOk;
  std::string name;  // "BIG_MODELS qwen/qwen3.7-max"
  std::string text;
};

// One line per configured model (big, medium, judge), in that order.
std::vector<ModelCheckT> CheckModels(const std::vector<openrouter::CatalogModelT>& catalog,
                                     std::chrono::system_clock::time_point now);

}  // namespace velmora::app
