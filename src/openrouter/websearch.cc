// The model-run web search: request, reading the relayed hits, warning.
#include "openrouter/websearch.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "openrouter/decode.h"
#include "openrouter/internal.h"
#include "openrouter/models.h"
#include "settings/settings.h"

namespace velmora::openrouter {

const char* const kRelayPrompt =
    "You are a web search relay. Call the web search tool exactly once, with the user's message as the query, "
    "unchanged. Then respond with only the URLs of the search results, one per line, in the order of the results. "
    "No other text and no URLs that are not in the results.";

namespace {

constexpr auto kWebSearchTimeout = std::chrono::seconds(120);
// Snippets the tool hands the model; the model only relays addresses. The
// "firecrawl" engine takes no such limit.
constexpr int64_t kMaxCharacters = 300;

// The answer body of the chat-completions endpoint as the web search reads it.
struct urlCitationT {
  std::string URL;    // json "url"
  std::string Title;  // json "title"
};
struct annotationT {
  std::string Type;          // json "type"
  urlCitationT URLCitation;  // json "url_citation"
};
struct searchMessageT {
  Json Content;                          // json "content": a text, a list of content parts, or null
  std::vector<annotationT> Annotations;  // json "annotations"
};
struct searchChoiceT {
  searchMessageT Message;         // json "message"
  std::optional<chatErrT> Error;  // json "error"
};
struct toolUseT {
  int64_t WebSearchRequests = 0;  // json "web_search_requests"
};
struct searchUsageT {
  int64_t PromptTokens = 0;                     // json "prompt_tokens"
  int64_t CompletionTokens = 0;                 // json "completion_tokens"
  double Cost = 0;                              // json "cost"
  std::optional<toolUseT> ServerToolUse;        // json "server_tool_use"
  std::optional<toolUseT> ServerToolUseDetails; // json "server_tool_use_details"
  Json IsBYOK;                                  // json "is_byok"
  Json CostDetails;                             // json "cost_details"
};
struct searchRespT {
  std::string Model;                   // json "model"
  std::vector<searchChoiceT> Choices;  // json "choices"
  searchUsageT Usage;                  // json "usage"
  std::optional<chatErrT> Error;       // json "error"
};

TypeDesc describeRecord(Tag<urlCitationT>) {
  return Record<urlCitationT>("openrouter.urlCitationT", {
                                                             Field("URL", &urlCitationT::URL, "url"),
                                                             Field("Title", &urlCitationT::Title, "title"),
                                                         });
}
TypeDesc describeRecord(Tag<annotationT>) {
  return Record<annotationT>("openrouter.annotationT",
                             {
                                 Field("Type", &annotationT::Type, "type"),
                                 Field("URLCitation", &annotationT::URLCitation, "url_citation"),
                             });
}
TypeDesc describeRecord(Tag<searchMessageT>) {
  return Record<searchMessageT>("openrouter.searchMessageT",
                                {
                                    Field("Content", &searchMessageT::Content, "content"),
                                    Field("Annotations", &searchMessageT::Annotations, "annotations"),
                                });
}
TypeDesc describeRecord(Tag<searchChoiceT>) {
  return Record<searchChoiceT>("openrouter.searchChoiceT", {
                                                               Field("Message", &searchChoiceT::Message, "message"),
                                                               Field("Error", &searchChoiceT::Error, "error"),
                                                           });
}
TypeDesc describeRecord(Tag<toolUseT>) {
  return Record<toolUseT>("openrouter.toolUseT",
                          {Field("WebSearchRequests", &toolUseT::WebSearchRequests, "web_search_requests")});
}
TypeDesc describeRecord(Tag<searchUsageT>) {
  return Record<searchUsageT>(
      "openrouter.searchUsageT",
      {
          Field("PromptTokens", &searchUsageT::PromptTokens, "prompt_tokens"),
          Field("CompletionTokens", &searchUsageT::CompletionTokens, "completion_tokens"),
          Field("Cost", &searchUsageT::Cost, "cost"),
          Field("ServerToolUse", &searchUsageT::ServerToolUse, "server_tool_use"),
          Field("ServerToolUseDetails", &searchUsageT::ServerToolUseDetails, "server_tool_use_details"),
          Field("IsBYOK", &searchUsageT::IsBYOK, "is_byok"),
          Field("CostDetails", &searchUsageT::CostDetails, "cost_details"),
      });
}
TypeDesc describeRecord(Tag<searchRespT>) {
  return Record<searchRespT>("openrouter.searchRespT", {
                                                           Field("Model", &searchRespT::Model, "model"),
                                                           Field("Choices", &searchRespT::Choices, "choices"),
                                                           Field("Usage", &searchRespT::Usage, "usage"),
                                                           Field("Error", &searchRespT::Error, "error"),
                                                       });
}

// The hits of one answer: addresses cleaned, each kept once, in order of
// first appearance.
class hitList {
 public:
  explicit hitList(std::vector<SearchResult>* out) : out_(out) {}

  void add(std::string_view address, std::string_view title) {
    std::string_view a = base::TrimSpace(address);
    while (!a.empty() && std::string_view(".,;:)").find(a.back()) != std::string_view::npos) a.remove_suffix(1);
    if (a.empty()) return;
    if (!seen_.emplace(a).second) return;
    out_->push_back(SearchResult{std::string(a), std::string(base::TrimSpace(title))});
  }

 private:
  std::vector<SearchResult>* out_;
  std::unordered_set<std::string> seen_;
};

Json requestBody(const std::vector<std::string>& models, const std::string& query, const std::string& engine,
                 int64_t maxResults) {
  Json body = Json::object();
  if (models.size() == 1) {
    body["model"] = models[0];
  } else if (models.size() >= 2) {
    body["models"] = models;
  }
  body["messages"] = Json::array({
      Json{{"role", "system"}, {"content", kRelayPrompt}},
      Json{{"role", "user"}, {"content", query}},
  });
  Json params = Json{{"engine", engine}, {"max_results", maxResults}, {"max_total_results", maxResults}};
  if (engine != "firecrawl") params["max_characters"] = kMaxCharacters;
  body["tools"] = Json::array({Json{{"type", "openrouter:web_search"}, {"parameters", std::move(params)}}});
  requireParameters(&body);
  return body;
}

}  // namespace

base::Error searchOnce(base::Deadline ctx, const std::string& apiKey, const std::vector<std::string>& models,
                       const std::string& query, const std::string& engine, int64_t maxResults,
                       std::vector<SearchResult>* out, Usage* usage) {
  out->clear();
  *usage = Usage{};

  base::HttpResponse resp;
  if (base::Error err = postJSON(ctx, apiKey, kChatPath, requestBody(models, query, engine, maxResults), &resp))
    return err;

  const std::string firstModel = models.empty() ? "" : models[0];
  searchRespT r;
  base::Error decodeErr = decodeJSON(resp.body, &r);
  std::string content;
  if (!decodeErr && !r.Choices.empty())
    decodeErr = contentText(r.Choices[0].Message.Content, "choices[0].message.content", "\n", &content);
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
  const searchChoiceT& choice = r.Choices[0];
  if (choice.Error) return asError(*choice.Error);

  std::vector<SearchResult> hits;
  hitList list(&hits);
  for (const annotationT& a : choice.Message.Annotations) {
    if (a.Type == "url_citation") list.add(a.URLCitation.URL, a.URLCitation.Title);
  }
  const size_t cited = hits.size();

  // The decoder already turned invalid UTF-8 into U+FFFD, which RE2 needs;
  // stay safe should that ever change.
  std::string fixed;
  const std::string* text = &content;
  if (!base::ValidUTF8(*text)) {
    fixed = validUTF8(*text);
    text = &fixed;
  }
  re2::StringPiece rest(*text);
  re2::StringPiece match;
  while (urlRe.Match(rest, 0, rest.size(), re2::RE2::UNANCHORED, &match, 1)) {
    list.add(std::string_view(match.data(), match.size()), "");
    rest.remove_prefix(static_cast<size_t>(match.data() + match.size() - rest.data()));
  }

  int64_t searches = 0;
  if (r.Usage.ServerToolUse) searches += r.Usage.ServerToolUse->WebSearchRequests;
  if (r.Usage.ServerToolUseDetails) searches += r.Usage.ServerToolUseDetails->WebSearchRequests;
  if (!hits.empty() && cited == 0 && searches == 0) {
    OnWarning("suche mit " + engine + ": die antwort belegt keine ausgeführte suche, die urls sind ungeprüft");
  }

  *out = std::move(hits);
  return {};
}

base::Error WebSearch(const std::string& query, const std::string& engine, int64_t maxResults,
                      const std::vector<std::string>& models, std::chrono::nanoseconds timeout,
                      std::vector<SearchResult>* out, Usage* usage) {
  out->clear();
  *usage = Usage{};
  const base::Deadline deadline = base::After(
      timeout > std::chrono::nanoseconds::zero() ? timeout : std::chrono::nanoseconds(kWebSearchTimeout));

  const std::string apiKey = settings::Get().OPENROUTER_KEY;
  if (apiKey.empty()) return base::Error::New("OPENROUTER_KEY nicht gesetzt");
  const std::string q(base::TrimSpace(query));
  if (q.empty()) return base::Error::New("leere suchanfrage");
  if (engine.empty() || maxResults <= 0) return base::Error::New("engine oder trefferzahl fehlt");

  for (;;) {
    std::vector<std::string> active = usableModels(models);
    if (active.empty()) return base::Error::New("kein gültiges modell in " + modelList(models));
    std::vector<SearchResult> hits;
    Usage u;
    base::Error err = searchOnce(deadline, apiKey, active, q, engine, maxResults, &hits, &u);
    // What a request repeated without a model cost stays counted.
    if (!u.Model.empty()) usage->Model = u.Model;
    usage->PromptTokens += u.PromptTokens;
    usage->CompletionTokens += u.CompletionTokens;
    usage->Cost += u.Cost;
    if (err && dropInvalid(err, active)) continue;
    *out = std::move(hits);
    return err;
  }
}

}  // namespace velmora::openrouter
