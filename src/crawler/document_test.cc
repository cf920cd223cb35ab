// Local documents served to the real Chromium from memory: a hostile HTML
// file reaches nothing, a PDF reads as it does from the web, HTML in its
// declared charset.
#include "crawler/document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "crawler/internal.h"
#include "testing/local_server.h"

namespace velmora::crawler {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadTestFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const char* kArticle =
    "<article><h1>Protokoll der Sitzung</h1>"
    "<p>Der Ausschuss beriet am Dienstag über den Austausch der Ölheizung im Gemeindehaus und verglich drei Angebote "
    "für eine Luft-Wasser-Wärmepumpe mit den Kosten einer neuen Gasheizung über zwanzig Jahre.</p>"
    "<p>Die Mehrheit sprach sich für die Wärmepumpe aus, wenn die Heizkörper im Saal gegen größere Modelle "
    "getauscht werden; die Verwaltung holt dazu bis zum Frühjahr ein weiteres Angebot ein.</p></article>";

class DocumentTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(openTabsForTesting(), 0); }
};

TEST(DeclaredCharsetTest, FindsTheDeclarationOnly) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<meta charset=utf-8><title>x</title>", "utf-8"},
      {"<META CHARSET=\"ISO-8859-1\">", "iso-8859-1"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">", "windows-1252"},
      {"<meta charset = 'koi8-r' >", "koi8-r"},
      {"<title>charset=latin1 im Text</title>", ""},
      {"<meta name=description content=\"über charset\">", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DeclaredCharset(c.html), c.want) << c.html;
  // Only the first 1024 bytes count, as a browser's pre-scan.
  EXPECT_EQ(DeclaredCharset(std::string(1100, ' ') + "<meta charset=utf-8>"), "");
}

// The file tries everything a page can: scripts of its own and from a
// server, a fetch of a local address and of /etc/passwd, an image, a style
// sheet, frames (one of the disk), a redirect by meta refresh, a form. None
// of it runs or loads; its text is read all the same.
TEST_F(DocumentTest, HostileHtmlLoadsAndRunsNothing) {
  std::atomic<int> asked{0};
  velmora::testing::LocalServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++asked;
      res.set_content("<p>vom server</p>", "text/html");
    });
  });
  const std::string local = "http://127.0.0.1:" + std::to_string(server.Port());
  const std::string html =
      "<!doctype html><html><head><meta charset=utf-8><title>Sitzung März</title>"
      "<meta http-equiv=refresh content=\"0;url=" + local + "/weiter\">"
      "<link rel=stylesheet href=\"" + local + "/stil.css\"><script src=\"" + local + "/app.js\"></script>"
      "<script>document.title = 'SKRIPT-LIEF'; fetch('" + local + "/spion?c=' + document.cookie);"
      "fetch('file:///etc/passwd').then(r => r.text()).then(t => { document.body.textContent = t; });"
      "document.write('<p>SKRIPT-LIEF</p>');</script></head><body>"
      "<img src=\"" + local + "/bild.png\"><iframe src=\"file:///etc/passwd\"></iframe>"
      "<iframe src=\"" + local + "/rahmen\"></iframe><form action=\"" + local + "/formular\"><input name=q></form>" +
      kArticle + "<p>Die Unterlagen der Sitzung liegen im Rathaus aus; wer die Angebote im Einzelnen vergleichen "
      "will, findet sie im Netz (<a href=\"" + local + "/link\">weiterlesen</a>), die Heizlastberechnung steht in "
      "<a href=\"anhang.html\">der Anlage</a>, und der Wortlaut des Beschlusses folgt "
      "<a href=\"anhang.html#teil-2\">im [Beschluss]</a> am Ende des Protokolls.</p></body></html>";
  Result r;
  DocumentRequests requests;
  base::Error err = ReadDocument(DocumentKind::kHtml, html, "sitzung.html", &r, &requests);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Title, "Sitzung März");
  EXPECT_TRUE(Has(r.Markdown, "Der Ausschuss beriet am Dienstag")) << r.Markdown;
  EXPECT_FALSE(Has(r.Markdown, "SKRIPT-LIEF")) << r.Markdown;
  EXPECT_FALSE(Has(r.Markdown, "root:")) << r.Markdown;
  EXPECT_FALSE(Has(r.Markdown, "vom server")) << r.Markdown;
  EXPECT_EQ(asked.load(), 0);
  // A link to elsewhere stays a link; the file's own ones lose their target.
  EXPECT_TRUE(Has(r.Markdown, "[weiterlesen](" + local + "/link)")) << r.Markdown;
  EXPECT_TRUE(Has(r.Markdown, "steht in der Anlage, und der Wortlaut des Beschlusses folgt im \\[Beschluss\\] am Ende")) << r.Markdown;
  EXPECT_FALSE(Has(r.Markdown, "dokument.velmora.invalid")) << r.Markdown;
  EXPECT_EQ(requests.served, 1);
  for (const std::string& u : requests.refused) EXPECT_FALSE(Has(u, "file:")) << u;
  EXPECT_TRUE(r.URL.rfind("https://dokument.velmora.invalid/", 0) == 0) << r.URL;
}

// A file in a legacy charset it declares is read in it; one that declares
// none is UTF-8.
TEST_F(DocumentTest, HtmlInItsDeclaredCharsetElseUtf8) {
  std::string latin1 = std::string("<html><head><meta charset=iso-8859-1><title>Heizk\xf6rper</title></head><body>") +
                       kArticle + "<p>Gr\xf6\xdf" "e Fl\xe4" "chen.</p></body></html>";
  Result r;
  ASSERT_FALSE(ReadDocument(DocumentKind::kHtml, latin1, "alt.htm", &r));
  EXPECT_EQ(r.Title, "Heizkörper");
  EXPECT_TRUE(Has(r.Markdown, "Größe Flächen.")) << r.Markdown;

  std::string utf8 = std::string("<html><head><title>Wärme</title></head><body>") + kArticle + "</body></html>";
  ASSERT_FALSE(ReadDocument(DocumentKind::kHtml, utf8, "neu.html", &r));
  EXPECT_EQ(r.Title, "Wärme");
  EXPECT_TRUE(Has(r.Markdown, "Ölheizung")) << r.Markdown;
}

// The two-column PDF read from its bytes as it is from a server; a file that
// is no PDF fails as a damaged one.
TEST_F(DocumentTest, PdfFromItsBytes) {
  const std::string bytes = ReadTestFile(std::string(VELMORA_PDF_DIR) + "/columns.pdf");
  ASSERT_GT(bytes.size(), 1000u);
  Result r;
  DocumentRequests requests;
  base::Error err = ReadDocument(DocumentKind::kPdf, bytes, "zwei spalten.pdf", &r, &requests);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Title, "Heat pumps in old buildings: a field study");
  EXPECT_TRUE(Has(r.Markdown, "Paragraph one opens the left column.")) << r.Markdown;
  EXPECT_TRUE(Has(r.Markdown, "Paragraph eight ends the document.")) << r.Markdown;
  EXPECT_EQ(requests.served, 1);  // the file, once, to the reader
  EXPECT_TRUE(requests.refused.empty());

  err = ReadDocument(DocumentKind::kPdf, "kein pdf, nur text", "falsch.pdf", &r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "pdf beschädigt: keine pdf-signatur");
}

}  // namespace
}  // namespace velmora::crawler
