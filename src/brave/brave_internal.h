// Package-internal parts of the Brave Search client, exposed for its own
// .cc files and tests only. Other packages use brave.h.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "brave/brave.h"

namespace velmora::brave {

// Least time between the starts of two requests of the process.
inline constexpr std::chrono::milliseconds kSpacing{1200};
// Time for one attempt: sending, waiting for the answer and reading its body.
inline constexpr std::chrono::seconds kAttemptLimit{30};
// Attempts in all for a request refused for its rate.
inline constexpr int kMaxAttempts = 3;

// The spacing step before every request: waits its turn (one caller at a time
// holds the slot), sleeps until the next allowed start (not at all when it
// has passed), moves that start 1.2 s past now, and gives the slot back. The
// caller then sends its request without holding anything.
void wait();

// One request for query (already trimmed) with apiKey; no spacing, no retry.
// Fills *out on success; *out is empty on failure. Errors as for Search().
base::Error searchOnce(const std::string& apiKey, const std::string& query, std::vector<Result>* out);

// True when e is worth another attempt: status 429 with a code other than
// "QUOTA_LIMITED" and no used-up month (remaining 0 under a monthly limit
// that is not 0; an exhausted quota does not come back by retrying).
bool rateLimited(const Error& e);

// Seams for tests only; call them while no search runs.
// Replaces the spacing and the per-attempt limit (nonpositive: the defaults).
void setTimingForTest(base::Clock::duration spacing, base::Clock::duration attemptLimit);
// Puts the next allowed start back to the zero time, as at process start,
// lets Brave be asked again after a refusal, and from then on notes the time
// each request was let go.
void resetSpacingForTest();
// The times requests were let go since resetSpacingForTest, in order.
std::vector<base::Clock::time_point> startsForTest();

}  // namespace velmora::brave
