#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "openrouter/internal.h"
#include "testing/openrouter_fake.h"

namespace velmora::openrouter {
namespace {

// The set of unknown models only grows and is shared by the whole test
// program, so each test uses model names of its own.

TEST(Models, Lists) {
  EXPECT_EQ(BigModels, (std::vector<std::string>{"qwen/qwen3.7-max", "z-ai/glm-5.3-prime", "~moonshotai/kimi-latest"}));
  EXPECT_EQ(MediumModels,
            (std::vector<std::string>{"qwen/qwen3.7-flash", "z-ai/glm-5.3-flash", "moonshotai/kimi-k2.6"}));
}

TEST(UsableModels, TrimsSkipsBlankAndUnknown) {
  EXPECT_EQ(usableModels({" pr1/a ", "", "\t", "pr1/b"}), (std::vector<std::string>{"pr1/a", "pr1/b"}));
  {
    std::lock_guard<std::mutex> lock(invalidMu);
    invalidModels["pr1/b"] = true;
  }
  std::vector<std::string> in = {"pr1/a", "pr1/b", "pr1/a"};
  EXPECT_EQ(usableModels(in), (std::vector<std::string>{"pr1/a", "pr1/a"}));
  EXPECT_EQ(in.size(), 3u) << "the input list is left as it is";
  EXPECT_TRUE(usableModels({"pr1/b", " pr1/b"}).empty());
  EXPECT_TRUE(usableModels({}).empty());
}

TEST(DropInvalid, RecognisesUnknownModels) {
  testing::WarningCapture warnings;
  struct Case {
    const char* what;
    base::Error err;
    std::vector<std::string> models;
    bool want;
    std::vector<std::string> warned;
  } cases[] = {
      {"400 names a model, in capitals",
       newError(400, "PR2/QWEN3.7-MAX IS NOT A VALID MODEL ID"),
       {"pr2/other", "pr2/qwen3.7-max"},
       true,
       {"modell pr2/qwen3.7-max kennt OpenRouter nicht, es wird übersprungen"}},
      {"the same model again: true, no second warning",
       base::Error::Wrap("ask LLM", newError(400, "pr2/qwen3.7-max is not a valid model ID")),
       {"pr2/qwen3.7-max"},
       true,
       {}},
      {"404, model not found, two named (one inside the other's name)",
       newError(404, "Model not found: pr2/m-large, pr2/m"),
       {"pr2/m", "pr2/m-large", "pr2/x"},
       true,
       {"modell pr2/m kennt OpenRouter nicht, es wird übersprungen",
        "modell pr2/m-large kennt OpenRouter nicht, es wird übersprungen"}},
      {"404, model not found, none of the sent named", newError(404, "model not found: someone/else"), {"pr2/y"}, false, {}},
      {"401 with the phrase", newError(401, "pr2/z is not a valid model"), {"pr2/z"}, false, {}},
      {"502 with the phrase", newError(502, "pr2/z is not a valid model"), {"pr2/z"}, false, {}},
      {"400 without the phrase", newError(400, "pr2/z: bad request"), {"pr2/z"}, false, {}},
      {"not an Error record", base::Error::New("HTTP 400: pr2/z is not a valid model"), {"pr2/z"}, false, {}},
      {"transport failure", base::Error::Wrap("request senden", base::Error::New("context deadline exceeded")), {"pr2/z"}, false, {}},
      {"no failure", base::Error(), {"pr2/z"}, false, {}},
      // The service's error reference lists this 503 as passing (it may come
      // with Retry-After): a busy moment, no fault of the model.
      // https://openrouter.ai/docs/api/reference/errors-and-debugging
      {"503, no provider meets the routing requirements",
       newError(503, "No available model provider that meets your routing requirements", "", 2), {"pr2/busy"}, false,
       {}},
      {"the same 503 in a status-200 answer's error object",
       newError(503, "There is no available model provider that meets your routing requirements"),
       {"pr2/busy", "pr2/busy2"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    warnings.Clear();
    EXPECT_EQ(dropInvalid(c.err, c.models), c.want);
    EXPECT_EQ(warnings.Lines(), c.warned);
  }
  EXPECT_TRUE(usableModels({"pr2/z", "pr2/y", "pr2/x", "pr2/busy", "pr2/busy2"}).size() == 5)
      << "nothing was marked by the false cases";
  EXPECT_TRUE(usableModels({"pr2/qwen3.7-max", "pr2/m", "pr2/m-large"}).empty());
}

TEST(DropInvalid, TwoTasksMeetTheSameModelOneWarning) {
  testing::WarningCapture warnings;
  for (int round = 0; round < 20; ++round) {
    std::string model = "pr3/race-" + std::to_string(round);
    base::Error err = newError(400, model + " is not a valid model ID");
    std::atomic<int> trues{0};
    std::barrier start(2);
    auto task = [&] {
      start.arrive_and_wait();
      if (dropInvalid(err, {model, "pr3/fine"})) trues++;
    };
    std::thread a(task), b(task);
    a.join();
    b.join();
    EXPECT_EQ(trues.load(), 2);
  }
  EXPECT_EQ(warnings.Lines().size(), 20u);
  EXPECT_EQ(usableModels({"pr3/race-7", "pr3/fine"}), (std::vector<std::string>{"pr3/fine"}));
}

TEST(OnWarning, DefaultWritesOneLineToStandardError) {
  ::testing::internal::CaptureStderr();
  OnWarning("modell x kennt OpenRouter nicht");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warnung: modell x kennt OpenRouter nicht\n");
}

}  // namespace
}  // namespace velmora::openrouter
