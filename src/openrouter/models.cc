#include "openrouter/models.h"

namespace velmora::openrouter {

const std::vector<std::string>& BigModels = *new std::vector<std::string>{
    "qwen/qwen3.7-max",
    "z-ai/glm-5.3-prime",
    "~moonshotai/kimi-latest",
};

const std::vector<std::string>& MediumModels = *new std::vector<std::string>{
    "qwen/qwen3.7-flash",
    "z-ai/glm-5.3-flash",
    "moonshotai/kimi-k2.6",
};

}  // namespace velmora::openrouter
