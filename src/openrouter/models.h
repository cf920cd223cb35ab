// The chat models the research engine uses, and the warning hook of the LLM
// service client.
//
// BigModels serve the search phrases and the report, MediumModels the link
// extraction and the model-run web search. The identifiers are the service's
// own and are sent exactly as they stand (the "~" of "~moonshotai/kimi-latest"
// belongs to it). The lists never change; requests filter copies of them
// through the set of models the service has rejected (internal.h).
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

namespace velmora::openrouter {

// Never destroyed, so requests still running while the process exits can
// read them.
extern const std::vector<std::string>& BigModels;
extern const std::vector<std::string>& MediumModels;

using WarningHook = void (*)(const std::string& msg);
extern WarningHook OnWarning;

}  // namespace velmora::openrouter
