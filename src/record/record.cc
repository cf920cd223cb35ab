// The record writer: event lines and page files, appended as they happen.
#include "record/record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/text.h"

namespace velmora::record {

namespace {

constexpr char kMasked[] = "[schlüssel entfernt]";

// The system's text for errno e, starting with a small letter like all our
// messages: "no space left on device".
std::string ErrnoText(int e) {
  char buf[256];
  std::string s = strerror_r(e, buf, sizeof buf);
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Writes all of data to fd, going on after short writes and EINTR; the
// errno of the failure, or 0.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// mkdir that accepts an existing directory.
int MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return 0;
  int e = errno;
  struct stat st;
  if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return e;
}

// The highest number of a "NNNN.md" file in dir, or 0.
int HighestPage(const std::string& dir) {
  int best = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() < 4 || name.substr(name.size() - 3) != ".md") continue;
    int n = std::atoi(std::string(name.substr(0, name.size() - 3)).c_str());
    if (n > best) best = n;
  }
  ::closedir(d);
  return best;
}

// Cuts a torn last line (bytes after the last line feed) off the file.
int CutTornTail(int fd) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return size < 0 ? errno : 0;
  off_t keep = size;
  char buf[4096];
  while (keep > 0) {
    off_t from = keep > static_cast<off_t>(sizeof buf) ? keep - static_cast<off_t>(sizeof buf) : 0;
    ssize_t n = ::pread(fd, buf, static_cast<size_t>(keep - from), from);
    if (n < 0) return errno;
    ssize_t i = n;
    while (i > 0 && buf[i - 1] != '\n') --i;
    if (i > 0) {
      keep = from + i;
      break;
    }
    keep = from;
  }
  if (keep != size && ::ftruncate(fd, keep) != 0) return errno;
  return 0;
}

// JSON text of a string value, invalid UTF-8 replaced.
std::string JsonString(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string DirName(const std::string& taskFile) {
  size_t ext = std::string::npos;
  for (size_t i = taskFile.size(); i > 0; --i) {
    char c = taskFile[i - 1];
    if (c == '/') break;
    if (c == '.') {
      ext = i - 1;
      break;
    }
  }
  return (ext == std::string::npos ? taskFile : taskFile.substr(0, ext)) + ".velmora";
}

std::string TimeStamp(bool millis) {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm;
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  if (millis) return base::Format("%s.%03ldZ", buf, ms);
  return std::string(buf) + "Z";
}

Writer::~Writer() { Close(); }

base::Error Writer::Open(const std::string& dir, int run, std::vector<std::string> secrets) {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  warned_ = false;
  auto fail = [&](const std::string& what, int e) {
    return base::Error::New(what + ": " + ErrnoText(e));
  };
  if (int e = MakeDir(dir)) return fail(dir, e);
  const std::string pages = dir + "/" + kPagesDir;
  if (int e = MakeDir(pages)) return fail(pages, e);
  const std::string events = dir + "/" + kEventsFile;
  int fd = ::open(events.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(events, errno);
  if (int e = CutTornTail(fd)) {
    ::close(fd);
    return fail(events, e);
  }
  fd_ = fd;
  dir_ = dir;
  run_ = run;
  next_page_ = HighestPage(pages) + 1;
  secrets_.clear();
  for (std::string& s : secrets) {
    if (s.size() >= 8) secrets_.push_back(std::move(s));
  }
  return {};
}

bool Writer::Active() {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

std::string Writer::Dir() {
  std::lock_guard lock(mu_);
  return fd_ >= 0 ? dir_ : std::string();
}

std::string Writer::Mask(std::string s) const {
  for (const std::string& secret : secrets_) {
    for (size_t at = s.find(secret); at != std::string::npos; at = s.find(secret, at + sizeof kMasked - 1)) {
      s.replace(at, secret.size(), kMasked);
    }
  }
  return s;
}

void Writer::Append(std::string_view kind, const nlohmann::json& fields) {
  // The line is built before the lock: encoding a large payload must not
  // hold up the other threads.
  std::string line = "{\"kind\":" + JsonString(kind) + ",\"t\":\"" + TimeStamp() + "\",\"run\":";
  std::string body;
  if (fields.is_object() && !fields.empty()) {
    body = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    body[0] = ',';  // the object's members follow ours
  } else {
    body = "}";
  }
  std::string warning;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    line += std::to_string(run_);
    line += body;
    line += '\n';
    if (!secrets_.empty()) line = Mask(std::move(line));
    if (int e = WriteAll(fd_, line)) warning = FailLocked(std::string(kEventsFile) + " schreiben", e);
  }
  if (!warning.empty()) Warn(warning);
}

std::string Writer::WritePage(const PageFile& page, long long* mdBytes) {
  if (mdBytes) *mdBytes = 0;
  std::string head = "---\nurl: " + JsonString(page.url) + "\ntitle: " + JsonString(page.title) +
                     "\nrelevance: " + base::Format("%.2f", page.relevance) + "\nloaded: " +
                     JsonString(page.loaded) + "\n---\n\n";
  std::string warning, name, text;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return "";
    name = base::Format("%s/%04d.md", kPagesDir, next_page_++);
    if (secrets_.empty()) {
      text = head + page.markdown;
      if (mdBytes) *mdBytes = static_cast<long long>(page.markdown.size());
    } else {
      std::string md = Mask(page.markdown);
      if (mdBytes) *mdBytes = static_cast<long long>(md.size());
      text = Mask(head) + md;
    }
    const std::string path = dir_ + "/" + name;
    // Written under the lock: page files are small next to the page load
    // and the judgement that precede them, and numbers stay in order.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int e = fd < 0 ? errno : WriteAll(fd, text);
    if (fd >= 0 && ::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e != 0) {
      warning = FailLocked(name + " schreiben", e);
      name.clear();
    }
  }
  if (!warning.empty()) Warn(warning);
  return name;
}

void Writer::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
}

void Writer::SetWarningHook(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }

std::string Writer::FailLocked(const std::string& what, int err) {
  ::close(fd_);
  fd_ = -1;
  if (warned_) return "";
  warned_ = true;
  return "protokoll " + dir_ + " nicht schreibbar, es geht ohne weiter: " + what + ": " + ErrnoText(err);
}

void Writer::Warn(const std::string& text) {
  if (!text.empty() && hook_) hook_(text);
}

Writer& Record() {
  // Never destroyed: engine threads may still append while the process ends.
  static Writer* w = new Writer;
  return *w;
}

void Append(std::string_view kind, const nlohmann::json& fields) { Record().Append(kind, fields); }

}  // namespace velmora::record
