// The in-page extraction script, through Fetch, on local pages and on saved
// real-world pages.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "crawler/test_pages.h"

namespace velmora::crawler {
namespace {

using testpages::Pages;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Fetches all paths at once (they load in parallel tabs) and returns the
// results by path; a failed fetch fails the test.
std::map<std::string, Result> FetchAll(const std::vector<std::string>& paths) {
  std::vector<Result> results(paths.size());
  std::vector<base::Error> errs(paths.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back([&, i] { errs[i] = Fetch(Pages().Url(paths[i]), &results[i]); });
  }
  for (auto& t : threads) t.join();
  std::map<std::string, Result> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_FALSE(errs[i]) << paths[i] << ": " << errs[i].Text();
    out[paths[i]] = results[i];
  }
  return out;
}

TEST(Extract, ArticleOrWholePage) {
  auto got = FetchAll({"/x/short", "/x/coverage", "/x/article"});

  // An article of 150 characters is too small: the whole cleaned page,
  // under the document's title, without the navigation.
  const Result& shortp = got["/x/short"];
  EXPECT_EQ(shortp.Title, "Short page");
  EXPECT_TRUE(Has(shortp.Markdown, "other words here")) << shortp.Markdown;
  EXPECT_FALSE(Has(shortp.Markdown, "About")) << shortp.Markdown;

  // An article holding half the page's text: the whole page.
  const Result& half = got["/x/coverage"];
  EXPECT_EQ(half.Title, "Two halves");
  EXPECT_TRUE(Has(half.Markdown, "second topic text")) << half.Markdown;
  EXPECT_TRUE(Has(half.Markdown, "# Half one")) << half.Markdown;

  // An article holding most of the text: just the article, under its own
  // title; navigation, widgets and footer gone.
  const Result& art = got["/x/article"];
  EXPECT_EQ(art.Title, "The headline from the metadata");
  EXPECT_TRUE(Has(art.Markdown, "Closing words of the article.")) << art.Markdown;
  EXPECT_FALSE(Has(art.Markdown, "Widget")) << art.Markdown;
  EXPECT_FALSE(Has(art.Markdown, "Footer")) << art.Markdown;
  EXPECT_FALSE(Has(art.Markdown, "Home")) << art.Markdown;
}

TEST(Extract, CleaningAndMarkdownForm) {
  auto got = FetchAll({"/x/banner", "/x/media", "/x/fallback", "/x/linefeeds", "/x/mainjunk", "/x/formwrap"});

  // Banners go in any letter case; the wrapper that holds main stays.
  const Result& banner = got["/x/banner"];
  EXPECT_FALSE(Has(banner.Markdown, "We use cookies")) << banner.Markdown;
  EXPECT_FALSE(Has(banner.Markdown, "Manage your consent")) << banner.Markdown;
  EXPECT_TRUE(Has(banner.Markdown, "Main text stays.")) << banner.Markdown;

  // Content that itself carries a junk mark, or sits in a junk element,
  // stays; the junk beside it goes.
  const Result& policy = got["/x/mainjunk"];
  EXPECT_TRUE(Has(policy.Markdown, "Policy text stays.")) << policy.Markdown;
  EXPECT_TRUE(Has(policy.Markdown, "Page text outside.")) << policy.Markdown;
  EXPECT_FALSE(Has(policy.Markdown, "We use cookies")) << policy.Markdown;
  const Result& wrapped = got["/x/formwrap"];
  EXPECT_TRUE(Has(wrapped.Markdown, "Form-wrapped text stays.")) << wrapped.Markdown;
  EXPECT_FALSE(Has(wrapped.Markdown, "Menu link")) << wrapped.Markdown;
  EXPECT_FALSE(Has(wrapped.Markdown, "A real form.")) << wrapped.Markdown;

  const Result& media = got["/x/media"];
  for (const char* gone : {"![", "a picture", "svg text", "video fallback", "audio fallback",
                           "canvas fallback", ".png", ".webp", "iframe"}) {
    EXPECT_FALSE(Has(media.Markdown, gone)) << gone << " in\n" << media.Markdown;
  }
  EXPECT_TRUE(Has(media.Markdown, "## List")) << media.Markdown;
  EXPECT_TRUE(Has(media.Markdown, "-   first item\n-   second item")) << media.Markdown;
  EXPECT_TRUE(Has(media.Markdown, "```js\nconst x = 1;\nconsole.log(x);\n```")) << media.Markdown;
  EXPECT_TRUE(Has(media.Markdown, "[the other page](" + Pages().Url("/x/rel/other?q=1") + ")"))
      << media.Markdown;

  // The conversion throws; the rendered text of the page is what remains.
  EXPECT_EQ(got["/x/fallback"].Markdown, "Rendered text survives.");

  // At most one empty line in a row, even inside code.
  EXPECT_TRUE(Has(got["/x/linefeeds"].Markdown, "alpha\n\nbeta")) << got["/x/linefeeds"].Markdown;
  EXPECT_FALSE(Has(got["/x/linefeeds"].Markdown, "\n\n\n"));
}

// Saved real pages: the title and a sentence of the article come through,
// the site's navigation does not.
TEST(Extract, RealPages) {
  struct Case {
    std::string name;
    std::string title;
    std::string sentence;
    std::vector<std::string> junk;
  } cases[] = {
      {"ars-1", "Just-released Minecraft exploit makes it easy to crash game servers",
       "makes it easy for just about anyone to crash the server hosting the game", {"Log in / Register", "Subscribe"}},
      {"blogger", "Open Verilog flow for Silego GreenPak4 programmable logic devices",
       "Silego Technology is a fabless semiconductor company", {"Blog Archive", "Subscribe to:"}},
      {"wikipedia", "Mozilla - Wikipedia",
       "community, created in 1998 by members of", {"Navigation menu", "Create account"}},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back("/corpus/" + c.name + "/source.html");
  auto got = FetchAll(paths);
  for (const Case& c : cases) {
    const Result& r = got["/corpus/" + c.name + "/source.html"];
    EXPECT_EQ(r.Title, c.title) << c.name;
    EXPECT_TRUE(Has(r.Markdown, c.sentence)) << c.name << ":\n" << r.Markdown.substr(0, 3000);
    for (const std::string& j : c.junk) EXPECT_FALSE(Has(r.Markdown, j)) << c.name << ": " << j;
    EXPECT_FALSE(Has(r.Markdown, "\n\n\n")) << c.name;
    EXPECT_FALSE(Has(r.Markdown, "![")) << c.name;
    EXPECT_FALSE(Has(r.Markdown, "<img")) << c.name;
  }
}

}  // namespace
}  // namespace velmora::crawler
