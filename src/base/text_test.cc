#include "base/text.h"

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
  EXPECT_EQ(TrimSpace(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_TRUE(ValidUTF8("Grüße"));
  EXPECT_FALSE(ValidUTF8("Gr\xfc\xdf" "e"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // surrogate
}

}  // namespace
}  // namespace velmora::base
