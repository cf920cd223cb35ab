// The run record: everything a research paid for, kept on disk as it
// happens, so that a killed or failed run loses nothing (velmora -resume,
// velmora -report) and the user can read later what the report was built
// from.
//
// Layout. For the task file auftrag.txt the record is the directory
// auftrag.velmora/ beside it (DirName):
//
//   auftrag.velmora/events.jsonl    the event log, one JSON object per line
//   auftrag.velmora/pages/0001.md   one file per rated page
//
// Event log. Append-only JSON Lines, UTF-8. Every line is one object that
// begins with three members, then the event's own ones:
//
//   {"kind":"page","t":"2026-12-15T12:03:04.123Z","run":1,...}
//
//   kind  what happened (below)
//   t     when, UTC with milliseconds
//   run   1 for the first run on this record, 2 for the first -resume or
//         -report after it, and so on
//
// Kinds and their members (addresses are the normalised ones the research
// visits; money in US dollars; durations in milliseconds):
//
//   start    task (the task text), task_sha256 (hex), mode ("new", "resume",
//            "report"), cost_limit_usd, time_limit_min, version, pid
//   phrases  phrases: [{phrase, explanation}], model
//   search   engine ("brave", "perplexity"), phrase, hits: [address] or
//            error (text)
//   page     url (requested), final (address after redirects), then either
//              title, rating, file ("pages/0001.md"), md_bytes, load_ms,
//              judge_error (only when the judge failed and 0.5 was set)
//            or error (the load error; the address stays visited)
//            or discarded ("redirect auf besuchte url"; loaded, not judged)
//   links    url (the page's final address), links: [{url, relevance}] as
//            they were opened, or error (the link extraction failed)
//   call     what ("phrases", "judge", "links", "websearch", "report",
//            "brave"), ok (true/false), model, prompt_tokens,
//            completion_tokens, cost_usd, ms, error (when it failed)
//   stop     reason ("kostenlimit erreicht", ...)
//   report_request  pages: [address], in source order
//   report   ok (true/false), model, error (when it failed), bytes
//   end      cost_usd (this run), pages (rated, all runs), elapsed_s,
//            error (when the research returned one)
//
// Other packages may add kinds of their own through Append; readers skip
// kinds they do not know.
//
// Page files. The Markdown the judge and the report model saw, after a short
// front matter:
//
//   ---
//   url: "https://example.org/a"
//   title: "Der Titel"
//   relevance: 0.84
//   loaded: "2026-12-15T12:03:04Z"
//   ---
//
//   <the page's Markdown>
//
// Guarantees. Each line is built whole and written with one write() on a
// descriptor opened with O_APPEND, under one mutex, as the event happens; a
// page file is complete before its page event is written. A run killed at
// any moment therefore leaves at most a torn last line, which Read ignores
// and Open cuts off before appending. Service keys never reach the record:
// the writer replaces every secret it was given by "[schlüssel entfernt]" in
// every line and page file. A record that cannot be written never fails the
// research: the first failure is reported once through the warning hook and
// the writer goes quiet.
//
// Threads: Writer and the free functions may be called from any thread at
// any time; Read and ReadPage keep no state.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmora::record {

inline constexpr char kEventsFile[] = "events.jsonl";
inline constexpr char kPagesDir[] = "pages";

// The record directory for a task file: its extension (from the last dot of
// its last path element) replaced by ".velmora". auftrag.txt →
// auftrag.velmora, dir/auftrag → dir/auftrag.velmora.
std::string DirName(const std::string& taskFile);

// SHA-256 of data as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// The current time as "2026-12-15T12:03:04.123Z" (millis) or without them.
std::string TimeStamp(bool millis = true);

// A rated page as it goes into its file.
struct PageFile {
  std::string url;
  std::string title;
  double relevance = 0;
  std::string loaded;  // TimeStamp(false) of when it was loaded
  std::string markdown;
};

class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Opens dir (created when missing, with its pages folder) and its event
  // log for appending; a torn last line is cut off. Lines are stamped with
  // run. Every secret of 8 bytes or more is masked in whatever is written.
  // On failure the writer stays closed and the error says why.
  base::Error Open(const std::string& dir, int run, std::vector<std::string> secrets);

  // True between a successful Open and Close or the first failed write.
  bool Active();

  // Appends one event line {"kind":kind,"t":...,"run":...,<fields>}.
  // fields must be a JSON object (or null); invalid UTF-8 in it is replaced.
  // Does nothing when not active.
  void Append(std::string_view kind, const nlohmann::json& fields);

  // Writes the page's file and returns its name relative to the record
  // ("pages/0007.md"), or "" when not active or the write failed. *mdBytes
  // receives the length of the Markdown as written (ReadPage checks it).
  std::string WritePage(const PageFile& page, long long* mdBytes = nullptr);

  // Closes the event log (after flushing it to the disk). Safe to call twice.
  void Close();

  // Receives the one warning text when writing fails, outside the writer's
  // lock. Set before the research starts.
  void SetWarningHook(std::function<void(const std::string&)> hook);

  // The record directory while open, else "".
  std::string Dir();

 private:
  // Reports err once through the hook and closes; called with mu_ held,
  // returns the warning text for the caller to hand over after unlocking.
  std::string FailLocked(const std::string& what, int err);
  void Warn(const std::string& text);
  std::string Mask(std::string s) const;

  std::mutex mu_;
  int fd_ = -1;                  // guarded by mu_
  std::string dir_;              // guarded by mu_
  int run_ = 0;                  // guarded by mu_
  int next_page_ = 1;            // guarded by mu_
  bool warned_ = false;          // guarded by mu_
  std::vector<std::string> secrets_;  // guarded by mu_
  std::function<void(const std::string&)> hook_;  // set before use, then read only
};

// The record of this process.
Writer& Record();

// Record().Append(kind, fields): the one call other packages need.
void Append(std::string_view kind, const nlohmann::json& fields);

// Reading.

// Read's error when dir or its event log does not exist; compare with
// base::Is.
extern const base::Error errNoRecord;

// Reads the event log of dir: every complete line as an object, in order. A
// torn last line (no line feed at its end, or not valid JSON) is ignored and
// *torn set. A broken line elsewhere is an error naming its line number.
base::Error Read(const std::string& dir, std::vector<nlohmann::json>* events, bool* torn = nullptr);

// The Markdown of the page file (dir + "/" + file), without its front
// matter; an error when the file is missing or malformed, or when bytes >= 0
// and the Markdown is not that long.
base::Error ReadPage(const std::string& dir, const std::string& file, long long bytes, std::string* markdown);

}  // namespace velmora::record
