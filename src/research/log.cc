#include "research/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "base/text.h"
#include "openrouter/models.h"
#include "research/status.h"

namespace velmora::research {

namespace {

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kRed = "\x1b[31m";

// Colours on or off: -1 until the first line decides it, which is after the
// settings are loaded, so a NO_COLOR from .env counts (tests may force it
// before they log). Atomic so that the first lines of several threads agree.
std::atomic<int> logColor{-1};

bool colorOn() {
  int v = logColor.load(std::memory_order_relaxed);
  if (v < 0) {
    int decided = useColor() ? 1 : 0;
    logColor.compare_exchange_strong(v, decided);
    v = logColor.load();
  }
  return v == 1;
}

// Serialises the writing of whole lines; also guards logOut.
std::mutex logMu;
std::ostream* logOut = nullptr;  // nullptr: standard error

void writeLocked(const std::string& line) {
  std::ostream& out = logOut ? *logOut : std::cerr;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

std::string vformat(const char* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap2);
  va_end(ap2);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), fmt, ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

std::string colored(const char* color, const std::string& text) {
  if (!colorOn()) return text;
  return std::string(color) + text + kReset;
}

// Writes one stamped line; text is already safe for the terminal.
void writeLine(std::string_view text) {
  std::string line = prefix();
  line += ' ';
  line += text;
  line += '\n';
  std::lock_guard lock(logMu);
  writeLocked(line);
}

void logSymbol(const char* color, const char* symbol, const std::string& text) {
  writeLine(colored(color, std::string(symbol) + base::Displayable(text)));
}

// Code points in s (continuation bytes not counted).
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The LLM client's warnings become our warning lines. Installed while the
// process starts, before any request can run (OnWarning is a plain function
// pointer, initialised before any constructor runs).
void warningLine(const std::string& msg) { logWarn("%s", msg.c_str()); }
const bool warningHookInstalled = [] {
  openrouter::OnWarning = &warningLine;
  return true;
}();

}  // namespace

bool useColor() {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

std::string prefix() {
  SummaryT s = ResearchStatus().Summary();
  long long secs = static_cast<long long>(s.Elapsed.count());
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%02lld:%02lld $%.4f]", secs / 60, secs % 60, s.CostUSD);
  return colored(kDim, buf);
}

void logLine(std::string_view text) { writeLine(base::Displayable(text)); }

void logStep(int nr, std::string_view title) {
  char head[64];
  std::snprintf(head, sizeof head, "━━ STEP %d/%d · ", nr, 4);
  std::string header = head;
  header += base::Displayable(title);
  header += ' ';
  size_t count = codePoints(header);
  size_t rules = count < 60 ? 64 - count : 4;
  for (size_t i = 0; i < rules; ++i) header += "━";
  if (colorOn()) header = std::string(kBold) + kCyan + header + kReset;
  std::string out = "\n" + header + "\n";
  std::lock_guard lock(logMu);
  writeLocked(out);
}

void logInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  logLine(text);
}

void logOK(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  logSymbol(kGreen, "✔ ", text);
}

void logWarn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  logSymbol(kYellow, "⚠ ", text);
}

void logError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  logSymbol(kRed, "✖ ", text);
}

void logPage(std::string_view url, double rating) {
  double scaled = 10 * rating + 0.5;
  int full = 0;
  if (scaled >= 10) {
    full = 10;
  } else if (scaled > 0) {  // NaN fails both tests: no block
    full = static_cast<int>(scaled);
  }
  std::string bar;
  for (int i = 0; i < 10; ++i) bar += i < full ? "█" : "░";
  char num[64];
  std::snprintf(num, sizeof num, " %.2f", rating);
  std::string text = bar + num;
  if (rating >= 0.6) {
    text = colored(kGreen, text);
  } else if (rating > 0.5) {
    text = colored(kYellow, text);
  } else {
    text = colored(kDim, text);
  }
  text += ' ';
  text += base::Displayable(url);
  writeLine(text);
}

void setLogOutputForTest(std::ostream* out) {
  std::lock_guard lock(logMu);
  logOut = out;
}

void setLogColorForTest(bool on) { logColor.store(on ? 1 : 0); }

}  // namespace velmora::research
