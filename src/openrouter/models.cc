#include "openrouter/models.h"

namespace velmora::openrouter {

namespace {

// The lists in use; written only by ConfigureModels, while no request runs.
std::vector<std::string>& bigList = *new std::vector<std::string>(DefaultBigModels());
std::vector<std::string>& mediumList = *new std::vector<std::string>(DefaultMediumModels());

std::string& judgeStorage() {
  static std::string* s = new std::string(kDefaultJudgeModel);
  return *s;
}
std::string& engineStorage() {
  static std::string* s = new std::string(kDefaultWebSearchEngine);
  return *s;
}

}  // namespace

const std::vector<std::string>& DefaultBigModels() {
  static const std::vector<std::string>* l = new std::vector<std::string>{
      "qwen/qwen3.7-max",
      "z-ai/glm-5.3-prime",
      "~moonshotai/kimi-latest",
  };
  return *l;
}

const std::vector<std::string>& DefaultMediumModels() {
  static const std::vector<std::string>* l = new std::vector<std::string>{
      "qwen/qwen3.7-flash",
      "z-ai/glm-5.3-flash",
      "moonshotai/kimi-k2.6",
  };
  return *l;
}

const std::vector<std::string>& BigModels = bigList;
const std::vector<std::string>& MediumModels = mediumList;

const std::string& JudgeModel() { return judgeStorage(); }
const std::string& WebSearchEngine() { return engineStorage(); }

void ConfigureModels(const settings::ModelSettings& s) {
  bigList = s.BigModels.empty() ? DefaultBigModels() : s.BigModels;
  mediumList = s.MediumModels.empty() ? DefaultMediumModels() : s.MediumModels;
  judgeStorage() = s.JudgeModel.empty() ? kDefaultJudgeModel : s.JudgeModel;
  engineStorage() = s.WebSearchEngine.empty() ? kDefaultWebSearchEngine
                    : s.WebSearchEngine == "off" ? ""
                                                 : s.WebSearchEngine;
}

}  // namespace velmora::openrouter
