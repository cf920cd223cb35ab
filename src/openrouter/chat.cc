// Structured chat completion: Ask's request, the checks of its answer, and the
// conventions every OpenRouter request of the package shares.
#include <cmath>
#include <exception>

#include "base/text.h"
#include "openrouter/decode.h"
#include "openrouter/internal.h"
#include "openrouter/schema.h"
#include "settings/settings.h"

namespace velmora::openrouter {

namespace {

constexpr auto kAskTimeout = std::chrono::seconds(300);

const char* kSchemaInstruction1 = "INFO: Your response must be a single JSON object that matches this JSON schema:\n";
const char* kSchemaInstruction2 = "\n\nRESPOND ONLY with the JSON object, no other text.";

// A header value must not carry line breaks or other control characters: a
// key read with a stray "\r" would otherwise split the request's head.
bool validHeaderValue(const std::string& v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string Error::Text() const { return "HTTP " + std::to_string(Status) + ": " + Message; }

// ---- Conventions ----

base::HttpClient& chatClient() {
  // Never destroyed: requests may still run in detached work at exit.
  static base::HttpClient* client = new base::HttpClient();
  return *client;
}

base::Error baseURL(std::string* out) { return settings::OpenRouterBaseURL(out); }

base::Error postJSON(base::Deadline deadline, const std::string& apiKey, const std::string& path, const Json& body,
                     base::HttpResponse* resp) {
  *resp = base::HttpResponse{};
  base::HttpRequest req;
  req.method = "POST";
  try {
    // Invalid UTF-8 in a text (a page's bytes) is sent as U+FFFD rather than
    // failing the request.
    req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Error::Wrap("request marshal", base::Error::New(e.what()));
  }
  std::string base;
  if (base::Error err = baseURL(&base)) return base::Error::Wrap("request bauen", err);
  req.url = base + path;
  if (!validHeaderValue(apiKey))
    return base::Error::Wrap("request bauen",
                             base::Error::New("ungültiger wert für header \"Authorization\" (steuerzeichen im schlüssel)"));
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey}};
  return chatClient().Do(req, deadline, resp);
}

base::Error newError(int64_t status, std::string message) {
  Error rec{status, std::move(message)};
  std::string text = rec.Text();
  return base::Error::Typed(std::move(rec), std::move(text));
}

base::Error asError(const chatErrT& e) {
  int64_t status = 502;
  const Json& c = e.Code;
  if (c.is_number_unsigned()) {
    uint64_t v = c.get<uint64_t>();
    if (v > 0) status = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
  } else if (c.is_number_integer()) {
    int64_t v = c.get<int64_t>();
    if (v > 0) status = v;
  } else if (c.is_number_float()) {
    // A code below 1 (0.5) truncates to 0: no status, so 502 stays.
    double v = c.get<double>();
    if (v >= 1) status = v >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(std::trunc(v));
  }
  return newError(status, e.Message);
}

base::Error checkAnswer(const base::HttpResponse& resp, const base::Error& decodeErr, const chatErrT* errObj) {
  if (resp.status != 200) {
    if (decodeErr.ok() && errObj && !errObj->Message.empty()) return newError(resp.status, errObj->Message);
    return newError(resp.status, std::string(base::TrimSpace(resp.body)));
  }
  if (decodeErr) return base::Error::WithCause("antwort unmarshal: " + decodeErr.Text() + "; rohausgabe: " + resp.body, decodeErr);
  return {};
}

std::string modelList(const std::vector<std::string>& models) {
  std::string s = "[";
  for (size_t i = 0; i < models.size(); ++i) {
    if (i) s += ' ';
    s += models[i];
  }
  return s + "]";
}

// ---- Descriptions of the service's answer ----

TypeDesc describeRecord(Tag<chatErrT>) {
  return Record<chatErrT>("openrouter.chatErrT", {
                                                     Field("Message", &chatErrT::Message, "message"),
                                                     Field("Code", &chatErrT::Code, "code"),
                                                 });
}

TypeDesc describeRecord(Tag<chatMessageT>) {
  return Record<chatMessageT>("openrouter.chatMessageT", {Field("Content", &chatMessageT::Content, "content")});
}

TypeDesc describeRecord(Tag<chatChoiceT>) {
  return Record<chatChoiceT>("openrouter.chatChoiceT",
                             {
                                 Field("Message", &chatChoiceT::Message, "message"),
                                 Field("FinishReason", &chatChoiceT::FinishReason, "finish_reason"),
                                 Field("Error", &chatChoiceT::Error, "error"),
                             });
}

TypeDesc describeRecord(Tag<chatUsageT>) {
  return Record<chatUsageT>("openrouter.chatUsageT",
                            {
                                Field("PromptTokens", &chatUsageT::PromptTokens, "prompt_tokens"),
                                Field("CompletionTokens", &chatUsageT::CompletionTokens, "completion_tokens"),
                                Field("Cost", &chatUsageT::Cost, "cost"),
                            });
}

TypeDesc describeRecord(Tag<chatRespT>) {
  return Record<chatRespT>("openrouter.chatRespT", {
                                                       Field("Model", &chatRespT::Model, "model"),
                                                       Field("Choices", &chatRespT::Choices, "choices"),
                                                       Field("Usage", &chatRespT::Usage, "usage"),
                                                       Field("Error", &chatRespT::Error, "error"),
                                                   });
}

// ---- Patterns ----

const re2::RE2& fencedRe = *new re2::RE2(R"((?is)```\s*(?:json)?\s*(\{.*?\})\s*```)");
const re2::RE2& bareRe = *new re2::RE2(R"((?s)\{.*\})");
const re2::RE2& urlRe = *new re2::RE2(R"(https?://[^\s<>"'\]]+)");

// ---- Ask ----

base::Error askOnce(base::Deadline ctx, const std::string& apiKey, const std::vector<std::string>& models,
                    const std::string& system, const std::string& prompt, const std::string& schema,
                    std::string* content, Usage* usage) {
  content->clear();
  *usage = Usage{};

  std::string sys = system + "\n\n" + kSchemaInstruction1 + schema + kSchemaInstruction2;
  sys = std::string(base::TrimSpace(sys));

  Json body = Json::object();
  if (models.size() == 1) {
    body["model"] = models[0];
  } else if (models.size() >= 2) {
    body["models"] = models;
  }
  Json schemaValue;
  if (base::Error err = parseJSONValue(schema, &schemaValue)) return base::Error::Wrap("request marshal", err);
  body["messages"] = Json::array({
      Json{{"role", "system"}, {"content", sys}},
      Json{{"role", "user"}, {"content", prompt}},
  });
  body["response_format"] = Json{
      {"type", "json_schema"},
      {"json_schema", Json{{"name", "response"}, {"strict", true}, {"schema", std::move(schemaValue)}}},
  };

  base::HttpResponse resp;
  if (base::Error err = postJSON(ctx, apiKey, kChatPath, body, &resp)) return err;

  chatRespT r;
  base::Error decodeErr = decodeJSON(resp.body, &r);
  if (base::Error err = checkAnswer(resp, decodeErr, r.Error ? &*r.Error : nullptr)) return err;

  usage->Model = r.Model.empty() && !models.empty() ? models[0] : r.Model;
  usage->PromptTokens = r.Usage.PromptTokens;
  usage->CompletionTokens = r.Usage.CompletionTokens;
  usage->Cost = r.Usage.Cost;

  if (r.Error) return asError(*r.Error);
  if (r.Choices.empty()) return base::Error::New("antwort ohne choices");
  const chatChoiceT& c = r.Choices[0];
  if (c.Error) return asError(*c.Error);
  if (c.FinishReason == "length") return base::Error::New("antwort abgeschnitten (token limit)");
  if (base::TrimSpace(c.Message.Content).empty()) return base::Error::New("leere antwort");
  *content = c.Message.Content;
  return {};
}

base::Error askText(const std::string& system, const std::string& prompt, const std::vector<std::string>& models,
                    std::chrono::nanoseconds timeout, const TypeDesc& t, std::string* content, Usage* usage) {
  content->clear();
  *usage = Usage{};
  const base::Deadline deadline =
      base::After(timeout > std::chrono::nanoseconds::zero() ? timeout : std::chrono::nanoseconds(kAskTimeout));

  const std::string apiKey = settings::Get().OPENROUTER_KEY;
  if (apiKey.empty()) return base::Error::New("OPENROUTER_KEY nicht gesetzt");
  if (models.empty()) return base::Error::New("kein modell angegeben");
  if (t.kind != Kind::Record) return base::Error::New("antworttyp " + t.name + " ist kein struct");

  std::string schema;
  if (base::Error err = schemaOf(t, 0, &schema)) return base::Error::Wrap("schema", err);

  for (;;) {
    std::vector<std::string> active = usableModels(models);
    if (active.empty()) return base::Error::New("kein gültiges modell in " + modelList(models));
    base::Error err = askOnce(deadline, apiKey, active, system, prompt, schema, content, usage);
    if (err && dropInvalid(err, active)) continue;
    return err;
  }
}

// ---- Reading the answer record ----

std::vector<std::string> jsonCandidates(const std::string& content) {
  // RE2 does not let "." match bytes of invalid UTF-8; the JSON reader takes
  // them as U+FFFD anyway, so the patterns see the text as the reader will.
  std::string fixed;
  const std::string* text = &content;
  if (!base::ValidUTF8(content)) {
    fixed = validUTF8(content);
    text = &fixed;
  }
  std::vector<std::string> out;
  re2::StringPiece group;
  if (re2::RE2::PartialMatch(*text, fencedRe, &group)) out.emplace_back(group.data(), group.size());
  re2::StringPiece whole;
  if (bareRe.Match(*text, 0, text->size(), re2::RE2::UNANCHORED, &whole, 1) && !whole.empty())
    out.emplace_back(whole.data(), whole.size());
  return out;
}

base::Error parseFailure(const base::Error& cause, const std::string& content) {
  return base::Error::WithCause("antwort parsen: " + cause.Text() + "; rohausgabe: " + content, cause);
}

}  // namespace velmora::openrouter
