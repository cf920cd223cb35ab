#include "base/text.h"

#include <random>

#include <gtest/gtest.h>

namespace velmora::base {
namespace {

TEST(Text, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"https://x.de/a b", "\"https://x.de/a b\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"Wärmepumpe €", "\"Wärmepumpe €\""},
      {"\xff" "a", "\"\\xffa\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xc3", "\"\\xc3\""},  // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Text, FormatUsesDotAndHandlesLongOutput) {
  EXPECT_EQ(Format("%.2f USD, %d min", 2.0, 10), "2.00 USD, 10 min");
  std::string big(5000, 'x');
  EXPECT_EQ(Format("<%s>", big.c_str()).size(), 5002u);
}

TEST(Text, TrimSpaceAndUTF8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t\r\n a b \n", "a b"},
      {"   ", ""},
      {"\u00a0\u00a0\u00a0", ""},                        // only no-break spaces
      {"\u00a0Wärme\u2003pumpe\u3000\u2029", "Wärme\u2003pumpe"},  // inner space stays
      {"\u0085x\u202f\u205f\u1680", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},                // zero width space is no white space
      {"\ufeffx", "\ufeffx"},
      {"\xa0x\xa0", "\xa0x\xa0"},                        // invalid bytes are never white space
      {"x\xc2", "x\xc2"},                                 // cut sequence at the end
      {"\xc2\xa0\xe3", "\xe3"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
  EXPECT_TRUE(ValidUTF8("Grüße"));
  EXPECT_FALSE(ValidUTF8("Gr\xfc\xdf" "e"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(ToValidUTF8("a\xff" "b\xed\xa0\x80"), "a\ufffdb\ufffd\ufffd\ufffd");
  EXPECT_EQ(ToValidUTF8("Grüße"), "Grüße");
}

TEST(Text, FoldCase) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Wärmepumpe Kosten", "WÄRMEPUMPE KOSTEN", true},
      {"STRASSE", "straße", true},                        // full folding: ß is ss
      {"ΣΟΦΊΑ", "σοφία", true},
      {"σοφος", "σοφοσ", true},                           // final sigma
      {"ПРИВЕТ", "привет", true},
      {"ǅemal", "ǆemal", true},                          // title case letter
      {"Ａｂｃ", "ａｂｃ", true},                           // full width letters
      {"Ǎ", "A\u030c", true},                             // composed and decomposed
      {"ǆ", "dž", false},                                // no compatibility mapping
      {"heat pump", "heat pumps", false},
      {"a\xff", "A\xff", true},                           // invalid bytes as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same) << c.a << " / " << c.b;
}

// Text from outside reaches the terminal as valid UTF-8 without a single
// acting control character; random bytes included.
TEST(Text, DisplayableIsSafeForTheTerminal) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Grüße €", "Grüße €"},
      {"\x1b[31mrot\x1b[0m", "\\x1b[31mrot\\x1b[0m"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi\u009b31m", "csi\\u009b31m"},                    // the one-byte CSI of C1
      {"bad\xff\xc3", "bad\ufffd\ufffd"},
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Displayable(c.in), c.want) << Quote(c.in);
  // A whole text keeps its lines and tabs, nothing else.
  EXPECT_EQ(DisplayableText("# T\n\n|a\t|\r\x1b[2J\x07\xff"), "# T\n\n|a\t|\\r\\x1b[2J\\x07\ufffd");

  // Arbitrary bytes that are the same on every run.
  std::mt19937 bytes(12345);
  for (int round = 0; round < 200; ++round) {
    std::string in(1 + round * 7, '\0');
    for (char& ch : in) {
      ch = static_cast<char>(bytes() >> 16);
    }
    std::string out = Displayable(in);
    ASSERT_TRUE(ValidUTF8(out));
    for (size_t i = 0; i < out.size();) {
      char32_t r;
      size_t n = DecodeRune(out, i, &r);
      ASSERT_FALSE(r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) << Quote(out);
      i += n;
    }
  }
}

}  // namespace
}  // namespace velmora::base
