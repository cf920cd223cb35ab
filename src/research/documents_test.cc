// The user's documents without a browser: what is found in a folder, how a
// file's type is told, the text and title of Markdown and text files, and
// how a document is named in the source list.
#include "research/documents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "research/report.h"

namespace velmora::research {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

TEST(DocTypeTest, ByContentAndName) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* name;
    std::string head;
    std::optional<DocType> want;
    const char* other;
  } cases[] = {
      {"studie.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", DocType::kPdf, ""},
      {"ohne-endung", "%PDF-1.4\n", DocType::kPdf, ""},            // the signature wins
      {"bericht.txt", "%PDF-1.4\n", DocType::kPdf, ""},
      {"vorspann.pdf", "\xef\xbb\xbf\r\n %PDF-1.5\n", DocType::kPdf, ""},
      // A note that quotes the signature is no PDF: the reader takes only a
      // file that begins with it.
      {"pdf-archiv.md", "# PDF/A im Archiv\n\nJede Datei beginnt mit der Kennung %PDF-1.7, der Kopfzeile.\n",
       DocType::kMarkdown, ""},
      {"protokoll.txt", "Sitzung vom 3. M\xc3\xa4rz\n\nDie Scans beginnen nicht mit %PDF- und sind kaputt.\n",
       DocType::kText, ""},
      {"LIESMICH", "Kopf jeder Datei: %PDF-1.4\n", DocType::kText, ""},
      {"kaputt.pdf", "<html>kein pdf</html>", std::nullopt, "keine pdf (ohne pdf-signatur)"},
      {"seite.html", "<!DOCTYPE html><title>x</title>", DocType::kHtml, ""},
      {"seite.HTM", "<p>x</p>", DocType::kHtml, ""},
      {"gespeichert", "\xef\xbb\xbf  <html lang=de>", DocType::kHtml, ""},
      {"index.php", "<!doctype html><p>x", DocType::kHtml, ""},
      {"notiz.md", "# Notiz\n", DocType::kMarkdown, ""},
      {"notiz.markdown", "text", DocType::kMarkdown, ""},
      {"brief.txt", "Sehr geehrte Damen und Herren,\n", DocType::kText, ""},
      {"LIESMICH", "Hinweise zur Anlage\n", DocType::kText, ""},
      {"alt.txt", "Gr\xf6\xdf" "e", DocType::kText, ""},          // Latin-1 is text too
      {"bild.png", png, std::nullopt, "bild (png)"},
      {"foto.txt", "\xff\xd8\xff\xe0", std::nullopt, "bild (jpeg)"},
      {"bericht.docx", "PK\x03\x04", std::nullopt, "zip-archiv (auch docx, xlsx, odt)"},
      {"daten.bin", std::string("ab\0cd", 5), std::nullopt, "binärdatei"},
      {"tabelle.csv", "a;b;c\n1;2;3\n", std::nullopt, "textdatei (.csv)"},
  };
  for (const Case& c : cases) {
    std::string other;
    EXPECT_EQ(DetectDocType(c.name, c.head, &other), c.want) << c.name;
    EXPECT_EQ(other, c.other) << c.name;
  }
}

class DiscoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-docs-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// Hidden entries stay out, a link counts only when it points inside a given
// folder, a file reached twice counts once, links in a circle end, and
// other types are named with what they are.
TEST_F(DiscoverTest, FolderWithLinksHiddenAndOtherFiles) {
  const std::string a = dir_ + "/akten";
  Write(a + "/b/zweiter.md", "# Zwei");
  Write(a + "/a.txt", "eins");
  Write(a + "/.versteckt.txt", "nein");
  Write(a + "/.git/config", "nein");
  Write(a + "/bild.png", std::string("\x89PNG\r\n\x1a\n", 8));
  Write(a + "/.intern/ziel.txt", "über den link");
  Write(dir_ + "/draussen.txt", "geheim");
  fs::create_symlink(dir_ + "/draussen.txt", a + "/raus.txt");
  fs::create_symlink(a + "/.intern/ziel.txt", a + "/rein.txt");
  fs::create_symlink(a + "/a.txt", a + "/doppelt.txt");
  fs::create_symlink(a, a + "/b/schleife");
  fs::create_symlink(dir_ + "/fehlt", a + "/tot.txt");

  DiscoveryT found = DiscoverDocuments({a});
  std::vector<std::string> paths;
  for (const auto& d : found.documents) paths.push_back(d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{a + "/a.txt", a + "/b/zweiter.md", a + "/rein.txt"}));
  EXPECT_EQ(found.documents[1].type, DocType::kMarkdown);
  EXPECT_EQ(found.documents[0].size, 4u);
  EXPECT_GT(found.documents[0].mtimeNs, 0);
  EXPECT_EQ(found.hidden, 3);
  EXPECT_EQ(found.skipped, (std::vector<std::pair<std::string, std::string>>{
                               {a + "/bild.png", "bild (png)"},
                               {a + "/raus.txt", "verknüpfung aus den angegebenen ordnern hinaus"},
                               {a + "/tot.txt", "verknüpfung ins leere"}}));
  EXPECT_TRUE(found.errors.empty());

  // Given with the outside folder too, the link out is followed; a file
  // given itself is taken even when hidden, and a missing path is an error.
  found = DiscoverDocuments({a, dir_ + "/draussen.txt", a + "/.versteckt.txt", dir_ + "/nicht-da"});
  paths.clear();
  for (const auto& d : found.documents) paths.push_back(d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{a + "/a.txt", a + "/b/zweiter.md", a + "/raus.txt", a + "/rein.txt",
                                             a + "/.versteckt.txt"}));
  ASSERT_EQ(found.errors.size(), 1u);
  EXPECT_EQ(found.errors[0].first, dir_ + "/nicht-da");
}

// A task kept among its documents: neither it nor the report, page and
// record of its research are documents, also when the folder is reached
// through a link; the report's PDF, not yet written, does no harm.
TEST_F(DiscoverTest, TheResearchsOwnFilesAreNoDocuments) {
  const std::string p = dir_ + "/projekt";
  Write(p + "/auftrag.txt", "Wie gut laufen Wärmepumpen im Altbau?");
  Write(p + "/auftrag.md", "# Bericht\n\nWärmepumpen laufen gut [1].");
  Write(p + "/auftrag.html", "<!doctype html><title>Bericht</title>");
  Write(p + "/auftrag.velmora/pages/0001.md", "# Eine geladene Seite");
  Write(p + "/studie.md", "# Studie");
  fs::create_symlink(p, dir_ + "/ablage");
  const std::vector<std::string> own = {p + "/auftrag.txt", p + "/auftrag.md", p + "/auftrag.html",
                                        p + "/auftrag.pdf", p + "/auftrag.velmora"};
  DiscoveryT found = DiscoverDocuments({dir_ + "/ablage"}, own);
  ASSERT_EQ(found.documents.size(), 1u);
  EXPECT_EQ(found.documents[0].path, dir_ + "/ablage/studie.md");
  EXPECT_EQ(found.skipped.size(), 4u);
  for (const auto& [path, what] : found.skipped) EXPECT_EQ(what, "auftrag oder ausgabe dieser recherche") << path;
  EXPECT_TRUE(found.errors.empty());
}

// Over 32 MiB a file is too large; beyond 500 documents the rest is named.
TEST_F(DiscoverTest, Bounds) {
  const std::string a = dir_ + "/viele";
  fs::create_directories(a);
  for (int i = 0; i < 502; ++i) Write(a + "/n" + std::to_string(1000 + i) + ".txt", "kurz");
  {
    std::ofstream big(dir_ + "/gross.pdf", std::ios::binary);
    big << "%PDF-1.7\n";
  }
  fs::resize_file(dir_ + "/gross.pdf", kMaxDocumentBytes + 1);  // sparse
  {
    std::ofstream exact(dir_ + "/genau.pdf", std::ios::binary);
    exact << "%PDF-1.7\n";
  }
  fs::resize_file(dir_ + "/genau.pdf", kMaxDocumentBytes);

  DiscoveryT found = DiscoverDocuments({dir_ + "/gross.pdf", dir_ + "/genau.pdf", a});
  ASSERT_EQ(found.tooLarge.size(), 1u);
  EXPECT_EQ(found.tooLarge[0], std::make_pair(dir_ + "/gross.pdf", kMaxDocumentBytes + 1));
  EXPECT_EQ(found.documents.size(), kMaxDocuments);
  EXPECT_EQ(found.documents[0].path, dir_ + "/genau.pdf");
  EXPECT_EQ(found.overCount, (std::vector<std::string>{a + "/n1499.txt", a + "/n1500.txt", a + "/n1501.txt"}));
}

TEST(TextDocumentTest, TitlesAndText) {
  struct Case {
    DocType type;
    std::string bytes;
    std::string title;
    std::string text;
  } cases[] = {
      {DocType::kMarkdown, "Vorwort\n\n# Wärmepumpe im Altbau #\n\nText", "Wärmepumpe im Altbau", ""},
      {DocType::kMarkdown, "---\ntitle: \"Notiz vom März\"\ndate: 2026-03-12\n---\n# Kopf\n", "Notiz vom März", ""},
      {DocType::kMarkdown, "\xef\xbb\xbf## Zweite Ebene\r\nText\r\n", "Zweite Ebene", "## Zweite Ebene\nText\n"},
      {DocType::kText, "\n\n  Protokoll der Begehung  \nText", "Protokoll der Begehung", ""},
      {DocType::kText, std::string(200, 'x') + "\n", "datei.txt", ""},
      {DocType::kText, "Gr\xf6\xdf" "e Fl\xe4" "che", "Größe Fläche", "Größe Fläche"},
  };
  for (const Case& c : cases) {
    PageResult p = TextDocument("/home/ute/akten/datei.txt", c.type, c.bytes);
    EXPECT_EQ(p.Title, c.title) << c.bytes;
    EXPECT_EQ(p.URL, "file:///home/ute/akten/datei.txt");
    if (!c.text.empty()) EXPECT_EQ(p.Markdown, c.text);
  }
}

TEST(DocumentURLTest, RoundTripAndSourceList) {
  for (const std::string path : {"/home/ute/akten/notiz.md", "/tmp/Sitzung (März) #2 100%.html", "/a b/c[1].pdf"}) {
    const std::string url = DocumentURL(path);
    EXPECT_EQ(url.rfind("file:///", 0), 0u);
    EXPECT_EQ(url.find_first_of(" ()[]#", 7), std::string::npos) << url;  // a plain Markdown link target
    EXPECT_EQ(DocumentPath(url), path);
  }
  EXPECT_EQ(DocumentPath("https://example.org/a"), std::nullopt);

  ResultWithJEVRatingT doc{{DocumentURL("/home/ute/Sitzung (März).html"), "Sitzung [Bau]", "x"}, 0.8};
  ResultWithJEVRatingT page{{"https://example.org/a", "Seite", "y"}, 0.7};
  EXPECT_EQ(sourcesSection({doc, page}),
            "\n\n## Quellen\n\n"
            "1. [Sitzung (Bau)](file:///home/ute/Sitzung%20%28M\xc3\xa4rz%29.html) (Dokument /home/ute/Sitzung "
            "(März).html, Relevanz 0.80)\n"
            "2. [Seite](https://example.org/a) (Relevanz 0.70)");
}

}  // namespace
}  // namespace velmora::research
