// The chat models the research engine uses, the judge model, the engine of
// the model-run web search, and the warning hook of the LLM service client.
//
// BigModels serve the search phrases and the report, MediumModels the link
// extraction and the model-run web search. The identifiers are the service's
// own and are sent exactly as they stand (the "~" of "~moonshotai/kimi-latest"
// belongs to it). Without settings they hold the built-in lists; the user
// may choose others with BIG_MODELS, MEDIUM_MODELS, JUDGE_MODEL and
// WEBSEARCH_ENGINE (settings.h), which ConfigureModels applies once at
// start-up, before any request runs. After that the lists never change:
// requests filter copies of them through the set of models the service has
// rejected (internal.h), and a research drops models its catalogue check
// finds missing into that same set (catalog.h).
//
// OnWarning receives the client's warnings (an unknown model that is skipped
// from now on, a web search whose hits are unverified). Its initial value
// writes "warnung: <msg>" and a line feed to standard error in one write. It
// may be replaced once during start-up, before any request runs (it is a plain
// function pointer, so it holds its initial value before any constructor of
// the process has run); it is called without any lock of this package held.
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace velmora::openrouter {

// Never destroyed, so requests still running while the process exits can
// read them.
extern const std::vector<std::string>& BigModels;
extern const std::vector<std::string>& MediumModels;

// The built-in choices, used where a setting is absent or blank.
const std::vector<std::string>& DefaultBigModels();     // qwen/qwen3.7-max, z-ai/glm-5.3-prime, ~moonshotai/kimi-latest
const std::vector<std::string>& DefaultMediumModels();  // qwen/qwen3.7-flash, z-ai/glm-5.3-flash, moonshotai/kimi-k2.6
inline constexpr const char* kDefaultJudgeModel = "typesafe/jev-1.14";
inline constexpr const char* kDefaultWebSearchEngine = "perplexity";

// The decisions endpoint's judge model (JUDGE_MODEL, default
// "typesafe/jev-1.14").
const std::string& JudgeModel();
// The engine of the model-run web search (WEBSEARCH_ENGINE, default
// "perplexity"); "" when it is off and Brave searches alone.
const std::string& WebSearchEngine();

// Applies the user's choice: every empty field of s keeps the built-in
// choice, WebSearchEngine "off" switches the model-run search off. Called
// once at start-up before any request (and by tests while none runs); not
// safe against concurrent readers.
void ConfigureModels(const settings::ModelSettings& s);

using WarningHook = void (*)(const std::string& msg);
extern WarningHook OnWarning;

}  // namespace velmora::openrouter
