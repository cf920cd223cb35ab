// Temporary stand-ins until the client packages publish their headers.
#pragma once
#include <cstdint>
#include <string>
namespace velmora::research {
struct RawUrlsTWithRatingT { std::string RawURL; double Relevance = 0; };
struct PageResult { std::string URL, Title, Markdown; };
struct UsageT { std::string Model; int64_t PromptTokens = 0, CompletionTokens = 0; double Cost = 0; };
}
