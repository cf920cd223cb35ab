/*
 * Pins the canonical link form and the byte-limited cut with tables of input and expected result.
 * A loop runs the function over the rows with the input as trace, and since EXPECT_EQ does not
 * stop the test, one run reports every row that differs. A further test feeds normalizeURL its own
 * output, because a canonical form has to map to itself to serve as a key.
 */
#include "research/helpers.h"

#include <gtest/gtest.h>

namespace velmora::research {
namespace {

TEST(NormalizeURL, Table) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  } cases[] = {
      {"https://example.org/a/b?x=1", "https://example.org/a/b?x=1"},
      {"  https://example.org/a \n", "https://example.org/a"},
      {"HTTPS://Example.ORG/Path/", "https://Example.ORG/Path/"},  // only the scheme changes case
      {"https://example.org/a#frag", "https://example.org/a"},
      {"https://example.org/a?q=1#frag", "https://example.org/a?q=1"},
      {"http://example.org:80/a", "http://example.org:80/a"},  // an explicit port stays
      {"https://example.org", "https://example.org/"},
      {"https://de.wikipedia.org/wiki/Wärmepumpe", "https://de.wikipedia.org/wiki/W%C3%A4rmepumpe"},
      {"https://de.wikipedia.org/wiki/W%C3%A4rmepumpe", "https://de.wikipedia.org/wiki/W%C3%A4rmepumpe"},
      {"https://example.org/a b?q=c d", "https://example.org/a%20b?q=c%20d"},
      {"https://example.org/x?a=\"<>\"", "https://example.org/x?a=%22%3C%3E%22"},
      {"https://user:pw@example.org/x", "https://user:pw@example.org/x"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://127.0.0.1:4711/page", "http://127.0.0.1:4711/page"},
      // Refused.
      {"https:///x", std::nullopt},
      {"http:/x", std::nullopt},
      {"https://:443/x", std::nullopt},
      {"https://user@/x", std::nullopt},
      {"ftp://example.org/file", std::nullopt},
      {"mailto:someone@example.org", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"example.org/path", std::nullopt},
      {"//example.org/path", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://exa mple.org/", std::nullopt},
      {"https://example.org/a\tb", std::nullopt},
      {"https://example.org:99999/", std::nullopt},
      {"https://[::1/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(normalizeURL(c.raw), c.want);
  }
}

// "%" is not among the escaped bytes, so the "%C3%A4" from the first pass is left alone in the
// second and does not become "%25C3%25A4".
TEST(NormalizeURL, IsStable) {
  for (const char* raw : {"https://de.wikipedia.org/wiki/Wärmepumpe", "https://example.org/a b?q=ä#x",
                          "HTTP://example.org"}) {
    auto once = normalizeURL(raw);
    ASSERT_TRUE(once.has_value()) << raw;
    EXPECT_EQ(normalizeURL(*once), once) << raw;
  }
}

// "aä" is the bytes 61 C3 A4. With limit 2 the cut starts at A4, a continuation byte, and steps
// back to C3, which starts a character, so just "a" is left.
TEST(TruncateText, CutsOnCharacterBoundaries) {
  struct Case {
    std::string s;
    long long limit;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"aä", 2, "a"},            // "ä" would cross the limit: dropped whole
      {"aä", 3, "aä"},
      {"€uro", 2, ""},           // a three-byte character at the start
      {"\x80\x80\x80\x80", 2, ""},  // only continuation bytes back to the start
      {"abc", 0, ""},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(truncateText(c.s, c.limit), c.want);
  }
}

}  // namespace
}  // namespace velmora::research
