// Small helpers of the research engine: the canonical form of a link, the
// deadline of one service call, and the byte-limited cut of a text.
//
// normalizeURL and truncateText are pure and lock nothing; callTimeout reads
// the research status (it takes its mutex), so it must not be called while
// that mutex is held. All three may be called from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::research {

// The canonical form of a link, under which it is visited and queued, or
// nullopt when it is no http/https address with a host.
//
//   - surrounding white space is removed; the scheme is lower-cased
//     ("HTTPS://a.org/x" -> "https://a.org/x");
//   - the fragment is dropped ("https://a.org/x#top" -> "https://a.org/x");
//   - spaces, non-ASCII bytes and " < > ` { } in path and query are
//     percent-encoded with upper-case hex, as a browser does
//     ("https://de.wikipedia.org/wiki/Wärmepumpe" ->
//      "https://de.wikipedia.org/wiki/W%C3%A4rmepumpe");
//   - an empty path becomes "/", an empty query or fragment mark goes, and
//     dot segments are resolved ("https://a.org" -> "https://a.org/");
//   - nothing else changes: the letter case of host and path, a trailing
//     slash, an explicit port and the query stay as written.
// Refused: other schemes (ftp:, mailto:), relative references, an empty host
// ("https:///x", "http:/x", "https://:80/"), control characters, bad ports.
std::optional<std::string> normalizeURL(std::string_view raw);

// The deadline for one service call: the remaining research time, raised to
// 1 second and capped at limit. Examples with limit 90 s: 90 s early in a
// long research; 42 s when 42 s are left; 1 s once the time is up.
std::chrono::nanoseconds callTimeout(std::chrono::nanoseconds limit);

// s cut to at most limit bytes without splitting a UTF-8 character (a
// character that would cross the limit is dropped whole). Nothing is
// appended. A limit below 1 gives "".
std::string truncateText(std::string_view s, long long limit);

}  // namespace velmora::research
