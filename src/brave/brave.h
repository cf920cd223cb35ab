// Client of the Brave Search API's web search.
//
// Search() sends one search phrase and returns the hits (address, title,
// description). All requests of the process are spaced: no two start less
// than 1.2 s apart, whichever thread sends them, retries included; the first
// request of the process goes out at once. A request the service refused for
// its request rate (status 429, any code but "QUOTA_LIMITED") is retried, up
// to 3 attempts in all; each attempt has 30 s for the whole exchange.
//
// The key is the setting BRAVE_KEY; the service's address is
// settings::BraveBaseURL() (BRAVE_BASE_URL, default https://api.search.brave.com).
//
// Thread safety: Search() may be called from any number of threads at once.
// Only the spacing step is serialised; the requests themselves overlap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::brave {

// One hit, in the service's order.
struct Result {
  std::string URL;          // as the service sent it, unchanged
  std::string Title;        // HTML character references decoded
  std::string Description;  // HTML character references decoded
};

// A non-200 answer of the service. Returned inside a base::Error (as its typed
// record); find it anywhere in a chain of wrapped errors with
// base::As<brave::Error>(err).
struct Error {
  int64_t Status = 0;   // HTTP status, never 200
  std::string Code;     // the service's error code ("RATE_LIMITED", ...); may be empty
  std::string Message;  // the service's detail, else the whole body trimmed of white space
  // Requests left this month (the last window of X-RateLimit-Remaining,
  // "1, 0"); -1 when the answer did not say.
  int64_t MonthlyRemaining = -1;
  // The month's limit (the last window of X-RateLimit-Limit, "1, 15000");
  // 0 on a plan without a monthly cap, -1 when the answer did not say.
  int64_t MonthlyLimit = -1;

  // "HTTP 429 QUOTA_LIMITED: <message>" with a code, "HTTP 500: <message>" without.
  std::string Text() const;
};

// Searches the web for query (trimmed of white space at both ends first).
// On success *out holds the hits in the service's order (possibly none) and
// the result is the empty error. On failure *out is empty and the error reads:
//   "BRAVE_KEY nicht gesetzt"            no key; nothing is sent (checked first)
//   "leere suchanfrage"                  blank phrase; nothing is sent
//   "request bauen: ..."                 bad base address, unusable key, ...
//   "request senden: ..."                no connection, or the 30 s ran out
//   "body lesen: ..."                    the answer broke off
//   "antwort unmarshal: <cause>; rohausgabe: <whole body>"
//                                        status 200 but not the expected JSON
//   brave::Error text ("HTTP ...")       any status but 200; for a retried
//                                        rate limit, the error of the last attempt
//
// A refused key (422 with code "SUBSCRIPTION_TOKEN_INVALID", as Brave
// answers a bad token, or 401/403) or a used-up monthly quota (429 with code
// "QUOTA_LIMITED", or X-RateLimit-Remaining showing 0 for a month whose
// X-RateLimit-Limit is not 0: a limit of 0 is a plan without a monthly cap)
// ends Brave for the process: that one call returns its Error (see Refusal),
// and every later call returns errSkipped at once, without a request.
//
// The phrase is sent cut to Brave's limits (kMaxQueryChars characters and
// kMaxQueryWords words, at a word boundary); settings::BraveCountry() and
// BraveSearchLang() go along as country and search_lang when set.
base::Error Search(std::string_view query, std::vector<Result>* out);

// Returned by Search once Brave refused the key or the quota is used up.
extern const base::Error errSkipped;

// Why err ends Brave for the process: "key" (422 SUBSCRIPTION_TOKEN_INVALID,
// 401, 403), "quota" (a used-up monthly quota), or "" for any other error.
const char* Refusal(const base::Error& err);

inline constexpr size_t kMaxQueryChars = 400;
inline constexpr size_t kMaxQueryWords = 50;

// q cut to Brave's limits: at most kMaxQueryWords words and kMaxQueryChars
// characters (code points), ending at a word boundary; a first word longer
// than that is cut on a character boundary.
std::string CutQuery(std::string_view q);

}  // namespace velmora::brave
