#include "research/pagetext.h"

#include "base/text.h"

namespace velmora::research {

namespace {

// Letters and digits of any script; punctuation, symbols, arrows, dashes,
// quotation marks and emoji separate words.
bool IsWordRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  if (r < 0xC0) return r == 0xAA || r == 0xB5 || r == 0xBA;  // Latin-1 punctuation and symbols
  if (r == 0xD7 || r == 0xF7) return false;                  // × ÷
  if (r >= 0x2000 && r <= 0x2BFF) return false;              // punctuation, symbols, arrows, shapes
  if (r >= 0x3000 && r <= 0x303F) return false;              // CJK punctuation
  if (r >= 0xFE30 && r <= 0xFE4F) return false;
  if (r >= 0xFF00 && r <= 0xFF0F) return false;
  if (r >= 0xFFF0 && r <= 0xFFFF) return false;              // specials, U+FFFD
  if (r >= 0x1F000) return false;                            // emoji and pictographs
  return true;
}

// Kana and CJK ideographs.
bool IsIdeograph(char32_t r) {
  return (r >= 0x3040 && r <= 0x30FF) || (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0x20000 && r <= 0x2FFFF);
}

// Appends the words of s[from, to) to line; as link text when link.
void AddWords(std::string_view s, size_t from, size_t to, bool link, TextLine* line) {
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    line->words.push_back(std::move(word));
    word.clear();
    if (link) ++line->linkWords;
  };
  for (size_t i = from; i < to;) {
    char32_t r;
    size_t n = base::DecodeRune(s, i, &r);
    if (n == 0) {
      flush();
      ++i;
      continue;
    }
    if (IsIdeograph(r)) {
      // Chinese and Japanese run their words together: each character
      // counts as a word of its own.
      flush();
      word.append(s.substr(i, n));
      flush();
    } else if (IsWordRune(r)) {
      word.append(s.substr(i, n));
    } else {
      flush();
      // A full stop, question or exclamation mark before a blank (or the
      // end) ends a sentence; "3.5" and "z.B." inside words do not.
      const bool stop = r == '.' || r == '!' || r == '?' || r == 0x2026;
      if (stop && !link && (i + n >= to || s[i + n] == ' ' || s[i + n] == '\t') && !line->words.empty() &&
          (line->sentenceEnds.empty() || line->sentenceEnds.back() != line->words.size())) {
        line->sentenceEnds.push_back(line->words.size());
      }
    }
    i += n;
  }
  flush();
}

// For every '[' and '(' of s, the index of the bracket that closes it, or
// npos; one pass with a stack each, so that a line of ten thousand '[' costs
// no more than its length. A backslash escapes the next byte.
std::vector<size_t> MatchBrackets(std::string_view s) {
  constexpr size_t npos = std::string_view::npos;
  std::vector<size_t> match(s.size(), npos);
  std::vector<size_t> squares, rounds;
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case '\\':
        ++i;
        break;
      case '[':
        squares.push_back(i);
        break;
      case ']':
        if (!squares.empty()) {
          match[squares.back()] = i;
          squares.pop_back();
        }
        break;
      case '(':
        rounds.push_back(i);
        break;
      case ')':
        if (!rounds.empty()) {
          match[rounds.back()] = i;
          rounds.pop_back();
        }
        break;
      default:
        break;
    }
  }
  return match;
}

TextLine ReadLine(std::string_view s) {
  TextLine line;
  size_t i = 0, end = s.size();
  while (i < end && (s[i] == ' ' || s[i] == '\t' || s[i] == '>')) ++i;
  size_t hashes = 0;
  while (i + hashes < end && s[i + hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && (i + hashes == end || s[i + hashes] == ' ')) {
    line.heading = static_cast<int>(hashes);
    i += hashes;
  }
  const std::vector<size_t> match = MatchBrackets(s);
  size_t plain = i;  // start of the text not yet read
  bool noCloser = false;
  while (i < end) {
    char c = s[i];
    if (c == '[' || (c == '!' && i + 1 < end && s[i + 1] == '[')) {
      size_t open = c == '!' ? i + 1 : i;
      size_t close = match[open];
      size_t past = close != std::string_view::npos && close + 1 < end && s[close + 1] == '(' &&
                            match[close + 1] != std::string_view::npos
                        ? match[close + 1] + 1
                        : std::string_view::npos;
      if (past == std::string_view::npos) {
        ++i;
        continue;
      }
      AddWords(s, plain, i, false, &line);
      // The text of a link counts (as link text); an image's does not.
      if (c == '[') {
        const size_t first = line.words.size();
        AddWords(s, open + 1, close, true, &line);
        if (line.words.size() > first) line.linkSpans.emplace_back(first, line.words.size());
        ++line.links;
      }
      i = plain = past;
      continue;
    }
    if (c == '<' && !noCloser && s.substr(i, 5) == "<http") {
      size_t gt = s.find('>', i);
      noCloser = gt == std::string_view::npos;  // then no later '<http' closes either
      if (!noCloser) {
        AddWords(s, plain, i, false, &line);
        i = plain = gt + 1;
        continue;
      }
    }
    ++i;
  }
  AddWords(s, plain, end, false, &line);
  return line;
}

}  // namespace

std::vector<TextLine> ReadLines(std::string_view markdown) {
  const std::string folded = base::FoldCase(markdown);
  std::string_view s(folded);
  std::vector<TextLine> lines;
  for (size_t from = 0; from < s.size();) {
    size_t nl = s.find('\n', from);
    if (nl == std::string_view::npos) nl = s.size();
    TextLine line = ReadLine(s.substr(from, nl - from));
    if (!line.words.empty()) lines.push_back(std::move(line));
    from = nl + 1;
  }
  return lines;
}

std::vector<std::string> Words(std::string_view text) {
  const std::string folded = base::FoldCase(text);
  TextLine line;
  AddWords(folded, 0, folded.size(), false, &line);
  return std::move(line.words);
}

std::vector<std::pair<size_t, size_t>> Sentences(const TextLine& line) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t from = 0;
  for (size_t end : line.sentenceEnds) {
    if (end > from) out.emplace_back(from, end);
    from = end;
  }
  if (from < line.words.size()) out.emplace_back(from, line.words.size());
  return out;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out = " ";
  for (const std::string& w : words) {
    out += w;
    out += ' ';
  }
  return out;
}

}  // namespace velmora::research
