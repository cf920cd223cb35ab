// Decoding of hostile service answers of up to the HTTP body limit (16 MiB):
// prints, per kind of body, its size, the CPU time to decode it and the peak
// memory of the process that did it.
//
//   json_bench            all standard bodies
//   json_bench MiB        all standard bodies of that size instead of 16 MiB
//
// Each body is decoded in a process of its own (its peak memory, VmHWM, is
// its own) the way the chat completion reads an answer: decodeJSON into the
// answer record, which parses with base::ParseJSON. For comparison the last
// rows parse an object of many members with the JSON library's own ordered
// parser, which searches all members for each new one.
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "openrouter/decode.h"
#include "openrouter/internal.h"

namespace {

long peakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// {"usage":{"m0":0,"m1":1,...}} of about size bytes.
std::string manyMembers(size_t size, size_t limit = SIZE_MAX) {
  std::string s = "{\"usage\":{";
  for (size_t i = 0; s.size() < size - 16 && i < limit; ++i) {
    if (i) s += ',';
    s += "\"m" + std::to_string(i) + "\":" + std::to_string(i & 1023);
  }
  return s + "}}";
}

std::string numbers(size_t size) {
  std::string s = "{\"model\":[";
  while (s.size() < size - 8) s += "0,";
  return s + "0]}";
}

std::string oneText(size_t size) {
  std::string s = "{\"model\":\"";
  s.append(size - 16, 'x');
  return s + "\"}";
}

std::string surrogates(size_t size) {
  std::string s = "{\"model\":\"";
  while (s.size() < size - 16) s += "\\ud800";
  return s + "\"}";
}

std::string deep(size_t levels) { return "{\"choices\":" + std::string(levels, '[') + std::string(levels, ']') + "}"; }

struct Row {
  const char* name;
  std::function<std::string()> body;
  int reader;  // 0: decodeJSON (ordered), 1: ParseJSON unordered, 2: library's ordered parser
};

void runOne(const Row& r) {
  std::string body = r.body();
  // CPU time of this process: on a shared machine the wall clock says little.
  auto cpu = [] {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
  };
  double t0 = cpu();
  std::string outcome = "ok";
  if (r.reader == 0) {
    velmora::openrouter::chatRespT resp;
    if (velmora::base::Error err = velmora::openrouter::decodeJSON(body, &resp)) outcome = err.Text().substr(0, 60);
  } else if (r.reader == 1) {
    nlohmann::json v;
    if (velmora::base::Error err = velmora::base::ParseJSON(body, &v)) outcome = err.Text().substr(0, 60);
  } else {
    try {
      auto v = nlohmann::ordered_json::parse(body);
    } catch (const std::exception& e) {
      outcome = std::string(e.what()).substr(0, 60);
    }
  }
  double secs = cpu() - t0;
  std::printf("%-42s %10.1f MiB %9.3f s %8ld MiB  %s\n", r.name, body.size() / 1048576.0, secs, peakRssKiB() / 1024,
              outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  if (mib == 0) mib = 16;
  const size_t size = mib << 20;
  std::vector<Row> rows = {
      {"object of many members (decodeJSON)", [=] { return manyMembers(size); }, 0},
      {"object of many members (unordered)", [=] { return manyMembers(size); }, 1},
      {"array of zeros (decodeJSON)", [=] { return numbers(size); }, 0},
      {"one long text (decodeJSON)", [=] { return oneText(size); }, 0},
      {"lone surrogates (decodeJSON)", [=] { return surrogates(size); }, 0},
      {"10,000 nested arrays (decodeJSON)", [] { return deep(10000); }, 0},
      {"200,000 members (decodeJSON)", [] { return manyMembers(SIZE_MAX, 200000); }, 0},
      {"50,000 members (library ordered parser)", [] { return manyMembers(SIZE_MAX, 50000); }, 2},
      {"100,000 members (library ordered parser)", [] { return manyMembers(SIZE_MAX, 100000); }, 2},
  };
  std::printf("%-42s %14s %11s %12s  %s\n", "body", "size", "decode cpu", "peak RSS", "outcome");
  std::fflush(stdout);
  for (const Row& r : rows) {
    pid_t pid = fork();
    if (pid == 0) {
      runOne(r);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
