// The engine's events in the run record, and their replay for -resume.
#include "research/journal.h"

#include "record/record.h"
#include "research/engine.h"
#include "research/helpers.h"

namespace velmora::research {

namespace {

// Set before the research's threads start and cleared after they ended.
const ResumeStateT* resumeState = nullptr;

std::string str(const nlohmann::json& ev, const char* key) {
  auto it = ev.find(key);
  return it != ev.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double num(const nlohmann::json& ev, const char* key, double def = 0) {
  auto it = ev.find(key);
  return it != ev.end() && it->is_number() ? it->get<double>() : def;
}

}  // namespace

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void recordCall(const char* what, const Usage& usage, long long ms, const base::Error& err) {
  if (!err) noteModelUsed(what, usage.Model);
  nlohmann::json f = {{"what", what},
                      {"ok", !err},
                      {"model", usage.Model},
                      {"prompt_tokens", usage.PromptTokens},
                      {"completion_tokens", usage.CompletionTokens},
                      {"cost_usd", usage.Cost},
                      {"ms", ms}};
  if (err) f["error"] = err.Text();
  record::Append("call", f);
}

void recordSearch(const std::string& engine, const std::string& phrase, const std::vector<std::string>& hits,
                  const base::Error& err) {
  nlohmann::json f = {{"engine", engine}, {"phrase", phrase}};
  if (err) {
    f["error"] = err.Text();
  } else {
    f["hits"] = hits;
  }
  record::Append("search", f);
}

base::Error loadResumeState(const std::string& dir, ResumeStateT* out) {
  *out = ResumeStateT{};
  std::vector<nlohmann::json> events;
  if (base::Error err = record::Read(dir, &events)) return err;

  std::map<std::string, size_t> ratedAt;  // final address -> index in rated
  std::set<std::string> mined;            // final addresses whose links were asked for
  for (const nlohmann::json& ev : events) {
    const std::string kind = str(ev, "kind");
    if (kind == "start") {
      if (out->runs++ == 0) out->task = str(ev, "task");
    } else if (kind == "phrases") {
      auto it = ev.find("phrases");
      if (it == ev.end() || !it->is_array()) continue;
      out->phrases.clear();
      for (const nlohmann::json& p : *it) {
        SearchTask t;
        t.SearchPhrase = str(p, "phrase");
        t.Explanation = str(p, "explanation");
        if (!t.SearchPhrase.empty()) out->phrases.push_back(std::move(t));
      }
      out->hasPhrases = !out->phrases.empty();
    } else if (kind == "search") {
      auto it = ev.find("hits");
      if (it == ev.end() || !it->is_array()) continue;
      std::vector<std::string> hits;
      for (const nlohmann::json& h : *it) {
        if (h.is_string()) hits.push_back(h.get<std::string>());
      }
      out->searches[{str(ev, "engine"), str(ev, "phrase")}] = std::move(hits);
    } else if (kind == "page") {
      const std::string url = str(ev, "url"), final = str(ev, "final"), file = str(ev, "file");
      if (url.empty()) continue;
      if (!ev.contains("rating")) {  // a failed load or a discarded redirect
        out->visited.insert(url);
        if (auto n = normalizeURL(final)) out->visited.insert(*n);
        continue;
      }
      ResultWithJEVRatingT r;
      long long bytes = static_cast<long long>(num(ev, "md_bytes", -1));
      if (final.empty() || file.empty() || record::ReadPage(dir, file, bytes, &r.Result.Markdown)) {
        // Judged, but its text is gone: it is loaded and judged again.
        ++out->lostPages;
        continue;
      }
      out->visited.insert(url);
      if (auto n = normalizeURL(final)) out->visited.insert(*n);
      r.Result.URL = final;
      r.Result.Title = str(ev, "title");
      r.JEVRating = num(ev, "rating");
      if (auto at = ratedAt.find(final); at != ratedAt.end()) {
        out->rated[at->second] = std::move(r);
      } else {
        ratedAt[final] = out->rated.size();
        out->rated.push_back(std::move(r));
      }
    } else if (kind == "links") {
      mined.insert(str(ev, "url"));
      auto it = ev.find("links");
      if (it == ev.end() || !it->is_array()) continue;
      for (const nlohmann::json& l : *it) {
        RawUrlsTWithRatingT link;
        link.RawURL = str(l, "url");
        link.Relevance = num(l, "relevance");
        if (!link.RawURL.empty()) out->links.push_back(std::move(link));
      }
    } else if (kind == "call") {
      out->costUSD += num(ev, "cost_usd");
      if (auto ok = ev.find("ok"); ok != ev.end() && ok->is_boolean() && ok->get<bool>()) {
        noteModelUsed(str(ev, "what"), str(ev, "model"));
      }
    }
  }
  if (out->runs == 0) return base::Error::Wrap(dir, record::errNoRecord);
  for (const ResultWithJEVRatingT& r : out->rated) {
    if (r.JEVRating > 0.5 && !mined.count(r.Result.URL)) out->unmined.push_back(r);
  }
  return {};
}

const std::vector<std::string>* recordedHits(const std::string& engine, const std::string& phrase) {
  if (resumeState == nullptr) return nullptr;
  auto it = resumeState->searches.find({engine, phrase});
  return it == resumeState->searches.end() ? nullptr : &it->second;
}

void setResumeStateForResearch(const ResumeStateT* state) { resumeState = state; }

}  // namespace velmora::research
