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
//            "report"), cost_limit_usd, time_limit_min, version, pid,
//            models: {big: [id], medium: [id], judge, web_search (engine or
//            "off")} as configured
//   catalog  ok (true/false), models (how many the catalogue listed),
//            dropped: [{setting, model, why ("unknown", "expired")}] (left
//            out of this run), or error (the catalogue could not be read)
//   phrases  phrases: [{phrase, explanation}], model
//   search   engine ("brave", "perplexity"), phrase, hits: [address] or
//            error (text)
//   page     url (requested), final (address after redirects), then either
//              title, rating, file ("pages/0001.md"), md_bytes, load_ms,
//              judge_error (only when the judge failed and 0.5 was set)
//            or error (the load error; the address stays visited)
//            or discarded ("redirect auf besuchte url"; loaded, not judged)
//            or skipped (loaded, not judged: "botprüfung", "cookie-wand",
//              "anmeldung verlangt", "bezahlschranke", "fehlerseite",
//              "leere seite", with title, signal (what gave it away) and
//              load_ms; or "kopie", with title, copy_of (the final address
//              of the page first assessed with that text) and load_ms)
//   links    url (the page's final address), links: [{url, relevance}] as
//            they were opened, or error (the link extraction failed)
//   call     what ("phrases", "judge", "links", "websearch", "report",
//            "brave"), ok (true/false), model, prompt_tokens,
//            completion_tokens, cost_usd, ms, error (when it failed)
//   stop     reason ("kostenlimit erreicht", ...)
//   document one of the user's documents (-docs): path, type ("pdf",
//            "html", "markdown", "text"), url (its file:// address, under
//            which its page event stands), size, mtime (UTC, nanoseconds),
//            sha256 (hex), then either title and rating (read and judged;
//            its page event came just before) or copy_of (the address of
//            the document or page whose text it copies) or error
//   documents the documents step's counts: read, unchanged, skipped, too_large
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
// Safety. A task file may lie in a folder that others can write to (the
// temporary directory, a shared project folder), and Velmora often runs as
// root. So the record directory is opened without following a symbolic link
// and must belong to the effective user and be writable by no one else
// (group-writable only for the user's own group); everything inside it is
// opened relative to that directory without following links, page files only
// as new files. A record that fails these checks is refused (errRefused),
// not repaired.
//
// One run at a time. Claim takes an exclusive lock on the file .lock in the
// record and holds it until Close or the end of the process; a second run on
// the same record is refused. A new research moves the previous record to
// <dir>.alt while it holds the previous record's lock, so no run ever writes
// into a record that is being moved, and a record that cannot be moved
// aside refuses the new research instead of receiving a second task.
//
// Guarantees. Each line is built whole and written with one write() on a
// descriptor opened with O_APPEND, under one mutex, as the event happens; a
// page file is complete before its page event is written. A run killed at
// any moment therefore leaves at most a torn last line, which Read ignores
// and Open cuts off before appending; both use the same rule (TornTail). Service keys never reach the record:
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
inline constexpr char kLockFile[] = ".lock";

// Wrapped into every error of Claim and Open that refuses a record for
// safety's sake (not ours, writable by others, a link, locked by another
// run, cannot be moved aside); compare with base::Is. Other errors of theirs
// mean the place cannot be written at all.
extern const base::Error errRefused;

// How Claim treats the record directory.
enum class ClaimMode {
  kNew,       // a new research: an existing record is moved to <dir>.alt first
  kKeep,      // created when missing, an existing one is appended to
  kExisting,  // must exist (-resume, -report); errNoRecord when it does not
};

// Where the torn tail of an event log begins: after the last line feed when
// bytes follow it; before the last complete line when that line is not an
// event (a JSON object with a text member "kind"); else text.size(). Read
// ignores the tail, Open cuts it off.
size_t TornTail(std::string_view text);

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

  // Takes dir for this process (see Safety and One run at a time above):
  // opens and checks it, takes its lock, opens its pages folder and event
  // log, creating what is missing unless mode is kExisting. With kNew an
  // existing record is first moved to <dir>.alt (Moved() says so afterwards).
  // The writer stays inactive until Open. On failure nothing is held.
  base::Error Claim(const std::string& dir, ClaimMode mode);

  // True when dir is claimed by this writer (Claim succeeded, no Close yet).
  bool Claimed(const std::string& dir);

  // Where the last Claim moved the previous record, or "".
  std::string Moved();

  // Opens dir for appending, claiming it with kKeep first unless it is
  // claimed already; a torn tail is cut off. Lines are stamped with run.
  // Every secret of 8 bytes or more is masked in whatever is written. On
  // failure the writer stays closed and the error says why.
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

  // Closes the event log (after flushing it to the disk) and gives up the
  // claim and its lock. Safe to call twice.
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
  void ReleaseLocked();

  std::mutex mu_;
  int fd_ = -1;                  // guarded by mu_; the event log while active
  int claimed_events_ = -1;      // guarded by mu_; the event log, claimed but not yet active
  int dir_fd_ = -1;              // guarded by mu_; the claimed record directory
  int pages_fd_ = -1;            // guarded by mu_; its pages folder
  int lock_fd_ = -1;             // guarded by mu_; holds the record's lock
  std::string claimed_;          // guarded by mu_; the claimed directory's name
  std::string moved_;            // guarded by mu_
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
