// Reading a record: the event lines and the page files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record/record.h"

namespace velmora::record {

// Turns a record directory back into data: Read parses the event log into JSON objects, and
// ReadPage strips the front matter from one page file. Both load the whole file through ReadFile,
// which also hands back the raw errno so that Read can tell a missing record from other failures.
// Neither takes the record's lock.
const base::Error errNoRecord = base::Error::New("kein protokoll");

namespace {

base::Error ReadFile(const std::string& path, std::string* out, int* err) {
  *err = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return base::Error::New(path + ": " + std::strerror(errno));
  }
  out->clear();
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      ::close(fd);
      return base::Error::New(path + ": " + std::strerror(*err));
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace

base::Error Read(const std::string& dir, std::vector<nlohmann::json>* events, bool* torn) {
  events->clear();
  if (torn) *torn = false;
  std::string text;
  int e = 0;
  if (base::Error err = ReadFile(dir + "/" + kEventsFile, &text, &e)) {
    if (e == ENOENT || e == ENOTDIR) return base::Error::Wrap(dir, errNoRecord);
    return err;
  }
  // The same rule as the writer's, so that what is ignored here is what the
  // next run cuts off, and never ends up in the middle.
  const size_t whole = TornTail(text);
  // From here text is empty or ends in a line feed, so the find in the loop below always succeeds.
  if (whole != text.size()) {
    if (torn) *torn = true;
    text.resize(whole);
  }
  size_t pos = 0, lineNo = 0;
  while (pos < text.size()) {
    ++lineNo;
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    // Blank lines are skipped but still counted, so lineNo matches what an editor shows.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    nlohmann::json ev = nlohmann::json::parse(line, nullptr, false);
    // The order matters: contains must come before ev["kind"], which would insert a null member if
    // the key were absent.
    if (ev.is_discarded() || !ev.is_object() || !ev.contains("kind") || !ev["kind"].is_string()) {
      // Events parsed before the broken line stay in *events.
      return base::Error::New("protokoll " + dir + "/" + kEventsFile + ": zeile " + std::to_string(lineNo) +
                              " ist kaputt");
    }
    events->push_back(std::move(ev));
  }
  return {};
}

base::Error ReadPage(const std::string& dir, const std::string& file, long long bytes, std::string* markdown) {
  markdown->clear();
  if (file.empty() || file.find("..") != std::string::npos || file[0] == '/') {
    return base::Error::New("seitendatei " + file + ": ungültiger name");
  }
  std::string text;
  int e = 0;
  if (base::Error err = ReadFile(dir + "/" + file, &text, &e)) return err;
  // The search starts at 3, the line feed ending the opening "---", so an empty header matches
  // too. The first match wins, leaving later "---" lines in the Markdown alone.
  size_t end = text.rfind("---\n", 0) == 0 ? text.find("\n---\n\n", 3) : std::string::npos;
  if (end == std::string::npos) {
    return base::Error::New("seitendatei " + file + ": kopf fehlt");
  }
  *markdown = text.substr(end + 6);
  // A negative bytes skips the length check.
  if (bytes >= 0 && static_cast<long long>(markdown->size()) != bytes) {
    markdown->clear();
    return base::Error::New("seitendatei " + file + ": unvollständig");
  }
  return {};
}

}  // namespace velmora::record
