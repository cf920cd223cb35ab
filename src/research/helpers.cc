#include "research/helpers.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "research/status.h"

namespace velmora::research {

namespace {

struct CurlUrlFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlStrFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlStr = std::unique_ptr<char, CurlStrFree>;

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Bytes a browser percent-encodes in path and query before sending.
bool needsEscape(unsigned char c) {
  return c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}

}  // namespace

std::optional<std::string> normalizeURL(std::string_view raw) {
  std::string_view s = base::TrimSpace(raw);

  // Scheme: letters first, then letters, digits, "+", "-", ".", up to ":".
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(s[i], i == 0)) return std::nullopt;
    scheme.push_back(static_cast<char>(s[i] | 0x20));
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;

  // The authority must be there and hold a host. libcurl would read
  // "https:///x" and "http:/x" as the host "x", so we check before it parses.
  std::string_view rest = s.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view hostPort = authority.substr(authority.rfind('@') == std::string_view::npos
                                                   ? 0
                                                   : authority.rfind('@') + 1);
  std::string_view host = hostPort;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;

  // Path and query, fragment cut off, with spaces and non-ASCII bytes
  // percent-encoded (upper-case hex, like Chromium), so that a raw link and
  // the address the browser reports for it come out the same.
  std::string_view tail = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);
  tail = tail.substr(0, tail.find('#'));
  std::string text = scheme;
  text += "://";
  text += authority;
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : tail) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (needsEscape(c)) {
      text.push_back('%');
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 15]);
    } else {
      text.push_back(ch);
    }
  }

  std::unique_ptr<CURLU, CurlUrlFree> h(curl_url());
  if (!h) return std::nullopt;
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* hostOut = nullptr;
  if (curl_url_get(h.get(), CURLUPART_HOST, &hostOut, 0) != CURLUE_OK) return std::nullopt;
  CurlStr hostHolder(hostOut);
  if (hostOut == nullptr || hostOut[0] == '\0') return std::nullopt;
  char* urlOut = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &urlOut, 0) != CURLUE_OK) return std::nullopt;
  CurlStr urlHolder(urlOut);
  if (urlOut == nullptr) return std::nullopt;
  return std::string(urlOut);
}

std::chrono::nanoseconds callTimeout(std::chrono::nanoseconds limit) {
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(ResearchStatus().remaining());
  left = std::max<std::chrono::nanoseconds>(left, std::chrono::seconds(1));
  return std::min(left, limit);
}

std::string truncateText(std::string_view s, long long limit) {
  if (limit <= 0) return std::string();
  if (s.size() <= static_cast<unsigned long long>(limit)) return std::string(s);
  size_t cut = static_cast<size_t>(limit);
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut));
}

}  // namespace velmora::research
