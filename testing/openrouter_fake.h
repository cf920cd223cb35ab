// A fake OpenRouter service on 127.0.0.1 for tests and benchmarks: it speaks
// real HTTP, records every request it gets, and answers as the test scripts
// it. Install() points the process at it (OPENROUTER_BASE_URL) and sets a key.
//
//   FakeOpenRouter fake;
//   fake.Install();
//   fake.Respond([](const FakeOpenRouter::Seen& req) {
//     return FakeOpenRouter::Reply{200, FakeOpenRouter::ChatAnswer("{\"markdown\":\"x\"}")};
//   });
//
// The responder runs on the server's threads; the records may be read from
// the test's thread at any time (they are guarded by one mutex).
#pragma once

#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "openrouter/models.h"
#include "settings/settings.h"
#include "testing/local_server.h"

namespace velmora::testing {

// Collects the LLM client's warnings (openrouter::OnWarning) while it lives
// and restores the previous hook afterwards. One at a time.
class WarningCapture {
 public:
  WarningCapture() : saved_(openrouter::OnWarning) {
    Clear();
    openrouter::OnWarning = &Record;
  }
  ~WarningCapture() { openrouter::OnWarning = saved_; }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(Mu());
    return Store();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mu());
    Store().clear();
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::vector<std::string>& Store() {  // guarded by Mu()
    static std::vector<std::string> lines;
    return lines;
  }
  static void Record(const std::string& msg) {
    std::lock_guard<std::mutex> lock(Mu());
    Store().push_back(msg);
  }
  openrouter::WarningHook saved_;
};

class FakeOpenRouter {
 public:
  // One request as the fake saw it.
  struct Seen {
    std::string path;
    std::string query;  // the raw query text of the target, "" without one
    std::string contentType;
    std::string authorization;
    size_t headerCount = 0;
    std::string body;
    nlohmann::ordered_json json;  // the body parsed, null when it is no JSON
    int index = 0;                // 0 for the first request the fake got
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;  // wait before answering
    std::vector<std::pair<std::string, std::string>> headers = {};  // extra answer headers (Retry-After, ...)
  };

  using Responder = std::function<Reply(const Seen&)>;

  explicit FakeOpenRouter(int threads = 32)
      : server_([this, threads](httplib::Server& s) {
          s.set_keep_alive_max_count(100000);
          s.set_tcp_nodelay(true);  // no 40 ms wait between the head and the body of an answer
          s.set_keep_alive_timeout(1);
          s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
          s.set_socket_options([this](socket_t sock) {
            httplib::default_socket_options(sock);
            listenSock_ = sock;
          });
          auto handle = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
          s.Post("/api/v1/chat/completions", handle);
          s.Post("/api/alpha/decisions", handle);
          s.Get("/api/v1/key", handle);
          s.Get("/api/v1/models", handle);
        }) {
    // httplib's stop() does nothing before the serving thread has started
    // listening, which would leave the destructor waiting for ever: wait for it.
    for (int i = 0; i < 5000 && !server_.Server().is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // httplib listens with a backlog of 5: many clients connecting at once
    // would lose their SYNs and wait a second or more to try again.
    if (listenSock_ >= 0) ::listen(listenSock_, 4096);
  }

  // Points OPENROUTER_BASE_URL at the fake and sets OPENROUTER_KEY to key.
  void Install(const std::string& key = "test-key") {
    setenv("OPENROUTER_BASE_URL", server_.Base().c_str(), 1);
    settings::Change([&key](settings::VelmoraSettings& s) { s.OPENROUTER_KEY = key; });
  }

  void Respond(Responder r) {
    std::lock_guard<std::mutex> lock(mu_);
    responder_ = std::move(r);
  }

  std::vector<Seen> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  size_t RequestCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.size();
  }
  // TCP connections the fake accepted.
  size_t Connections() const { return server_.Accepted(); }

  std::string Base() const { return server_.Base(); }

  // The money of a usage object without the user's own provider key: the
  // upstream figure is the same money as "cost".
  // https://openrouter.ai/docs/use-cases/usage-accounting
  static nlohmann::ordered_json Billed(double cost) {
    return {{"cost", cost}, {"is_byok", false}, {"cost_details", {{"upstream_inference_cost", cost}}}};
  }

  // A chat-completions answer with one choice.
  static std::string ChatAnswer(const std::string& content, const std::string& model = "fake/model",
                                const std::string& finishReason = "stop", int64_t promptTokens = 11,
                                int64_t completionTokens = 7, double cost = 0.0125) {
    nlohmann::ordered_json usage = {{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}};
    usage.update(Billed(cost));
    nlohmann::ordered_json j = {
        {"id", "gen-1"},
        {"model", model},
        {"choices", nlohmann::ordered_json::array({{{"index", 0},
                                                     {"message", {{"role", "assistant"}, {"content", content}}},
                                                     {"finish_reason", finishReason}}})},
        {"usage", usage},
    };
    return j.dump();
  }

  // A decisions answer whose "relevance" question was scored. The endpoint
  // names the dated snapshot of the judge model that answered.
  static std::string ScoreAnswer(double score, const std::string& model = "typesafe/jev-1.14-20261101") {
    nlohmann::ordered_json usage = {{"input_tokens", 900}, {"output_tokens", 3}};
    usage.update(Billed(0.0004));
    nlohmann::ordered_json j = {
        {"model", model},
        {"answers", {{"relevance", {{"type", "score"}, {"score", score}}}}},
        {"usage", usage},
    };
    return j.dump();
  }

  // No provider is free for the request just now: a passing 503, with the
  // Retry-After the error reference says may come with it.
  // https://openrouter.ai/docs/api/reference/errors-and-debugging
  static Reply BusyRouting(const std::string& retryAfter = "0") {
    return Reply{503,
                 R"({"error":{"code":503,"message":"No available model provider that meets your routing requirements"}})",
                 "application/json", 0, {{"Retry-After", retryAfter}}};
  }

  // A row of the model catalogue (GET /api/v1/models) in the shape of the
  // service's documented example: the API reference "List all models and
  // their properties" (openapi.yaml, operation getModels, the Model schema's
  // example for openai/gpt-4) and https://openrouter.ai/docs/models ("All
  // pricing values are in USD per token"; supported_parameters such as
  // structured_outputs and tools).
  static nlohmann::ordered_json CatalogRow(const std::string& id, const std::string& prompt,
                                           const std::string& completion, int64_t context,
                                           std::vector<std::string> params, const char* expiration = nullptr) {
    nlohmann::ordered_json row = {
        {"id", id},
        {"canonical_slug", id},
        {"name", id},
        {"created", 1692901234},
        {"description", "A model."},
        {"context_length", context},
        {"architecture",
         {{"modality", "text->text"}, {"input_modalities", {"text"}}, {"output_modalities", {"text"}},
          {"tokenizer", "Other"}, {"instruct_type", nullptr}}},
        {"pricing", {{"prompt", prompt}, {"completion", completion}, {"request", "0"}, {"image", "0"}}},
        {"top_provider", {{"context_length", context}, {"max_completion_tokens", 16384}, {"is_moderated", false}}},
        {"per_request_limits", nullptr},
        {"supported_parameters", params},
        {"default_parameters", nullptr},
        {"supported_voices", nullptr},
        {"expiration_date", expiration ? nlohmann::ordered_json(expiration) : nlohmann::ordered_json(nullptr)},
        {"knowledge_cutoff", nullptr},
        {"links", {{"details", "/api/v1/models/" + id + "/endpoints"}}},
        {"endpoints", {"/api/v1/chat/completions", "/api/v1/completions", "/api/v1/messages", "/api/v1/responses"}},
    };
    return row;
  }

  // The whole catalogue answer: the documented example row of openai/gpt-4
  // as the reference gives it (no structured_outputs, no tools), then rows.
  static std::string CatalogAnswer(const std::vector<nlohmann::ordered_json>& rows) {
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    data.push_back(nlohmann::ordered_json::parse(R"({
      "architecture": {"input_modalities": ["text"], "instruct_type": "chatml", "modality": "text->text",
                       "output_modalities": ["text"], "tokenizer": "GPT"},
      "canonical_slug": "openai/gpt-4", "context_length": 8192, "created": 1692901234,
      "default_parameters": null,
      "description": "GPT-4 is a large multimodal model that can solve difficult problems with greater accuracy.",
      "endpoints": ["/api/v1/chat/completions", "/api/v1/completions", "/api/v1/messages", "/api/v1/responses"],
      "expiration_date": null, "id": "openai/gpt-4", "knowledge_cutoff": null,
      "links": {"details": "/api/v1/models/openai/gpt-4/endpoints"}, "name": "GPT-4", "per_request_limits": null,
      "pricing": {"completion": "0.00006", "image": "0", "prompt": "0.00003", "request": "0"},
      "supported_parameters": ["temperature", "top_p", "max_tokens"], "supported_voices": null,
      "top_provider": {"context_length": 8192, "is_moderated": true, "max_completion_tokens": 4096}})"));
    for (const auto& r : rows) data.push_back(r);
    nlohmann::ordered_json j = {{"data", data}, {"links", {{"next", nullptr}}}, {"total_count", data.size()}};
    return j.dump();
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    Seen s;
    s.path = req.path;
    if (size_t q = req.target.find('?'); q != std::string::npos) s.query = req.target.substr(q + 1);
    s.contentType = req.get_header_value("Content-Type");
    s.authorization = req.get_header_value("Authorization");
    s.headerCount = req.headers.size();
    s.body = req.body;
    s.json = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (s.json.is_discarded()) s.json = nullptr;
    Responder r;
    {
      std::lock_guard<std::mutex> lock(mu_);
      s.index = static_cast<int>(seen_.size());
      seen_.push_back(s);
      r = responder_;
    }
    Reply reply = r ? r(s) : Reply{200, ChatAnswer("{}")};
    if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.contentType.c_str());
  }

  socket_t listenSock_ = -1;  // set while the server binds, before its thread starts
  mutable std::mutex mu_;
  Responder responder_;     // guarded by mu_
  std::vector<Seen> seen_;  // guarded by mu_
  LocalServer server_;      // last: stopped first, before the state it uses
};

}  // namespace velmora::testing
