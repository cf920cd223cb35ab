// Pure parts of the page fetcher: address checks, reason phrases, the
// presented user agent, the joined in-page script, what becomes of a
// document's response that may be a PDF.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crawler/internal.h"
#include "crawler/script.h"

namespace velmora::crawler {
namespace {

// Every row must come out byte for byte. Blanks and line ends around the address go, the scheme is
// lowered while the host keeps its case, and blanks and non-ASCII bytes after the host are
// percent-encoded: "ä" is the UTF-8 bytes C3 A4 and becomes %C3%A4. Port, fragment and IPv6
// brackets stay as given.
TEST(ParseTarget, AcceptsAndCanonicalises) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://example.com/a?b=1", "http://example.com/a?b=1"},
      {"  https://example.com/x \n", "https://example.com/x"},
      {"HTTPS://Example.com/", "https://Example.com/"},
      {"https://de.wikipedia.org/wiki/Wärmepumpe", "https://de.wikipedia.org/wiki/W%C3%A4rmepumpe"},
      {"http://x.org/a b?q=c d", "http://x.org/a%20b?q=c%20d"},
      {"http://127.0.0.1:8080/p#frag", "http://127.0.0.1:8080/p#frag"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_TRUE(parseTarget(c.in, &got)) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// Covers blank input, a missing or foreign scheme, fewer than two slashes after the scheme, an
// empty host (even with a port), a blank inside the host and a control character in the path.
TEST(ParseTarget, Rejects) {
  for (const char* in : {"", "   ", "example.com", "ftp://example.com/", "https:///x", "http://",
                         "http:/x.com/p", "http:x", "javascript:alert(1)", "http://:80/",
                         "http://a b.com/", "mailto:a@b.c", "http://x.com/\x01"}) {
    std::string got;
    EXPECT_FALSE(parseTarget(in, &got)) << in;
  }
}

TEST(Fetch, InvalidAddressQuotedAsGivenWithoutBrowser) {
  Result r;
  // A title left from an earlier page shows that Fetch clears the result even when it fails, so a
  // caller may reuse one Result.
  r.Title = "stale";
  base::Error err = Fetch(" ftp://x.org/\t", &r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ungültige url: \" ftp://x.org/\\t\"");
  EXPECT_EQ(r.Title, "");
  EXPECT_EQ(Fetch("https:///nohost", &r).Text(), "ungültige url: \"https:///nohost\"");
  EXPECT_FALSE(currentBrowserForTesting());  // the browser was never touched
}

TEST(StatusText, StandardPhrases) {
  EXPECT_EQ(statusText(404), "Not Found");
  EXPECT_EQ(statusText(500), "Internal Server Error");
  EXPECT_EQ(statusText(429), "Too Many Requests");
  // A code without a standard phrase gives the empty string, not a substitute text.
  EXPECT_EQ(statusText(499), "");
}

TEST(UserAgent, FirstHeadlessChromeOnly) {
  EXPECT_EQ(presentedUserAgent("Mozilla/5.0 (X11) HeadlessChrome/156.0.0.0 Safari/537.36"),
            "Mozilla/5.0 (X11) Chrome/156.0.0.0 Safari/537.36");
  EXPECT_EQ(presentedUserAgent("HeadlessChrome/1 HeadlessChrome/2"), "Chrome/1 HeadlessChrome/2");
  EXPECT_EQ(presentedUserAgent("Mozilla/5.0 Chrome/1"), "Mozilla/5.0 Chrome/1");
}

// Each row runs without and with downloads_are_files. The first six types become the file page
// both times, whatever their case or parameters, and HTML and XHTML stay unchanged both times.
// Other types, an empty one and a missing header become the file page only with the flag set.
TEST(PdfDocumentAnswer, ByTypeWithTheHeadersThatWouldStopIt) {
  using cdp::DocumentAnswer;
  struct Case {
    const char* type;  // nullptr: no Content-Type at all
    DocumentAnswer::Kind kind;
    DocumentAnswer::Kind kind_after_download;  // with downloads_are_files
  } cases[] = {
      {"application/pdf", DocumentAnswer::kFilePage, DocumentAnswer::kFilePage},
      {"Application/PDF; qs=0.9", DocumentAnswer::kFilePage, DocumentAnswer::kFilePage},
      {"application/x-pdf", DocumentAnswer::kFilePage, DocumentAnswer::kFilePage},
      {"application/octet-stream", DocumentAnswer::kFilePage, DocumentAnswer::kFilePage},
      {"binary/octet-stream", DocumentAnswer::kFilePage, DocumentAnswer::kFilePage},
      {"application/force-download", DocumentAnswer::kFilePage, DocumentAnswer::kFilePage},
      {"text/html; charset=utf-8", DocumentAnswer::kUnchanged, DocumentAnswer::kUnchanged},
      {"application/xhtml+xml", DocumentAnswer::kUnchanged, DocumentAnswer::kUnchanged},
      {"application/zip", DocumentAnswer::kUnchanged, DocumentAnswer::kFilePage},
      {"text/plain", DocumentAnswer::kUnchanged, DocumentAnswer::kFilePage},
      {"", DocumentAnswer::kUnchanged, DocumentAnswer::kFilePage},  // the browser looks at the bytes
      {nullptr, DocumentAnswer::kUnchanged, DocumentAnswer::kFilePage},
  };
  for (const Case& c : cases) {
    // The lower-case content-disposition has to go just like the capitalised names, so the removal
    // cannot depend on one spelling.
    cdp::Json headers = cdp::Json::array({
        {{"name", "Set-Cookie"}, {"value", "s=1"}},
        {{"name", "content-disposition"}, {"value", "attachment; filename=a.pdf"}},
        {{"name", "Content-Security-Policy"}, {"value", "sandbox"}},
        {{"name", "Content-Length"}, {"value", "1234"}},
    });
    // A null type adds no header, which is a different case from the row whose header has an empty
    // value.
    if (c.type) headers.push_back({{"name", "Content-Type"}, {"value", c.type}});
    for (bool downloads : {false, true}) {
      const std::string label = std::string(c.type ? c.type : "(none)") + (downloads ? " after a download" : "");
      DocumentAnswer a = cdp::PdfDocumentAnswer(headers, downloads);
      const DocumentAnswer::Kind want = downloads ? c.kind_after_download : c.kind;
      // A wrong kind ends the test here, because the header checks below mean nothing for it.
      ASSERT_EQ(a.kind, want) << label;
      if (want == DocumentAnswer::kUnchanged) continue;
      std::map<std::string, std::string> got;
      for (const auto& h : a.headers) got[h["name"].get<std::string>()] = h["value"].get<std::string>();
      EXPECT_EQ(got["Content-Type"], "text/html; charset=utf-8") << label;
      EXPECT_EQ(got["Set-Cookie"], "s=1") << label;
      EXPECT_EQ(got.count("content-disposition"), 0u) << label;
      EXPECT_EQ(got.count("Content-Security-Policy"), 0u) << label;
      // The empty page has a length of its own.
      EXPECT_EQ(got.count("Content-Length"), 0u) << label;
      // The map folds equal names. A second Content-Type would make three headers against two map
      // entries, which the lookups above cannot notice.
      EXPECT_EQ(a.headers.size(), got.size()) << label << ": one header of each name";
    }
  }
}

TEST(Script, JoinedInOrder) {
  const std::string& s = script();
  // rfind with position 0 tries the very start alone, so this is a prefix check.
  ASSERT_EQ(s.rfind("(() => {\n", 0), 0u);
  size_t r = s.find("function Readability(");
  size_t t = s.find("var TurndownService");
  size_t g = s.find("var turndownPluginGfm");
  size_t e = s.find("function extract()");
  // npos is the largest size_t: without these asserts a missing extract() would still pass the
  // last order check, since g < npos holds.
  ASSERT_NE(r, std::string::npos);
  ASSERT_NE(t, std::string::npos);
  ASSERT_NE(g, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  EXPECT_LT(r, t);
  EXPECT_LT(t, g);
  EXPECT_LT(g, e);
  const std::string tail = "\nreturn extract();\n})()";
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  // 9 is the length of the opening "(() => {\n", and each 1 is the character separating two
  // neighbouring parts. The tail brings its own line break, so any further text in the script
  // breaks the sum.
  EXPECT_EQ(s.size(), 9 + readabilityJS().size() + 1 + turndownJS().size() + 1 + gfmJS().size() + 1 +
                          extractJS().size() + tail.size());
}

}  // namespace
}  // namespace velmora::crawler
