// PDF documents with the real Chromium against local files (testing/pdf,
// written by testing/pdf/make.sh, and PDFs made on the spot): how they are
// recognised, what their Markdown holds, the reader's bounds and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "crawler/test_pages.h"

namespace velmora::crawler {
namespace {

using namespace std::chrono_literals;
using testpages::hits;
using testpages::Pages;

std::string Url(const std::string& path) { return Pages().Url(path); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PdfTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetTabTimeoutForTesting(45s);
    EXPECT_EQ(openTabsForTesting(), 0);
  }
};

// A PDF is read whether its type says so, is a generic one, is missing or
// says text (the file's signature tells), and also when it comes as a
// download.
TEST_F(PdfTest, RecognisedByTypeOrSignature) {
  for (const char* query : {"?ct=application/pdf", "?ct=application/octet-stream", "?ct=none", "?ct=text/plain",
                            "?ct=application/pdf&attachment=1", "?ct=binary/octet-stream&attachment=1"}) {
    const std::string url = Url(std::string("/pdf/columns.pdf") + query);
    Result r;
    base::Error err = Fetch(url, &r);
    ASSERT_FALSE(err) << query << ": " << err.Text();
    EXPECT_EQ(r.URL, url) << query;
    EXPECT_EQ(r.Title, "Heat pumps in old buildings: a field study") << query;
    EXPECT_TRUE(Has(r.Markdown, "Paragraph one opens the left column.")) << query << ":\n" << r.Markdown;
  }
}

// The printed two-column document: its text in reading order, hyphenated
// words whole again, headings, its link, and none of the running header and
// footer the browser printed on every page.
TEST_F(PdfTest, TwoColumnDocumentReadsAsWritten) {
  hits().Reset();
  Result r;
  base::Error err = Fetch(Url("/pdf/columns.pdf"), &r);
  ASSERT_FALSE(err) << err.Text();
  const std::string& md = r.Markdown;
  SCOPED_TRACE(md);

  // Column by column, page by page: the paragraphs come in their order, and
  // no paragraph is broken by text from the other column.
  const std::vector<std::string> order = {
      "# Results of the field study",
      "Paragraph one opens the left column. The interdisciplinary investigation examined",
      "Paragraph two follows below it.",
      "Method of measurement",
      "Paragraph three describes the method.",
      "Paragraph four cites [the published data set](https://example.org/heat-pump-study) for every figure.",
      "Paragraph five closes the study.",
      "Paragraph six adds a remark on costs.",
      "Paragraph seven lists open questions.",
      "Paragraph eight ends the document.",
  };
  size_t at = 0;
  for (const std::string& part : order) {
    size_t found = md.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part;
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_TRUE(Has(md, "\n## Method of measurement\n")) << "the bold heading at the body's size";
  // Every long word carries hyphenation points, and the narrow columns
  // break many of them: each is whole, and no line-end hyphen is left.
  for (const char* word : {"interdisciplinary", "characteristically", "unrepresentative", "comprehensively",
                           "thermodynamically", "neighbourhoods", "Refurbishment", "recommendations",
                           "weatherproofing", "administrators", "responsibilities", "accommodation",
                           "questionnaires", "experimentation", "indistinguishable", "representatives",
                           "unanticipated", "irregularities", "Notwithstanding", "satisfactorily",
                           "municipality", "continuation", "infrastructure", "expenditures",
                           "economically", "considerations", "compatibility", "extraordinarily"}) {
    EXPECT_TRUE(Has(md, word)) << word;
  }
  EXPECT_FALSE(Has(md, "- ")) << "a hyphen left at a line's end";
  EXPECT_FALSE(Has(md, "\xe2\x80\x90")) << "a hyphen left at a line's end";
  // The running header (date, title) and footer (address, page of pages).
  EXPECT_FALSE(Has(md, "Heat pumps")) << "running header";
  EXPECT_FALSE(Has(md, "file:")) << "running footer";
  for (const char* number : {"1/", "2/", "3/", "4/"}) EXPECT_FALSE(Has(md, number)) << "page number";
  // The page reads its bytes again, from the HTTP cache or from the server:
  // never more than once more.
  EXPECT_GE(hits().Of("/pdf/columns.pdf"), 1);
  EXPECT_LE(hits().Of("/pdf/columns.pdf"), 2);
}

// A table printed over several pages stays a table: its rows read across,
// in their order, its head once, and none of its numbers taken for a page
// number or running line near a page's edge; the running header and
// footer are still dropped.
TEST_F(PdfTest, TablesStayRows) {
  Result r;
  base::Error err = Fetch(Url("/pdf/table.pdf"), &r);
  ASSERT_FALSE(err) << err.Text();
  bool ok = false;
  const std::string want = testpages::ReadFile(std::string(VELMORA_PDF_DIR) + "/table.txt", &ok);
  ASSERT_TRUE(ok);
  std::string rows;
  std::istringstream in(r.Markdown);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("|")) rows += line + "\n";
  }
  EXPECT_EQ(rows, want) << r.Markdown;
  EXPECT_TRUE(Has(r.Markdown, "# Heat pumps installed per town\n\nThe table lists the heat pumps")) << r.Markdown;
  EXPECT_TRUE(Has(r.Markdown, "|\n\nFigures for 2023 are provisional.")) << r.Markdown;
  EXPECT_EQ(r.Markdown.find("Heat pumps installed"), r.Markdown.rfind("Heat pumps installed")) << "running header";
  EXPECT_FALSE(Has(r.Markdown, "file:")) << "running footer";
}

// Hebrew in two columns, then Arabic so: the right column first, each
// paragraph's words in the order written, Arabic in its letters (not the
// shapes the printer drew).
TEST_F(PdfTest, RightToLeftTextReadsFromTheRight) {
  Result r;
  base::Error err = Fetch(Url("/pdf/rtl.pdf"), &r);
  ASSERT_FALSE(err) << err.Text();
  const std::vector<std::string> order = {
      "# \xd7\xaa\xd7\x95\xd7\xa6\xd7\x90\xd7\x95\xd7\xaa \xd7\x94\xd7\x9e\xd7\x97\xd7\xa7\xd7\xa8",
      "הפסקה הראשונה פותחת את הטור הימני ומתארת את מטרת המחקר בשכונות הוותיקות של העיר.",
      "הפסקה השנייה מסבירה כיצד נאספו הנתונים מן המונים החשמליים ומן השאלונים של הדיירים.",
      "הפסקה השלישית מציגה את התוצאות העיקריות ומשווה בין הבתים הישנים לבתים החדשים.",
      "הפסקה הרביעית דנה בעלויות החימום ובחיסכון שהושג במהלך החורף הקר.",
      "הפסקה החמישית מונה את השאלות הפתוחות ואת הצעות ההמשך של צוות המחקר.",
      "הפסקה השישית חותמת את המסמך ומודה לכל המשתתפים.",
      "الفقرة الأولى تفتح العمود الأيمن وتصف هدف الدراسة في الأحياء القديمة من المدينة.",
      "الفقرة الثانية تشرح كيف جمعت البيانات من العدادات الكهربائية ومن استبيانات السكان.",
      "الفقرة الثالثة تعرض النتائج الرئيسية وتقارن بين البيوت القديمة والبيوت الجديدة.",
      "الفقرة الرابعة تناقش تكاليف التدفئة والتوفير الذي تحقق خلال الشتاء البارد.",
  };
  size_t at = 0;
  for (const std::string& part : order) {
    size_t found = r.Markdown.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << r.Markdown;
    if (found != std::string::npos) at = found + part.size();
  }
}

// Without a title in its metadata, a document is named by its first heading.
TEST_F(PdfTest, TitleFromFirstHeadingWhenMetadataHasNone) {
  Result r;
  base::Error err = Fetch(Url("/pdf/plain.pdf"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Title, "Annual report of the cooperative");
  EXPECT_EQ(r.Markdown,
            "# Annual report of the cooperative\n\n"
            "The cooperative grew by twelve members this year and opened a second workshop.\n\n"
            "Its accounts close with a small surplus, which the assembly carries forward.");
}

TEST_F(PdfTest, Failures) {
  struct Case {
    std::string path;
    const char* want;  // the error, or its beginning when it ends in ": "
  } cases[] = {
      {"/pdf/encrypted.pdf", "pdf verschlüsselt"},
      {"/pdf/scan.pdf", "pdf ohne text"},
      {"/typed?ct=application/pdf", "pdf beschädigt: "},  // a signature and next to nothing else
      {"/typed?ct=application/octet-stream", "kein html: application/octet-stream"},  // no signature
      // An untyped file the browser downloads is read again as a file: no
      // PDF, it fails as the download it was.
      {"/typed?ct=none-binary", "seite laden: net::ERR_ABORTED"},
  };
  for (const Case& c : cases) {
    int checks = lifeChecksForTesting();
    Result r;
    base::Error err = Fetch(Url(c.path), &r);
    ASSERT_TRUE(err) << c.path << ": " << r.Markdown;
    const std::string want = c.want;
    if (want.ends_with(": ")) {
      EXPECT_EQ(err.Text().rfind(want, 0), 0u) << c.path << ": " << err.Text();
      EXPECT_GT(err.Text().size(), want.size()) << c.path << ": the reason is missing";
    } else {
      EXPECT_EQ(err.Text(), want) << c.path;
    }
    EXPECT_EQ(r.Markdown, "") << c.path;
    // The browser is fine; it is asked anyway, as after any failed load.
    EXPECT_EQ(lifeChecksForTesting(), checks + 1) << c.path;
    EXPECT_TRUE(currentBrowserForTesting());
  }
}

// A document of more than 300 pages is read up to the bound and cut there,
// with a note saying so. One of more than 32 MiB is read whole through range
// requests, wherever its catalog and page tree stand; sent without a length
// (so without ranges), its beginning is read, with a note.
TEST_F(PdfTest, LongDocumentsAreCut) {
  struct Case {
    const char* path;
    std::vector<std::string> read;
    std::vector<std::string> unread;
    const char* note;  // empty: none
  } cases[] = {
      {"/pdf-made/long",
       {"Part 1 begins and ends on this page.", "Part 300 begins and ends on this page."},
       {"Part 301 "},
       "*Gekürzt: gelesen wurden die ersten 300 von 305 Seiten.*"},
      {"/pdf-made/huge", {"Large part 1 is still read in full.", "Large part 3 is still read in full."}, {}, ""},
      {"/pdf-made/huge-end", {"Large part 1 is still read in full.", "Large part 3 is still read in full."}, {}, ""},
      {"/pdf-made/huge-objstm", {"Large part 1 is still read in full.", "Large part 3 is still read in full."}, {}, ""},
      // Sent without a length: the middle of a file larger than its kept
      // beginning and end is missing.
      {"/pdf-made/huge-cut",
       {"Large part 1 is still read in full.", "Large part 3 is still read in full."},
       {},
       "*Gekürzt: die Datei ist größer als 32 MiB, gelesen wurden ihr Anfang und ihr Ende (3 Seiten); was dazwischen "
       "steht, fehlt.*"},
      // Its page tree lies beyond the first 32 MiB, but the file is small
      // enough to be kept whole.
      {"/pdf-made/huge-late", {"Large part 1 is still read in full.", "Large part 3 is still read in full."}, {}, ""},
      // The page dictionaries, tree and catalog in a compressed object
      // stream at the end, found through a cross-reference stream; one
      // page's content at the start.
      {"/pdf-made/huge-printed",
       {"Far page 1 is read from its part.", "Far page 2 is read from its part.", "Far page 3 is read from its part."},
       {},
       "*Gekürzt: die Datei ist größer als 32 MiB, gelesen wurden ihr Anfang und ihr Ende (3 Seiten); was dazwischen "
       "steht, fehlt.*"},
      // Its second page lies in the missing middle, its third page and page
      // tree at the end: a page tree is made of the pages found.
      {"/pdf-made/huge-beyond",
       {"Far page 1 is read from its part.", "Far page 3 is read from its part."},
       {"Far page 2 "},
       "*Gekürzt: die Datei ist größer als 32 MiB, gelesen wurden ihr Anfang und ihr Ende (2 Seiten); was dazwischen "
       "steht, fehlt.*"},
  };
  for (const Case& c : cases) {
    Result r;
    base::Error err = Fetch(Url(c.path), &r);
    ASSERT_FALSE(err) << c.path << ": " << err.Text();
    for (const std::string& s : c.read) EXPECT_TRUE(Has(r.Markdown, s)) << c.path << ": " << s;
    for (const std::string& s : c.unread) EXPECT_FALSE(Has(r.Markdown, s)) << c.path << ": " << s;
    const std::string note = c.note;
    if (note.empty()) {
      EXPECT_FALSE(Has(r.Markdown, "Gekürzt")) << c.path << ": " << r.Markdown;
      continue;
    }
    ASSERT_GE(r.Markdown.size(), note.size()) << c.path;
    EXPECT_EQ(r.Markdown.substr(r.Markdown.size() - note.size()), note) << c.path;
  }
}

// A page that takes longer than the time left ends the reading: the pages
// before it come back, with a note, well before the tab's bound, and the
// probe for bold type does not wait for a page's countless drawing
// operations.
TEST_F(PdfTest, SlowPageEndsTheReadingNotTheDocument) {
  SetTabTimeoutForTesting(12s);
  const auto start = std::chrono::steady_clock::now();
  Result r;
  base::Error err = Fetch(Url("/pdf-made/slow-page"), &r);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(Has(r.Markdown, "The first page is read in full.")) << r.Markdown;
  EXPECT_TRUE(Has(r.Markdown, "The second page draws countless paths.")) << r.Markdown;
  if (!Has(r.Markdown, "The third page comes last.")) {
    EXPECT_TRUE(Has(r.Markdown, "*Gekürzt: in der verfügbaren Zeit gelesen wurden 2 von 3 Seiten.*")) << r.Markdown;
  }
  EXPECT_LT(took, 12s);
}

// A download too slow for the tab's bound is cut when the time for reading
// is due, and what arrived is read like a file cut short.
TEST_F(PdfTest, SlowDownloadIsReadAsFarAsItCame) {
  SetTabTimeoutForTesting(10s);
  Result r;
  base::Error err = Fetch(Url("/pdf-made/slow-download"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(Has(r.Markdown, "Slow page 1 has arrived.")) << r.Markdown;
  EXPECT_FALSE(Has(r.Markdown, "Slow page 40 ")) << r.Markdown;
  EXPECT_TRUE(Has(r.Markdown, "*Gekürzt: die Datei kam in der verfügbaren Zeit nicht ganz an, gelesen wurde ihr Anfang ("))
      << r.Markdown;
}

// Pages turned by /Rotate read in the order their lines are shown, and a
// page whose every line runs sideways is read along its lines.
TEST_F(PdfTest, RotatedPagesReadAsShown) {
  Result r;
  base::Error err = Fetch(Url("/pdf-made/rotated"), &r);
  ASSERT_FALSE(err) << err.Text();
  size_t at = 0;
  for (int n = 1; n <= 4; ++n) {
    for (int k = 1; k <= 4; ++k) {
      const std::string line = "Turned page " + std::to_string(n) + " says line " + std::to_string(k) + ".";
      size_t found = r.Markdown.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.Markdown;
      if (found != std::string::npos) at = found + line.size();
    }
  }
}

// A glyph that reaches far off the page (to x = 1.3e10, x = 3.3e8) ends at
// its edge: the pages read as they are.
TEST_F(PdfTest, HostileCoordinatesStayOnThePage) {
  Result r;
  base::Error err = Fetch(Url("/pdf-made/hostile"), &r);
  ASSERT_FALSE(err) << err.Text();
  size_t at = 0;
  for (int n = 1; n <= 4; ++n) {
    for (int k = 1; k <= 6; ++k) {
      const std::string line = "Page " + std::to_string(n) + " holds line " + std::to_string(k) + ".";
      size_t found = r.Markdown.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.Markdown;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  EXPECT_FALSE(Has(r.Markdown, "nicht lesbar")) << r.Markdown;
}

// Plain text that names the PDF signature is text: near its start, and as
// its first bytes, where the PDF reader refuses it.
TEST_F(PdfTest, TextNamingTheSignatureIsText) {
  for (const char* path : {"/text/pdf-mention", "/text/pdf-first"}) {
    Result r;
    base::Error err = Fetch(Url(path), &r);
    ASSERT_FALSE(err) << path << ": " << err.Text();
    EXPECT_TRUE(Has(r.Markdown, "%PDF-1.7")) << path << ": " << r.Markdown;
    EXPECT_TRUE(Has(r.Markdown, std::string(path) == "/text/pdf-first" ? "four bytes above 127" : "89 50 4E 47"))
        << path << ": " << r.Markdown;
  }
}

}  // namespace
}  // namespace velmora::crawler
