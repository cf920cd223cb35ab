// The console progress log of a research, written to standard error.
//
// Lines look like
//   [02:17 $0.0421] ✔ 8 suchphrasen (modell qwen/qwen3.7-max)
//   [02:18 $0.0433] ████████░░ 0.84 https://example.org/page
// The stamp (elapsed research time as MM:SS, minutes growing past 99, and
// the spent dollars) comes from ResearchStatus().Summary(). Step headers
// carry no stamp. Colours are used when standard error is a terminal (any
// character device) and NO_COLOR is empty or unset; this is decided once when
// the process starts. At the same time the log installs itself as the LLM
// client's warning hook (openrouter::OnWarning), so the client's warnings
// become warning lines.
//
// Texts from outside (answers, addresses, titles, error texts) are written as
// valid UTF-8 with every control character shown visibly ("\x1b", "\n"), so
// the only line feeds the log writes are its own line ends.
//
// Any thread may log at any time. One mutex is held only while one line is
// written, so lines never interleave; the stamp is built before it is taken.
// Never log while holding the research status's mutex (the stamp takes it).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace velmora::research {

// True when colours should be used: NO_COLOR empty or unset, and standard
// error is a character device.
bool useColor();

// The stamp "[MM:SS $C.CCCC]", dim when colours are on.
std::string prefix();

// An empty line, then "━━ STEP nr/4 · title " filled with "━" to 64
// characters (at least 4 of them).
void logStep(int nr, std::string_view title);

// Stamped lines; logOK, logWarn and logError put "✔ ", "⚠ " and "✖ " in front
// (green, yellow, red when coloured).
void logInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logOK(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A stamped line with a ten-character rating bar, the rating (two decimals)
// and the address: green from 0.6, yellow above 0.5, dim otherwise.
void logPage(std::string_view url, double rating);

// A stamped line with text as it is (made safe for the terminal).
void logLine(std::string_view text);

// Tests only: send the log to out (nullptr: back to standard error) and force
// colours on or off. Call while nothing else logs.
void setLogOutputForTest(std::ostream* out);
void setLogColorForTest(bool on);

}  // namespace velmora::research
