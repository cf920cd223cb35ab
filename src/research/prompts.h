// The fixed texts that the research engine sends to models as system
// prompts. Constants; safe from any thread.
#pragma once

namespace velmora::research {

// System text of the search-phrase request (step 1 of a research).
extern const char* const kPhrasePrompt;

// System text of the report request (step 4 of a research).
extern const char* const kReportPrompt;

// System text of the link extraction from a well-rated page.
extern const char* const kLinkPrompt;

}  // namespace velmora::research
