// The user's own documents: discovery, types, reading, and their step.
#include "research/documents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <system_error>

#include "base/text.h"
#include "openrouter/models.h"
#include "record/record.h"
#include "research/engine.h"
#include "research/fingerprint.h"
#include "research/log.h"

namespace velmora::research {

namespace fs = std::filesystem;

namespace {

// The type is told from this many first bytes.
constexpr size_t kHeadBytes = 8192;
// Files beyond the count bound are named one by one up to here.
constexpr size_t kOverCountNamed = 20;
// The rating a document gets when the judge fails.
constexpr double kFallbackRating = 0.5;

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Extension(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return LowerAscii(base.substr(dot + 1));
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string MtimeText(int64_t ns) {
  time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm tm;
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(ns % 1000000000));
  return buf;
}

base::Error ReadFile(const std::string& path, uint64_t limit, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::Error::New(std::error_code(errno, std::generic_category()).message());
  out->clear();
  char buf[1 << 16];
  while (f) {
    f.read(buf, sizeof buf);
    out->append(buf, static_cast<size_t>(f.gcount()));
    if (out->size() > limit) return base::Error::New("größer als erlaubt");
  }
  if (f.bad()) return base::Error::New("lesefehler");
  return {};
}

// Latin-1 to UTF-8.
std::string FromLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether path lies in folder (both absolute and canonical), or is it.
bool Inside(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

class Walker {
 public:
  explicit Walker(DiscoveryT* out) : out_(out) {}

  void Walk(const std::vector<std::string>& roots, const std::vector<std::string>& own) {
    for (const std::string& o : own) {
      std::error_code ec;
      fs::path canon = fs::weakly_canonical(fs::absolute(fs::path(o)), ec);
      if (!ec && !o.empty()) own_.insert(canon);
    }
    for (const std::string& r : roots) {
      std::error_code ec;
      fs::path canon = fs::canonical(r, ec);
      if (ec) continue;  // reported when walked
      if (fs::is_directory(canon, ec)) {
        folders_.push_back(canon);
      } else {
        files_.insert(canon);
      }
    }
    for (const std::string& r : roots) {
      fs::path p = fs::absolute(fs::path(r)).lexically_normal();
      std::string shown = p.string();
      if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
      Visit(shown, true);
    }
  }

 private:
  bool Allowed(const fs::path& target) const {
    if (files_.count(target)) return true;
    for (const fs::path& f : folders_) {
      if (Inside(target, f)) return true;
    }
    return false;
  }

  void Visit(const std::string& path, bool given) {
    struct stat lst;
    if (::lstat(path.c_str(), &lst) != 0) {
      out_->errors.emplace_back(path, std::error_code(errno, std::generic_category()).message());
      return;
    }
    std::error_code ec;
    if (S_ISLNK(lst.st_mode) && !given) {
      fs::path target = fs::canonical(path, ec);
      if (ec) {
        out_->skipped.emplace_back(path, "verknüpfung ins leere");
        return;
      }
      if (!Allowed(target)) {
        out_->skipped.emplace_back(path, "verknüpfung aus den angegebenen ordnern hinaus");
        return;
      }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      out_->errors.emplace_back(path, std::error_code(errno, std::generic_category()).message());
      return;
    }
    fs::path canon = fs::canonical(path, ec);
    if (ec) {
      out_->errors.emplace_back(path, ec.message());
      return;
    }
    if (own_.count(canon)) {
      out_->skipped.emplace_back(path, "auftrag oder ausgabe dieser recherche");
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!dirs_.insert(canon).second) return;  // a loop of links, or a folder given twice
      std::vector<std::string> names;
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
      }
      if (ec) {
        out_->errors.emplace_back(path, ec.message());
        return;
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        if (!name.empty() && name[0] == '.') {
          ++out_->hidden;
          continue;
        }
        Visit(path == "/" ? "/" + name : path + "/" + name, false);
      }
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      out_->skipped.emplace_back(path, "keine gewöhnliche datei");
      return;
    }
    if (!seen_.insert(canon).second) return;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string head;
    {
      std::ifstream f(path, std::ios::binary);
      if (!f) {
        out_->errors.emplace_back(path, std::error_code(errno, std::generic_category()).message());
        return;
      }
      head.resize(kHeadBytes);
      f.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<size_t>(f.gcount()));
    }
    std::string other;
    std::optional<DocType> type = DetectDocType(path, head, &other);
    if (!type) {
      out_->skipped.emplace_back(path, other);
      return;
    }
    if (size > kMaxDocumentBytes) {
      out_->tooLarge.emplace_back(path, size);
      return;
    }
    if (out_->documents.size() >= kMaxDocuments) {
      out_->overCount.push_back(path);
      return;
    }
    out_->documents.push_back({path, *type, size, MtimeNs(st)});
  }

  DiscoveryT* out_;
  std::vector<fs::path> folders_;  // canonical folders given
  std::set<fs::path> files_;       // canonical files given
  std::set<fs::path> dirs_;        // canonical folders walked
  std::set<fs::path> seen_;        // canonical files taken
  std::set<fs::path> own_;         // the research's own files and folders
};

// The Markdown file's title: its front matter's title or its first heading.
std::string MarkdownTitle(std::string_view text) {
  std::string_view rest = text;
  if (StartsWith(rest, "---\n") || StartsWith(rest, "---\r\n")) {
    size_t end = rest.find("\n---", 3);
    std::string_view front = rest.substr(0, end == std::string_view::npos ? 0 : end);
    size_t at = front.find("\ntitle:");
    if (at != std::string_view::npos) {
      std::string_view line = front.substr(at + 7);
      line = line.substr(0, line.find('\n'));
      std::string t(base::TrimSpace(line));
      if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
      if (!t.empty()) return t;
    }
  }
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(at, end - at));
    if (StartsWith(line, "# ") || StartsWith(line, "## ")) {
      line.remove_prefix(line.find(' ') + 1);
      while (!line.empty() && line.back() == '#') line.remove_suffix(1);
      std::string t(base::TrimSpace(line));
      if (!t.empty()) return t;
    }
    at = end + 1;
  }
  return "";
}

std::string FirstLineTitle(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(at, end - at));
    if (!line.empty()) return line.size() <= 120 ? std::string(line) : "";
    at = end + 1;
  }
  return "";
}

// What the record says about documents: path -> SHA-256 of its last
// reading, with the address it was rated under ("" for a copy).
struct RecordedDoc {
  std::string sha256;
  std::string url;  // the rated page's address; "" when it was a copy
};

std::map<std::string, RecordedDoc> recordedDocuments(const std::string& dir) {
  std::map<std::string, RecordedDoc> out;
  if (dir.empty()) return out;
  std::vector<nlohmann::json> events;
  if (record::Read(dir, &events)) return out;
  for (const nlohmann::json& ev : events) {
    if (ev.value("kind", "") != "document" || !ev.contains("path") || !ev["path"].is_string()) continue;
    const std::string path = ev["path"].get<std::string>();
    const std::string sha = ev.contains("sha256") && ev["sha256"].is_string() ? ev["sha256"].get<std::string>() : "";
    if (ev.contains("rating") || ev.contains("copy_of")) {
      out[path] = {sha, ev.contains("rating") ? ev.value("url", "") : ""};
    } else {
      out.erase(path);  // failed this time: read again next time
    }
  }
  return out;
}

struct Counts {
  std::mutex mu;
  int read = 0, unchanged = 0, failed = 0;  // guarded by mu
};

void readOne(const DocumentFileT& doc, const std::string& userPrompt, const ReadDocumentsOptionsT& options,
             const std::map<std::string, RecordedDoc>& recorded, const std::set<std::string>& restored,
             Counts* counts, std::mutex* rmu, std::vector<ResultWithJEVRatingT>* results) {
  ResearchStatusT& status = ResearchStatus();
  const std::string url = DocumentURL(doc.path);
  nlohmann::json ev = {{"path", doc.path}, {"type", DocTypeName(doc.type)}, {"url", url}};
  auto goOn = [&] { return options.bounded ? status.ShallContinue() : !status.Stopped(); };
  auto fail = [&](const std::string& why) {
    logWarn("dokument nicht lesbar %s: %s", doc.path.c_str(), why.c_str());
    ev["error"] = why;
    record::Append("document", ev);
    std::lock_guard lock(counts->mu);
    ++counts->failed;
  };

  std::string bytes;
  if (base::Error err = ReadFile(doc.path, kMaxDocumentBytes, &bytes)) return fail(err.Text());
  struct stat st;
  const int64_t mtime = ::stat(doc.path.c_str(), &st) == 0 ? MtimeNs(st) : doc.mtimeNs;
  const std::string sha = record::Sha256Hex(bytes);
  ev["size"] = bytes.size();
  ev["mtime"] = MtimeText(mtime);
  ev["sha256"] = sha;

  // Unchanged since a run of this record read it: its rating stands.
  if (auto it = recorded.find(doc.path); it != recorded.end() && it->second.sha256 == sha &&
                                         (it->second.url.empty() || restored.count(it->second.url))) {
    std::lock_guard lock(counts->mu);
    ++counts->unchanged;
    return;
  }

  if (!goOn()) return;
  PageResult page;
  const auto start = std::chrono::steady_clock::now();
  if (doc.type == DocType::kPdf || doc.type == DocType::kHtml) {
    if (!services().readDocument) return fail("kein browser für dokumente");
    base::Error err = services().readDocument(doc.type == DocType::kPdf ? crawler::DocumentKind::kPdf
                                                                          : crawler::DocumentKind::kHtml,
                                              bytes, BaseName(doc.path), &page);
    if (err) return fail(err.Text());
  } else {
    page = TextDocument(doc.path, doc.type, bytes);
    if (base::TrimSpace(page.Markdown).empty()) return fail("dokument ohne inhalt");
  }
  const long long loadMs = msSince(start);
  page.URL = url;
  if (std::string(base::TrimSpace(page.Title)).empty()) page.Title = BaseName(doc.path);
  {
    std::lock_guard lock(counts->mu);
    ++counts->read;
  }

  if (!goOn()) return;
  // A document read again after a change is no copy of its earlier self.
  if (std::string first = status.registerText(FingerprintText(page.Markdown), url); !first.empty() && first != url) {
    std::optional<std::string> firstPath = DocumentPath(first);
    logWarn("übersprungen (kopie von %s): %s", firstPath ? firstPath->c_str() : first.c_str(), doc.path.c_str());
    status.addSkipped("kopie");
    ev["copy_of"] = first;
    record::Append("document", ev);
    return;
  }

  double rating = 0;
  Usage usage;
  base::Error judgeErr = askJEVWithCheck(page.Markdown, userPrompt, &rating, &usage, options.bounded);
  if (judgeErr) {
    if (base::Is(judgeErr, errStop)) return;
    logWarn("jev ausgefallen, bewertung %.1f gesetzt: %s", kFallbackRating, judgeErr.Text().c_str());
    rating = kFallbackRating;
  }
  {
    long long mdBytes = 0;
    std::string file = record::Record().WritePage({page.URL, page.Title, rating, record::TimeStamp(false), page.Markdown},
                                                  &mdBytes);
    if (!file.empty()) {
      nlohmann::json pev = {{"url", url}, {"final", url}, {"title", page.Title}, {"rating", rating},
                            {"file", file}, {"md_bytes", mdBytes}, {"load_ms", loadMs}, {"document", doc.path}};
      if (judgeErr) pev["judge_error"] = judgeErr.Text();
      if (const char* judge = openrouter::JudgeOf(usage); *judge) pev["judge"] = judge;
      record::Append("page", pev);
    }
    ev["title"] = page.Title;
    ev["rating"] = rating;
    record::Append("document", ev);
  }
  logPage(doc.path, rating);
  if (rating > 0.5 && options.mineLinks) mineLinks(page, userPrompt);
  std::lock_guard lock(*rmu);
  results->push_back({std::move(page), rating});
}

}  // namespace

const char* DocTypeName(DocType t) {
  switch (t) {
    case DocType::kPdf: return "pdf";
    case DocType::kHtml: return "html";
    case DocType::kMarkdown: return "markdown";
    case DocType::kText: return "text";
  }
  return "text";
}

std::optional<DocType> DetectDocType(std::string_view name, std::string_view head, std::string* other) {
  std::string dummy;
  std::string& what = other ? *other : dummy;
  const std::string ext = Extension(name);
  // The PDF reader takes a file that begins with the signature (after a
  // byte order mark and white space); further in, within the first KiB, it
  // makes a PDF only of a file named as one, so that a note quoting it
  // stays text.
  {
    std::string_view lead = head;
    if (StartsWith(lead, "\xef\xbb\xbf")) lead.remove_prefix(3);
    while (!lead.empty() && std::string_view(" \t\r\n\f\v").find(lead.front()) != std::string_view::npos) {
      lead.remove_prefix(1);
    }
    if (StartsWith(lead, "%PDF-")) return DocType::kPdf;
    if (ext == "pdf" && head.substr(0, 1024).find("%PDF-") != std::string_view::npos) return DocType::kPdf;
  }
  struct Magic {
    std::string_view bytes;
    const char* what;
  } magics[] = {
      {"\x89PNG\r\n\x1a\n", "bild (png)"},     {"\xff\xd8\xff", "bild (jpeg)"},
      {"GIF87a", "bild (gif)"},                {"GIF89a", "bild (gif)"},
      {"RIFF", "riff-datei (bild, ton oder video)"},
      {"PK\x03\x04", "zip-archiv (auch docx, xlsx, odt)"},
      {"\x1f\x8b", "gzip-archiv"},             {"\x7f" "ELF", "programm (elf)"},
      {"\xd0\xcf\x11\xe0", "office-dokument im alten format"},
      {"7z\xbc\xaf", "7z-archiv"},             {"Rar!", "rar-archiv"},
      {"ID3", "ton (mp3)"},                    {"OggS", "ton oder video (ogg)"},
      {"SQLite format 3", "sqlite-datenbank"},
  };
  for (const Magic& m : magics) {
    if (StartsWith(head, m.bytes)) {
      what = m.what;
      return std::nullopt;
    }
  }
  if (ext == "pdf") {
    what = "keine pdf (ohne pdf-signatur)";
    return std::nullopt;
  }
  // Text has no NUL and few control characters.
  size_t controls = 0;
  for (unsigned char c : head) {
    if (c == 0) {
      what = "binärdatei";
      return std::nullopt;
    }
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1b) ++controls;
  }
  if (controls * 100 > head.size()) {
    what = "binärdatei";
    return std::nullopt;
  }
  std::string_view text = head;
  if (StartsWith(text, "\xef\xbb\xbf")) text.remove_prefix(3);
  const std::string start = LowerAscii(base::TrimSpace(text.substr(0, 512)));
  const bool htmlContent = StartsWith(start, "<!doctype html") || StartsWith(start, "<html") ||
                           (StartsWith(start, "<?xml") && start.find("<html") != std::string::npos);
  if (ext == "html" || ext == "htm" || ext == "xhtml" || ext == "shtml") return DocType::kHtml;
  if (ext == "md" || ext == "markdown" || ext == "mdown" || ext == "mkd" || ext == "mkdn") return DocType::kMarkdown;
  if (ext == "txt" || ext == "text") return DocType::kText;
  if (ext.empty()) return htmlContent ? DocType::kHtml : DocType::kText;
  if (htmlContent) return DocType::kHtml;  // a saved page under another name (.php, .asp)
  what = "textdatei (." + ext + ")";
  return std::nullopt;
}

DiscoveryT DiscoverDocuments(const std::vector<std::string>& roots, const std::vector<std::string>& own) {
  DiscoveryT out;
  Walker(&out).Walk(roots, own);
  return out;
}

std::string DocumentURL(const std::string& path) {
  std::string out = "file://";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> DocumentPath(std::string_view url) {
  if (!StartsWith(url, "file:///")) return std::nullopt;
  std::string_view rest = url.substr(7);
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

PageResult TextDocument(const std::string& path, DocType type, std::string_view bytes) {
  if (StartsWith(bytes, "\xef\xbb\xbf")) bytes.remove_prefix(3);
  std::string text = base::ValidUTF8(bytes) ? std::string(bytes) : FromLatin1(bytes);
  // Line ends as Unix writes them.
  std::string unix;
  unix.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      unix += '\n';
    } else {
      unix += text[i];
    }
  }
  PageResult page;
  page.URL = DocumentURL(path);
  page.Title = type == DocType::kMarkdown ? MarkdownTitle(unix) : "";
  if (page.Title.empty()) page.Title = FirstLineTitle(unix);
  if (page.Title.empty()) page.Title = BaseName(path);
  page.Markdown = std::move(unix);
  return page;
}

void readDocuments(const DiscoveryT& found, const std::string& userPrompt, const ReadDocumentsOptionsT& options) {
  ResearchStatusT& status = ResearchStatus();
  for (const auto& [path, why] : found.errors) logWarn("dokument nicht lesbar %s: %s", path.c_str(), why.c_str());
  for (const auto& [path, what] : found.skipped) logInfo("übersprungen (%s): %s", what.c_str(), path.c_str());
  for (const auto& [path, size] : found.tooLarge) {
    logWarn("zu groß, nicht gelesen (%.1f MiB, höchstens %llu MiB): %s", static_cast<double>(size) / (1 << 20),
            static_cast<unsigned long long>(kMaxDocumentBytes >> 20), path.c_str());
  }
  for (size_t i = 0; i < found.overCount.size() && i < kOverCountNamed; ++i) {
    logWarn("mehr als %zu dokumente, nicht gelesen: %s", kMaxDocuments, found.overCount[i].c_str());
  }
  if (found.overCount.size() > kOverCountNamed) {
    logWarn("und %zu weitere dokumente über der grenze von %zu, nicht gelesen", found.overCount.size() - kOverCountNamed,
            kMaxDocuments);
  }

  const std::map<std::string, RecordedDoc> recorded = recordedDocuments(options.recordDir);
  std::set<std::string> restored;
  if (options.rated) {
    for (const ResultWithJEVRatingT& r : *options.rated) restored.insert(r.Result.URL);
  }
  Counts counts;
  std::mutex rmu;
  std::vector<ResultWithJEVRatingT> results;  // guarded by rmu until all tasks have ended
  if (!found.documents.empty()) {
    const ptrdiff_t slots = std::min<ptrdiff_t>(crawlWorkers(), static_cast<ptrdiff_t>(found.documents.size()));
    std::counting_semaphore<> sem(slots);
    std::vector<std::jthread> tasks;
    tasks.reserve(found.documents.size());
    for (const DocumentFileT& d : found.documents) {
      sem.acquire();
      startTask(tasks, [&, d] {
        readOne(d, userPrompt, options, recorded, restored, &counts, &rmu, &results);
        sem.release();
      });
    }
  }  // joins every task
  status.AddResultsWithJEVRating(results);

  const size_t skipped = found.skipped.size() + static_cast<size_t>(found.hidden) + found.errors.size() +
                         static_cast<size_t>(counts.failed);
  const size_t tooLarge = found.tooLarge.size() + found.overCount.size();
  std::string line = base::Format("%d dokumente gelesen", counts.read);
  if (counts.unchanged > 0) line += base::Format(", %d unverändert aus dem protokoll", counts.unchanged);
  line += base::Format(", %zu übersprungen, %zu zu groß", skipped, tooLarge);
  if (found.hidden > 0) line += base::Format(" (%d versteckte ausgelassen)", found.hidden);
  logOK("%s", line.c_str());
  record::Append("documents", {{"read", counts.read}, {"unchanged", counts.unchanged}, {"skipped", skipped},
                               {"too_large", tooLarge}});
}

}  // namespace velmora::research
