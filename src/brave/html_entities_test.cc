#include "brave/html_entities.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::brave {
namespace {

TEST(UnescapeHTML, References) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text, no references", "plain text, no references"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt;&quot;x&quot;&apos;", "<b>\"x\"'"},
      {"caf&eacute; na&iuml;ve &Uuml;ber &szlig;", "café naïve Über ß"},
      // Names only HTML5 knows, two-code-point names, long names.
      {"&rightarrow; &NotEqualTilde; &fjlig; &CounterClockwiseContourIntegral;", "→ ≂̸ fj ∳"},
      {"&bne; &nbsp;|", "=⃥ \u00a0|"},
      // Legacy names work without ';', the longest known prefix wins.
      {"&amp &copy2024 &notit; &notin;", "& ©2024 ¬it; ∉"},
      {"&ampx &ltfoo", "&x <foo"},
      // Names are case-sensitive.
      {"&AMP; &Amp; &eAcute;", "& &Amp; &eAcute;"},
      // Numeric references, decimal and hex, with and without ';'.
      {"&#39;&#x27;&#X27;&#0039", "''''"},
      {"&#x1F600; &#128512;", "😀 😀"},
      {"&#150;&#x80;&#x9F;", "–€Ÿ"},  // Windows-1252 in the C1 range
      {"&#x81;", "\xC2\x81"},           // a C1 code without a Windows-1252 letter stays
      {"&#0; &#xD800; &#x110000; &#99999999999999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      // Not references: left as they are.
      {"& &; &#; &#x; &#xg; &unknown; &&amp;", "& &; &#; &#x; &#xg; &unknown; &&"},
      {"a & b && c", "a & b && c"},
      {"trailing &", "trailing &"},
      {"trailing &#", "trailing &#"},
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;",
       "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
      // Bytes around references are copied, invalid UTF-8 included.
      {"\xff&amp;\xfe", "\xff&\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeHTML(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velmora::brave
