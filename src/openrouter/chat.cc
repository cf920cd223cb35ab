// Structured chat completion: Ask's request, the checks of its answer, and the
// conventions every OpenRouter request of the package shares.
#include <cmath>
#include <exception>
#include <thread>

#include "base/text.h"
#include "openrouter/decode.h"
#include "openrouter/internal.h"
#include "openrouter/schema.h"
#include "settings/settings.h"

namespace velmora::openrouter {

namespace {

// Used by askText when the caller's timeout is zero or negative. It bounds the whole call, with
// its retries and pauses, not a single request.
constexpr auto kAskTimeout = std::chrono::seconds(300);

// The schema goes out twice: as text between these two strings in the system message, and as an
// object in response_format.
const char* kSchemaInstruction1 = "INFO: Your response must be a single JSON object that matches this JSON schema:\n";
const char* kSchemaInstruction2 = "\n\nRESPOND ONLY with the JSON object, no other text.";

// A header value must not carry line breaks or other control characters: a
// key read with a stray "\r" would otherwise split the request's head.
bool validHeaderValue(const std::string& v) {
  // Read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and fail the
  // test for control characters.
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

// Status 404 with the message "no such model" reads "HTTP 404: no such model". Detail is left out
// of the text; contextTooLong searches it.
std::string Error::Text() const { return "HTTP " + std::to_string(Status) + ": " + Message; }

// ---- Conventions ----

base::HttpClient& chatClient() {
  // Never destroyed: requests may still run in detached work at exit.
  static base::HttpClient* client = new base::HttpClient();
  return *client;
}

base::Error baseURL(std::string* out) { return settings::OpenRouterBaseURL(out); }

// An error from here means that the request could not be built or carried out. An answer with a
// status other than 200 is left in resp for checkAnswer to judge. resp is emptied first, so an
// early return leaves no older answer in it.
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
  // The message names the header and not the key, which keeps the key out of error output.
  if (!validHeaderValue(apiKey))
    return base::Error::Wrap("request bauen",
                             base::Error::New("ungültiger wert für header \"Authorization\" (steuerzeichen im schlüssel)"));
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey}};
  return chatClient().Do(req, deadline, resp);
}

base::Error newError(int64_t status, std::string message, std::string detail, int64_t retryAfter) {
  Error rec{status, std::move(message), std::move(detail), retryAfter};
  // Taken before rec is handed over by move; built inside the call below, it could read a record
  // already emptied. The typed record is what transient and contextTooLong later get back through
  // base::As.
  std::string text = rec.Text();
  return base::Error::Typed(std::move(rec), std::move(text));
}

// Makes an Error of an error object found inside an answer. Its code becomes the status if it is a
// number of at least 1; text, null, zero and negative numbers leave 502, which transient counts as
// passing. So 429 gives HTTP 429, while "overloaded" gives HTTP 502 with that word kept in the
// detail.
base::Error asError(const chatErrT& e) {
  int64_t status = 502;
  const Json& c = e.Code;
  // Unsigned has to be tested first, because is_number_integer is also true for unsigned values,
  // and those above INT64_MAX need the clamp.
  if (c.is_number_unsigned()) {
    uint64_t v = c.get<uint64_t>();
    if (v > 0) status = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
  } else if (c.is_number_integer()) {
    int64_t v = c.get<int64_t>();
    if (v > 0) status = v;
  } else if (c.is_number_float()) {
    // A code below 1 (0.5) truncates to 0: no status, so 502 stays.
    double v = c.get<double>();
    // INT64_MAX is about 9.223e18, so clamping from 9.2e18 on keeps the cast in range; converting
    // a larger double is undefined behaviour. 429.9 becomes 429.
    if (v >= 1) status = v >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(std::trunc(v));
  }
  return newError(status, e.Message, errorDetail(e));
}

namespace {

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Every text inside j (object keys included), each followed by a blank;
// at most 4 KiB in all, so a huge metadata object costs nothing.
void collectTexts(const Json& j, std::string* out) {
  // Checked on entering a value, not while adding one: a text begun below the limit is still added
  // whole.
  if (out->size() > 4096) return;
  if (j.is_string()) {
    *out += j.get_ref<const std::string&>();
    *out += ' ';
  } else if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      *out += k;
      *out += ' ';
      collectTexts(v, out);
    }
  } else if (j.is_array()) {
    for (const Json& v : j) collectTexts(v, out);
  }
}

// Retry-After in delta-seconds; a date (rare) or anything else reads as none.
int64_t retryAfterOf(const base::HttpResponse& resp) {
  std::string v(base::TrimSpace(resp.Header("retry-after")));
  // At most nine digits, so stoll can neither overflow nor throw. -1 stands for "no wait named",
  // which differs from 0, a wait of no length.
  if (v.empty() || v.size() > 9) return -1;
  for (char c : v)
    if (c < '0' || c > '9') return -1;
  return std::stoll(v);
}

}  // namespace

// A code counts here only as text, since a numeric one becomes the status in asError. Code
// "context_length_exceeded" with metadata {"raw": "Too long"} gives "context_length_exceeded raw
// too long", in lower case for the search in contextTooLong.
std::string errorDetail(const chatErrT& e) {
  std::string out;
  if (e.Code.is_string()) collectTexts(e.Code, &out);
  collectTexts(e.Metadata, &out);
  return lowerASCII(std::string(base::TrimSpace(out)));
}

// The status is judged before the decoding error: an HTML error page does not decode either, but
// its status says more. The message is the error object's if the body could be read and has one,
// else the trimmed body. An error object in an answer with status 200 passes here; askOnce turns
// to it once the usage is noted.
base::Error checkAnswer(const base::HttpResponse& resp, const base::Error& decodeErr, const chatErrT* errObj) {
  if (resp.status != 200) {
    const int64_t after = retryAfterOf(resp);
    if (decodeErr.ok() && errObj && !errObj->Message.empty())
      return newError(resp.status, errObj->Message, errorDetail(*errObj), after);
    return newError(resp.status, std::string(base::TrimSpace(resp.body)), "", after);
  }
  if (decodeErr) return base::Error::WithCause("antwort unmarshal: " + decodeErr.Text() + "; rohausgabe: " + resp.body, decodeErr);
  return {};
}

// Two models give "[a b]", an empty list "[]".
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
                                                     Field("Metadata", &chatErrT::Metadata, "metadata"),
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
                                Field("IsBYOK", &chatUsageT::IsBYOK, "is_byok"),
                                Field("CostDetails", &chatUsageT::CostDetails, "cost_details"),
                            });
}

double billedCost(double cost, const Json& isBYOK, const Json& costDetails) {
  double upstream = 0;
  if (costDetails.is_object()) {
    auto it = costDetails.find("upstream_inference_cost");
    if (it != costDetails.end() && it->is_number()) upstream = it->get<double>();
  }
  if (!(upstream > 0) || !std::isfinite(upstream)) return cost;
  if (isBYOK.is_boolean()) return isBYOK.get<bool>() ? cost + upstream : cost;
  return std::max(cost, upstream);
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
// Greedy, from the first "{" to the last "}", across line ends and whatever stands between: x
// {"a":1} y {"b":2} z yields {"a":1} y {"b":2}.
const re2::RE2& bareRe = *new re2::RE2(R"((?s)\{.*\})");
// Ends before a blank, an angle bracket, a quote or "]". A closing parenthesis is taken as part of
// the address.
const re2::RE2& urlRe = *new re2::RE2(R"(https?://[^\s<>"'\]]+)");

// ---- Ask ----

void requireParameters(Json* body) { (*body)["provider"] = Json{{"require_parameters", true}}; }

// Accepts content as a string or as a list of parts, whose texts are joined with sep. null gives
// an empty text and no error, so askOnce can still report the service's own error or an empty
// answer. Any other shape is an error that names path.
base::Error contentText(const Json& content, const std::string& path, const std::string& sep, std::string* out) {
  out->clear();
  if (content.is_null()) return {};
  if (content.is_string()) {
    *out = content.get<std::string>();
    return {};
  }
  if (!content.is_array())
    return base::Error::New("json: " + path + ": string erwartet, " +
                            (content.is_number() || content.is_boolean() ? std::string(content.is_number() ? "number " : "boolean ") + content.dump()
                                                                          : std::string(content.type_name())) +
                            " bekommen");
  bool first = true;
  for (const Json& part : content) {
    if (!part.is_object()) continue;
    auto type = part.find("type");
    // A part without a type counts as text. Parts of another type, and those without a string
    // under "text", are passed over without an error.
    if (type != part.end() && !(type->is_string() && type->get_ref<const std::string&>() == "text")) continue;
    auto text = part.find("text");
    if (text == part.end() || !text->is_string()) continue;
    // A flag rather than a test for empty output: the parts "" and "b" joined with "," give ",b".
    if (!first) *out += sep;
    *out += text->get_ref<const std::string&>();
    first = false;
  }
  return {};
}

namespace {

// Names just what salvageUsage needs, so that a mistyped field elsewhere in the answer does not
// stand in its way. The optional tells a missing usage from one full of zeros.
struct usageOnlyT {
  std::string Model;                // json "model"
  std::optional<chatUsageT> Usage;  // json "usage"
};
TypeDesc describeRecord(Tag<usageOnlyT>) {
  return Record<usageOnlyT>("openrouter.usageOnlyT", {
                                                         Field("Model", &usageOnlyT::Model, "model"),
                                                         Field("Usage", &usageOnlyT::Usage, "usage"),
                                                     });
}

}  // namespace

void salvageUsage(const std::string& body, const std::string& firstModel, Usage* usage) {
  usageOnlyT u;
  if (decodeJSON(body, &u) || !u.Usage) {
    // "model" may be what broke: the usage alone then.
    Json j;
    if (parseJSONValue(body, &j) || !j.is_object() || !j.contains("usage")) return;
    u = usageOnlyT{};
    chatUsageT cu;
    if (decodeJSON(j["usage"].dump(), &cu)) return;
    u.Usage = cu;
  }
  usage->Model = u.Model.empty() ? firstModel : u.Model;
  usage->PromptTokens = u.Usage->PromptTokens;
  usage->CompletionTokens = u.Usage->CompletionTokens;
  usage->Cost = billedCost(u.Usage->Cost, u.Usage->IsBYOK, u.Usage->CostDetails);
}

base::Error askOnce(base::Deadline ctx, const std::string& apiKey, const std::vector<std::string>& models,
                    const std::string& system, const std::string& prompt, const std::string& schema,
                    std::string* content, Usage* usage, bool keepCut, bool* cut) {
  content->clear();
  *usage = Usage{};
  if (cut) *cut = false;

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
  requireParameters(&body);

  base::HttpResponse resp;
  if (base::Error err = postJSON(ctx, apiKey, kChatPath, body, &resp)) return err;

  const std::string firstModel = models.empty() ? "" : models[0];
  chatRespT r;
  base::Error decodeErr = decodeJSON(resp.body, &r);
  std::string text;
  if (!decodeErr && !r.Choices.empty())
    decodeErr = contentText(r.Choices[0].Message.Content, "choices[0].message.content", "", &text);
  if (base::Error err = checkAnswer(resp, decodeErr, r.Error ? &*r.Error : nullptr)) {
    if (resp.status == 200) salvageUsage(resp.body, firstModel, usage);
    return err;
  }

  usage->Model = r.Model.empty() ? firstModel : r.Model;
  usage->PromptTokens = r.Usage.PromptTokens;
  usage->CompletionTokens = r.Usage.CompletionTokens;
  usage->Cost = billedCost(r.Usage.Cost, r.Usage.IsBYOK, r.Usage.CostDetails);

  if (r.Error) return asError(*r.Error);
  if (r.Choices.empty()) return base::Error::New("antwort ohne choices");
  const chatChoiceT& c = r.Choices[0];
  if (c.Error) return asError(*c.Error);
  if (c.FinishReason == "length") {
    if (!keepCut || base::TrimSpace(text).empty()) return base::Error::New("antwort abgeschnitten (token limit)");
    if (cut) *cut = true;
  }
  if (base::TrimSpace(text).empty()) return base::Error::New("leere antwort");
  *content = std::move(text);
  return {};
}

// ---- Failures that may pass ----

bool transient(const base::Error& err, int64_t* retryAfter) {
  *retryAfter = -1;
  if (const Error* rec = base::As<Error>(err)) {
    switch (rec->Status) {
      case 429: case 500: case 502: case 503: case 504: break;
      default: return false;
    }
    *retryAfter = rec->RetryAfterSeconds;
    return true;
  }
  return base::ConnectionReset(err);
}

// Searches the message and the detail, since the telling words may stand in the metadata alone.
// Limiting it to 400 and 413 keeps a rate limit (429) that speaks of "too many tokens" from being
// taken for an overlong prompt.
bool contextTooLong(const base::Error& err) {
  const Error* rec = base::As<Error>(err);
  if (!rec || (rec->Status != 400 && rec->Status != 413)) return false;
  const std::string msg = lowerASCII(rec->Message + " " + rec->Detail);
  for (const char* p : {"context length", "context_length", "context window", "maximum context", "too many tokens",
                        "prompt is too long"}) {
    if (msg.find(p) != std::string::npos) return true;
  }
  return false;
}

// Closes what the token limit left open. Here {"a": ["x", "y ends inside a string with "}" and "]"
// on the stack, and becomes {"a": ["x", "y"]}. The result is a candidate, not certain JSON: a cut
// right after a colon gives {"a":}. Without any "{" the list is empty.
std::vector<std::string> cutCandidates(const std::string& content) {
  // Back to the last place that is not inside an escape sequence, then close
  // the open text, then the open containers.
  std::string s(base::TrimSpace(content));
  size_t open = s.find('{');
  if (open == std::string::npos) return {};
  s = s.substr(open);
  std::vector<char> stack;
  bool inString = false;
  size_t cleanEnd = 0;  // s up to here ends outside an escape
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        // \uXXXX needs its four digits, every other escape one character.
        size_t need = i + 1 < s.size() && s[i + 1] == 'u' ? 6 : 2;
        if (i + need > s.size()) break;
        // The loop's ++i makes the last step. Jumping over the escape also keeps \" from ending
        // the string.
        i += need - 1;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      stack.push_back(c == '{' ? '}' : ']');
    } else if ((c == '}' || c == ']') && !stack.empty()) {
      stack.pop_back();
    }
    cleanEnd = i + 1;
  }
  // A break leaves the loop before the escape at cleanEnd: stack and
  // inString describe exactly s up to there.
  std::string closed = s.substr(0, cleanEnd);
  if (inString) closed += '"';
  // Innermost container first, hence the walk from the top of the stack down.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) closed += *it;
  return {closed};
}

namespace {

}  // namespace

bool retryPause(int retry, int64_t retryAfter, std::chrono::nanoseconds tried, base::Deadline deadline,
                std::chrono::nanoseconds* pause) {
  // A service that asks for a longer wait than this is not asked again
  // earlier than it said: the call fails instead.
  constexpr int64_t kMaxRetryAfter = 30;
  if (retryAfter > kMaxRetryAfter) return false;
  *pause = retryAfter >= 0 ? std::chrono::nanoseconds(std::chrono::seconds(retryAfter))
                           : std::chrono::nanoseconds(retry == 1 ? std::chrono::seconds(1) : std::chrono::seconds(3));
  // The next try takes about as long as the one that failed.
  return base::Remaining(deadline) > *pause + tried;
}

namespace {

std::string seconds(std::chrono::nanoseconds d) {
  return base::Format("%.0fs", std::chrono::duration<double>(d).count());
}

// What a retry warning says of the failure: the status, or that the
// connection broke. Not the answer's text: a busy service's HTML page would
// fill the screen, and several parallel requests may retry at once.
std::string briefly(const base::Error& err) {
  if (const Error* rec = base::As<Error>(err)) return "HTTP " + std::to_string(rec->Status);
  return "verbindung abgerissen";
}

// Amounts add up, while the model is the last one named: 100 and then 50 prompt tokens give 150
// under the second request's model.
void addUsage(Usage* sum, const Usage& u) {
  if (!u.Model.empty()) sum->Model = u.Model;
  sum->PromptTokens += u.PromptTokens;
  sum->CompletionTokens += u.CompletionTokens;
  sum->Cost += u.Cost;
}

}  // namespace

base::Error askText(const std::string& system, const std::string& prompt, const std::vector<std::string>& models,
                    std::chrono::nanoseconds timeout, const TypeDesc& t, std::string* content, Usage* usage,
                    const AskOptions& opts, bool* cut) {
  content->clear();
  *usage = Usage{};
  *cut = false;
  const base::Deadline deadline =
      base::After(timeout > std::chrono::nanoseconds::zero() ? timeout : std::chrono::nanoseconds(kAskTimeout));

  const std::string apiKey = settings::Get().OPENROUTER_KEY;
  if (apiKey.empty()) return base::Error::New("OPENROUTER_KEY nicht gesetzt");
  if (models.empty()) return base::Error::New("kein modell angegeben");
  if (t.kind != Kind::Record) return base::Error::New("antworttyp " + t.name + " ist kein struct");

  std::string schema;
  if (base::Error err = schemaOf(t, 0, &schema)) return base::Error::Wrap("schema", err);

  // Models whose context this prompt overflows: skipped for this call only,
  // a shorter prompt may fit them.
  std::vector<std::string> tooSmall;
  int retries = 0;
  for (;;) {
    std::vector<std::string> active;
    for (std::string& m : usableModels(models))
      if (std::find(tooSmall.begin(), tooSmall.end(), m) == tooSmall.end()) active.push_back(std::move(m));
    if (active.empty()) return base::Error::New("kein gültiges modell in " + modelList(models));
    Usage u;
    const auto tryStart = base::Clock::now();
    base::Error err = askOnce(deadline, apiKey, active, system, prompt, schema, content, &u, opts.keepCut, cut);
    const auto tried = std::chrono::duration_cast<std::chrono::nanoseconds>(base::Clock::now() - tryStart);
    // What the earlier requests of this call cost stays counted.
    addUsage(usage, u);
    if (!err) {
      if (*cut) OnWarning("antwort von " + u.Model + " am ausgabelimit abgeschnitten (token limit), sie wird gekürzt übernommen");
      return err;
    }
    if (dropInvalid(err, active)) continue;
    if (contextTooLong(err)) {
      // The service names no model here; the first one sent was tried.
      tooSmall.push_back(active[0]);
      OnWarning("modell " + active[0] + ": der prompt ist zu lang für sein kontextfenster, das nächste modell wird gefragt");
      continue;
    }
    int64_t retryAfter = -1;
    std::chrono::nanoseconds pause{};
    if (opts.retryTransient && retries < 2 && transient(err, &retryAfter)) {
      if (retryPause(retries + 1, retryAfter, tried, deadline, &pause)) {
        ++retries;
        OnWarning("OpenRouter antwortet " + briefly(err) + ", neuer versuch " + std::to_string(retries) + " von 2 in " +
                  seconds(pause));
        std::this_thread::sleep_for(pause);
        continue;
      }
    }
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
  // A structured answer is pure JSON: the whole of it comes first, so that a
  // code fence inside its texts (a report showing "```json {} ```") is not
  // taken for the answer.
  const std::string_view whole_text = base::TrimSpace(*text);
  if (!whole_text.empty() && whole_text.front() == '{') out.emplace_back(whole_text);
  re2::StringPiece group;
  if (re2::RE2::PartialMatch(*text, fencedRe, &group)) out.emplace_back(group.data(), group.size());
  re2::StringPiece whole;
  if (bareRe.Match(*text, 0, text->size(), re2::RE2::UNANCHORED, &whole, 1) && !whole.empty())
    out.emplace_back(whole.data(), whole.size());
  return out;
}

// Carries the raw answer in the text and keeps cause attached, so callers can still look for the
// typed error behind it.
base::Error parseFailure(const base::Error& cause, const std::string& content) {
  return base::Error::WithCause("antwort parsen: " + cause.Text() + "; rohausgabe: " + content, cause);
}

}  // namespace velmora::openrouter
