// The report's page in the real browser: hostile reports open without a
// single request and without running anything, with every source link and
// anchor in place; and the page prints as an A4 PDF with working links.
#include <gtest/gtest.h>

#include <mutex>
#include <cstdio>
#include <vector>

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "present/html.h"
#include "testing/local_server.h"

namespace velmora::crawler {
namespace {

// Serves the page under test at /auftrag.html and notes every request.
class PageServer {
 public:
  PageServer()
      : server_([this](httplib::Server& s) {
          s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard<std::mutex> l(mu_);
            requests_.push_back(req.method + " " + req.path);
          });
          s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> l(mu_);
            if (req.path == "/auftrag.html") {
              res.set_content(page_, "text/html; charset=utf-8");
            } else {
              res.status = 404;
            }
          });
        }) {}

  void Serve(std::string page) {
    std::lock_guard<std::mutex> l(mu_);
    page_ = std::move(page);
    requests_.clear();
  }
  // What was asked for besides the page itself and the browser's own icon.
  std::vector<std::string> Others() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    for (const std::string& r : requests_) {
      if (r != "GET /auftrag.html" && r != "GET /favicon.ico") out.push_back(r);
    }
    return out;
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }

 private:
  std::mutex mu_;
  std::string page_;                   // guarded by mu_
  std::vector<std::string> requests_;  // guarded by mu_
  velmora::testing::LocalServer server_;
};

check::SentenceResultT verdict(std::string text, std::vector<int> marks, check::Verdict v, std::string detail = "") {
  check::SentenceResultT r;
  r.sentence.text = text;
  r.sentence.claim = std::move(text);
  r.sentence.marks = std::move(marks);
  r.verdict = v;
  r.detail = std::move(detail);
  return r;
}

present::DocumentT document(std::string markdown) {
  present::DocumentT d;
  d.task = "Wärmepumpe im Altbau <script>window.__pwned=9</script>?";
  d.costUSD = 0.12;
  d.elapsed = "3m2s";
  d.ratedPages = 12;
  d.writerModel = "anthropic/claude-sonnet-4";
  d.markdown = std::move(markdown);
  for (int i = 1; i <= 3; ++i) {
    d.sources.push_back({"Quelle <b>" + std::to_string(i) + "</b>", "https://example.org/q" + std::to_string(i), 0.8});
  }
  return d;
}

// What the page holds once loaded, as the browser sees it.
const char kProbe[] = R"js(JSON.stringify((() => {
  const all = [...document.querySelectorAll('*')];
  const hrefs = [...document.querySelectorAll('[href]')].map(e => e.getAttribute('href'));
  const sources = [...document.querySelectorAll('section.quellen li')];
  return {
    pwned: window.__pwned || 0,
    handlers: all.filter(e => [...e.attributes].some(a => a.name.startsWith('on'))).length,
    active: document.querySelectorAll('script,img,iframe,frame,object,embed,link,video,audio,source,form,input,button,svg,math,base,meta[http-equiv=refresh]').length,
    styles: document.querySelectorAll('style').length,
    badLinks: hrefs.filter(h => !/^(https?:|mailto:|#)/i.test(h)),
    deadAnchors: hrefs.filter(h => h.startsWith('#') && !document.getElementById(h.slice(1))),
    sources: sources.map(li => li.id + ' ' + (li.querySelector('a.adresse') || {}).href),
    citations: document.querySelectorAll('a[href^="#quelle-"]').length,
    shown: getComputedStyle(document.body).display !== 'none' && document.body.innerText.includes('SICHTBAR-MARKER'),
    marks: document.querySelectorAll('.v').length,
  };
})()))js";

class ReportPageInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PageServer(); }
  static void TearDownTestSuite() {
    Close();
    delete server_;
    server_ = nullptr;
  }

  // Opens the page in a fresh tab, with the page's own CSP or without it (to
  // see that the escaping alone holds), and returns the probe's findings.
  nlohmann::json Open(const std::string& page, bool bypassCSP) {
    server_->Serve(page);
    BrowserHandle b;
    base::Error err = browser(&b);
    EXPECT_FALSE(err) << err.Text();
    if (err) return {};
    const base::Deadline deadline = base::After(std::chrono::seconds(60));
    std::unique_ptr<cdp::Tab> tab;
    err = cdp::Tab::Open(b->client, deadline, &tab);
    EXPECT_FALSE(err) << err.Text();
    if (err) return {};
    if (bypassCSP) {
      err = b->client->Call(tab->SessionId(), "Page.setBypassCSP", {{"enabled", true}}, deadline);
      EXPECT_FALSE(err) << err.Text();
    }
    int status = 0;
    err = tab->Navigate(server_->Url("/auftrag.html"), deadline, &status);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(status, 200);
    std::string probe;
    err = tab->EvaluateString(kProbe, deadline, &probe);
    EXPECT_FALSE(err) << err.Text();
    tab->Close();
    return nlohmann::json::parse(probe.empty() ? "{}" : probe);
  }

  static PageServer* server_;
};

PageServer* ReportPageInBrowser::server_ = nullptr;

TEST_F(ReportPageInBrowser, HostileReportsLoadNothingAndRunNothing) {
  const std::string at = server_->Url("");
  struct Case {
    const char* name;
    std::string markdown;
    int marks;  // verdict marks expected in the text
  } cases[] = {
      {"tags and links",
       "# Bericht\n\n"
       "<script>window.__pwned=1</script>\n\n"
       "Bild <img src=\"/img\" onerror=\"window.__pwned=2\"> und "
       "<style>body{display:none} @import url(/import);</style> SICHTBAR-MARKER [1].\n\n"
       "<link rel=stylesheet href=\"/css\"><iframe src=\"/frame\"></iframe><script src=\"/js\"></script>"
       "<meta http-equiv=\"refresh\" content=\"0;url=/refresh\"><base href=\"/base/\">"
       "<svg onload=\"window.__pwned=3\"></svg><form action=\"/form\"><button>x</button></form>"
       "<object data=\"/object\"></object><video poster=\"/poster\" src=\"/video\"></video>\n\n"
       "[eins](javascript:window.__pwned=4) [zwei](data:text/html,<script>parent.__pwned=5</script>) "
       "[drei](JAVA&#83;CRIPT:window.__pwned=6) ![bild](" + at + "/md-img.png) [vier](relativ.html) "
       "Unbekannt [999]. Zwei Quellen [2, 3].\n\n"
       "```html\n<script>window.__pwned=7</script>\n```\n",
       3},
      {"1 MB table", [] {
         std::string s = "| a | b | c |\n| --- | --- | --- |\n";
         while (s.size() < (1u << 20)) s += "| <script>window.__pwned=8</script> | [1] | SICHTBAR-MARKER |\n";
         return s;
       }(),
       0},
      {"10,000 deep", std::string(10000, '>') + " SICHTBAR-MARKER [1]\n\n" + [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "- ";
         return s + "tief [2]\n";
       }(),
       0},
      {"invalid UTF-8", "Gr\xFC\xDF" "e \xC3\x28 SICHTBAR-MARKER \xED\xA0\x80 [3].\n", 0},
  };
  for (const Case& c : cases) {
    present::DocumentT d = document(c.markdown);
    if (c.marks > 0) {
      d.checked = true;
      d.check.sentences = {verdict("SICHTBAR-MARKER [1].", {1}, check::Verdict::Supported),
                           verdict("Unbekannt [999].", {999}, check::Verdict::UnknownSource, "Quelle [999] gibt es nicht."),
                           verdict("Zwei Quellen [2, 3].", {2, 3}, check::Verdict::NotChecked)};
    }
    const std::string page = present::RenderHTML(d);
    // Without the page's CSP the escaping alone must hold; with it, as the
    // page ships, once for the case with every kind of tag.
    for (bool bypass : {true, false}) {
      if (!bypass && c.marks == 0) continue;
      SCOPED_TRACE(std::string(c.name) + (bypass ? ", without the page's CSP" : ""));
      nlohmann::json r = Open(page, bypass);
      EXPECT_EQ(server_->Others(), std::vector<std::string>{});
      EXPECT_EQ(r.value("pwned", -1), 0);
      EXPECT_EQ(r.value("handlers", -1), 0);
      EXPECT_EQ(r.value("active", -1), 0);
      EXPECT_EQ(r.value("styles", -1), 1);
      EXPECT_EQ(r["badLinks"], nlohmann::json::array());
      EXPECT_EQ(r["deadAnchors"], nlohmann::json::array());
      EXPECT_EQ(r["sources"], nlohmann::json({"quelle-1 https://example.org/q1", "quelle-2 https://example.org/q2",
                                              "quelle-3 https://example.org/q3"}));
      EXPECT_GE(r.value("citations", 0), 1);
      EXPECT_TRUE(r.value("shown", false));
      EXPECT_EQ(r.value("marks", -1) >= c.marks, true);
    }
  }
}

TEST_F(ReportPageInBrowser, PrintsAnA4PdfWithWorkingLinks) {
  present::DocumentT d = document("## Eins\n\nText mit Beleg [1] und Link zu [Beispiel](https://example.net/x).\n\n"
                                  "## Zwei\n\n" + std::string(40, 'x') + "\n");
  for (int i = 0; i < 120; ++i) d.markdown += "Absatz " + std::to_string(i) + " mit Text und Beleg [2].\n\n";
  std::string pdf;
  base::Error err = PrintPDF(present::RenderHTML(d), &pdf);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  // Several A4 pages (595 x 842 points), the outside links as URIs and the
  // citations as links inside the document.
  size_t box = pdf.find("/MediaBox [0 0 ");
  ASSERT_NE(box, std::string::npos);
  double w = 0, h = 0;
  ASSERT_EQ(std::sscanf(pdf.c_str() + box, "/MediaBox [0 0 %lf %lf]", &w, &h), 2);
  EXPECT_NEAR(w, 595.3, 1.0);
  EXPECT_NEAR(h, 841.9, 1.0);
  size_t pages = 0;
  for (size_t p = pdf.find("/Type /Page"); p != std::string::npos; p = pdf.find("/Type /Page", p + 1)) {
    if (pdf.compare(p, 12, "/Type /Pages") != 0) ++pages;
  }
  EXPECT_GE(pages, 2u);
  EXPECT_NE(pdf.find("(https://example.net/x)"), std::string::npos);
  EXPECT_NE(pdf.find("(https://example.org/q1)"), std::string::npos);
  EXPECT_NE(pdf.find("/Dest"), std::string::npos);
  EXPECT_EQ(server_->Others(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::crawler
