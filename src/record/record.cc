// The record writer: event lines and page files, appended as they happen.
#include "record/record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/text.h"

namespace velmora::record {

const base::Error errRefused = base::Error::New("protokoll abgelehnt");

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

// The highest page number a record holds; names stay "%04d" up to it, and
// the counter can never overflow.
constexpr int kMaxPage = 999999;

// The number of a page file name "NNNN.md": all digits, at most kMaxPage;
// 0 for any other name.
int PageNumber(std::string_view name) {
  if (name.size() < 4 || name.substr(name.size() - 3) != ".md") return 0;
  std::string_view digits = name.substr(0, name.size() - 3);
  if (digits.empty() || digits.size() > 6) return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxPage ? n : 0;
}

// The highest page number in the pages folder fd (which stays open), or 0.
int HighestPage(int fd) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return 0;
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    ::close(dup);
    return 0;
  }
  int best = 0;
  while (struct dirent* e = ::readdir(d)) best = std::max(best, PageNumber(e->d_name));
  ::closedir(d);
  return best;
}

// Cuts the torn tail (TornTail) off the event log.
int CutTornTail(int fd) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return size < 0 ? errno : 0;
  std::string text(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  off_t keep = static_cast<off_t>(TornTail(text));
  if (keep != size && ::ftruncate(fd, keep) != 0) return errno;
  return 0;
}

// Why a record directory or file with status st is not safe to use, or "".
std::string Unsafe(const struct stat& st) {
  if (st.st_uid != ::geteuid()) {
    return base::Format("gehört einem anderen benutzer (uid %u)", static_cast<unsigned>(st.st_uid));
  }
  if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid())) {
    return base::Format("ist für andere beschreibbar (rechte %03o)", static_cast<unsigned>(st.st_mode & 07777));
  }
  return "";
}

// Failures that mean "this place cannot be written", not "this record is
// not safe": the research then goes on without a record.
bool CannotWrite(int e) {
  return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC || e == EDQUOT || e == ENOTDIR || e == ENOENT;
}

// Removes the entry name of directory fd, and everything below it, without
// following a symbolic link anywhere.
int RemoveTree(int fd, const char* name, int depth) {
  if (::unlinkat(fd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno == ENOENT ? 0 : errno;
  if (depth > 32) return ELOOP;
  int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return errno;
  DIR* d = ::fdopendir(sub);
  if (d == nullptr) {
    int e = errno;
    ::close(sub);
    return e;
  }
  int err = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (int r = RemoveTree(sub, e->d_name, depth + 1)) {
      err = r;
      break;
    }
  }
  ::closedir(d);
  if (err) return err;
  return ::unlinkat(fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The folder that holds path and path's last element.
void SplitPath(const std::string& path, std::string* parent, std::string* base) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    *parent = ".";
    *base = p;
  } else {
    *parent = slash == 0 ? "/" : p.substr(0, slash);
    *base = p.substr(slash + 1);
  }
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

size_t TornTail(std::string_view text) {
  size_t last = text.rfind('\n');
  if (last == std::string_view::npos) return 0;  // not one whole line
  size_t start = last == 0 ? std::string_view::npos : text.rfind('\n', last - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view line = text.substr(start, last - start);
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return last + 1;
  nlohmann::json ev = nlohmann::json::parse(line, nullptr, false);
  if (ev.is_discarded() || !ev.is_object() || !ev.contains("kind") || !ev["kind"].is_string()) return start;
  return last + 1;
}

Writer::~Writer() { Close(); }

void Writer::ReleaseLocked() {
  for (int* fd : {&fd_, &claimed_events_, &pages_fd_, &dir_fd_, &lock_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  claimed_.clear();
}

base::Error Writer::Claim(const std::string& dir, ClaimMode mode) {
  std::lock_guard lock(mu_);
  ReleaseLocked();
  moved_.clear();
  auto refuse = [&](const std::string& why) {
    return base::Error::WithCause("protokoll " + dir + " " + why, errRefused);
  };
  auto failure = [&](const std::string& what, int e) {
    std::string text = what + ": " + ErrnoText(e);
    return CannotWrite(e) ? base::Error::New(text) : base::Error::WithCause("protokoll " + text, errRefused);
  };
  // Opens and checks a record directory; -1 with *err set when it fails.
  auto openDir = [&](int at, const std::string& name, const std::string& shown, base::Error* err) {
    int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      struct stat lst;
      const bool link = e == ELOOP || (e == ENOTDIR && ::fstatat(at, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
                                       S_ISLNK(lst.st_mode));
      if (link) {
        *err = refuse(shown == dir ? "ist ein symbolischer link"
                                   : "ist unsicher: " + shown + " ist ein symbolischer link");
      } else if (e == ENOENT && mode == ClaimMode::kExisting) {
        *err = base::Error::Wrap(dir, errNoRecord);
      } else {
        *err = failure(shown, e);
      }
      return -1;
    }
    struct stat st;
    std::string why = ::fstat(fd, &st) != 0 ? ErrnoText(errno) : Unsafe(st);
    if (!why.empty()) {
      ::close(fd);
      *err = refuse(shown == dir ? why : "ist unsicher: " + shown + " " + why);
      return -1;
    }
    return fd;
  };
  // Opens the lock file of directory fd and takes the lock; -1 with *err.
  auto takeLock = [&](int fd, base::Error* err) {
    int lfd = ::openat(fd, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (lfd < 0) {
      int e = errno;
      *err = e == ELOOP ? refuse("ist unsicher: " + std::string(kLockFile) + " ist ein symbolischer link")
                        : failure(dir + "/" + kLockFile, e);
      return -1;
    }
    struct stat st;
    if (::fstat(lfd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(lfd);
      *err = refuse("ist unsicher: " + std::string(kLockFile) + " ist keine eigene datei");
      return -1;
    }
    int r;
    while ((r = ::flock(lfd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      int e = errno;
      ::close(lfd);
      *err = e == EWOULDBLOCK ? refuse("wird gerade von einem anderen lauf benutzt; "
                                       "zwei läufe auf einem protokoll gehen nicht")
                              : failure(dir + "/" + kLockFile, e);
      return -1;
    }
    return lfd;
  };

  base::Error err;
  int oldLock = -1;  // the previous record's lock, held until the new one is ours
  auto dropOld = [&] {
    if (oldLock >= 0) ::close(oldLock);
    oldLock = -1;
  };
  if (mode == ClaimMode::kNew) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
      if (fd >= 0) ::close(fd);
      fd = openDir(AT_FDCWD, dir, dir, &err);
      if (fd < 0) return err;
      oldLock = takeLock(fd, &err);
      if (oldLock < 0) {
        ::close(fd);
        return err;
      }
      struct stat st;
      const bool hasRecord = ::fstatat(fd, kEventsFile, &st, AT_SYMLINK_NOFOLLOW) == 0;
      ::close(fd);
      if (hasRecord) {
        // A new research starts a new record; the old one goes to .alt,
        // replacing the one before it.
        const std::string old = dir + ".alt";
        std::string parent, base;
        SplitPath(old, &parent, &base);
        int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int e = pfd < 0 ? errno : 0;
        if (e == 0 && ::fstatat(pfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          std::string why = Unsafe(st);
          if (!why.empty()) {
            ::close(pfd);
            dropOld();
            return refuse("lässt sich nicht beiseitelegen: " + old + " " + why);
          }
        }
        if (e == 0) e = RemoveTree(pfd, base.c_str(), 0);
        if (pfd >= 0) ::close(pfd);
        if (e == 0 && ::rename(dir.c_str(), old.c_str()) != 0) e = errno;
        if (e != 0) {
          dropOld();
          return refuse("lässt sich nicht nach " + old + " beiseitelegen (" + ErrnoText(e) +
                        "); eine neue recherche beginnt erst, wenn es verschoben oder gelöscht ist");
        }
        moved_ = old;
      }
    }
  }

  if (mode != ClaimMode::kExisting && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    int e = errno;
    dropOld();
    return failure(dir, e);
  }
  int fd = openDir(AT_FDCWD, dir, dir, &err);
  if (fd < 0) {
    dropOld();
    return err;
  }
  // With nothing moved aside the lock taken above is on this very .lock:
  // keep it (a second open of the file would not get the lock its own first
  // open holds).
  int lfd = -1;
  struct stat held, here;
  if (oldLock >= 0 && moved_.empty() && ::fstat(oldLock, &held) == 0 &&
      ::fstatat(fd, kLockFile, &here, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == here.st_dev &&
      held.st_ino == here.st_ino) {
    lfd = oldLock;
    oldLock = -1;
  } else {
    lfd = takeLock(fd, &err);
  }
  dropOld();
  if (lfd < 0) {
    ::close(fd);
    return err;
  }
  auto give_up = [&](base::Error e, int more = -1) {
    if (more >= 0) ::close(more);
    ::close(fd);
    ::close(lfd);
    return e;
  };
  if (::mkdirat(fd, kPagesDir, 0755) != 0 && errno != EEXIST) {
    return give_up(failure(dir + "/" + kPagesDir, errno));
  }
  int pfd = openDir(fd, kPagesDir, kPagesDir, &err);
  if (pfd < 0) return give_up(err);
  int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (mode == ClaimMode::kExisting ? 0 : O_CREAT);
  int efd = ::openat(fd, kEventsFile, flags, 0644);
  if (efd < 0) {
    int e = errno;
    if (e == ENOENT) return give_up(base::Error::Wrap(dir, errNoRecord), pfd);
    if (e == ELOOP) {
      return give_up(refuse("ist unsicher: " + std::string(kEventsFile) + " ist ein symbolischer link"), pfd);
    }
    return give_up(failure(dir + "/" + kEventsFile, e), pfd);
  }
  struct stat st;
  if (::fstat(efd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(efd);
    return give_up(refuse("ist unsicher: " + std::string(kEventsFile) + " ist keine eigene, gewöhnliche datei"),
                   pfd);
  }
  ::fcntl(efd, F_SETFL, O_APPEND);  // blocking again: O_NONBLOCK only kept a FIFO from hanging the open
  dir_fd_ = fd;
  lock_fd_ = lfd;
  pages_fd_ = pfd;
  claimed_events_ = efd;
  claimed_ = dir;
  return {};
}

bool Writer::Claimed(const std::string& dir) {
  std::lock_guard lock(mu_);
  return lock_fd_ >= 0 && claimed_ == dir;
}

std::string Writer::Moved() {
  std::lock_guard lock(mu_);
  return moved_;
}

base::Error Writer::Open(const std::string& dir, int run, std::vector<std::string> secrets) {
  if (!Claimed(dir)) {
    if (base::Error err = Claim(dir, ClaimMode::kKeep)) return err;
  }
  std::lock_guard lock(mu_);
  if (claimed_events_ < 0 && fd_ >= 0) {  // opened again: the event log is open already
    claimed_events_ = fd_;
    fd_ = -1;
  }
  warned_ = false;
  if (claimed_events_ < 0) {
    return base::Error::New(dir + ": protokoll nicht schreibbar");
  }
  if (int e = CutTornTail(claimed_events_)) {
    ReleaseLocked();
    return base::Error::New(dir + "/" + kEventsFile + ": " + ErrnoText(e));
  }
  fd_ = claimed_events_;
  claimed_events_ = -1;
  dir_ = dir;
  run_ = run;
  next_page_ = HighestPage(pages_fd_) + 1;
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
    // Written under the lock: page files are small next to the page load
    // and the judgement that precede them, and numbers stay in order. Only
    // a new file will do: an existing name was put there by someone else.
    int fd = next_page_ > kMaxPage + 1
                 ? -1
                 : ::openat(pages_fd_, name.c_str() + sizeof kPagesDir,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int e = next_page_ > kMaxPage + 1 ? EFBIG : fd < 0 ? errno : WriteAll(fd, text);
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
  if (fd_ >= 0) ::fdatasync(fd_);
  ReleaseLocked();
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
