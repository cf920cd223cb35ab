// velmora-fetch as a user runs it: pages named as arguments or on standard
// input, one JSON line per input in input order, exit code 1 on any failure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.h"

namespace {


velmora::testing::LocalServer& Pages() {
  static auto* srv = new velmora::testing::LocalServer([](httplib::Server& s) {
    s.Get("/a", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Page A</title><p>Alpha text.</p>", "text/html");
    });
    s.Get("/b", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Page B</title><p>Beta text.</p>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  });
  return *srv;
}

// Runs the tool through the shell with the given arguments and input.
int RunTool(const std::string& args, const std::string& input, std::vector<nlohmann::json>* lines,
            std::vector<std::string>* raw = nullptr) {
  std::string cmd = "printf '%s' '" + input + "' | " VELMORA_FETCH " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines->push_back(nlohmann::json::parse(out.substr(start, nl - start)));
    if (raw) raw->push_back(out.substr(start, nl - start));
  }
  EXPECT_EQ(start, out.size()) << "output must end with a line feed: " << out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VelmoraFetch, ArgumentsInOrderWithFailures) {
  std::vector<nlohmann::json> lines;
  std::vector<std::string> raw;
  int code = RunTool(Pages().Url("/a") + " ftp://nope " + Pages().Url("/gone") + " " + Pages().Url("/b"), "",
                     &lines, &raw);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], nlohmann::json({{"url", Pages().Url("/a")}, {"title", "Page A"}, {"markdown", "Alpha text."}}));
  EXPECT_EQ(lines[1], nlohmann::json({{"input", "ftp://nope"}, {"error", "ungültige url: \"ftp://nope\""}}));
  EXPECT_EQ(lines[2], nlohmann::json({{"input", Pages().Url("/gone")}, {"error", "HTTP 404: Not Found"}}));
  EXPECT_EQ(lines[3]["title"], "Page B");
  // Keys in the documented order.
  EXPECT_EQ(raw[0].rfind("{\"url\":", 0), 0u) << raw[0];
  EXPECT_EQ(raw[1].rfind("{\"input\":", 0), 0u) << raw[1];
}

TEST(VelmoraFetch, StandardInputAllGood) {
  std::vector<nlohmann::json> lines;
  int code = RunTool("", Pages().Url("/b") + "\n\n  " + Pages().Url("/a") + "  \n", &lines);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["title"], "Page B");
  EXPECT_EQ(lines[1]["title"], "Page A");
}

}  // namespace
