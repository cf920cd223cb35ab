// The whole check: the offline findings, the section text, and the support
// requests against a local fake of the chat service.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "check/check.h"
#include "testing/openrouter_fake.h"

namespace velmora::check {
namespace {

using testing::FakeOpenRouter;

// The tests rely on the exact wording: source 1 has the prices and a quotation, source 2 the range
// 3 to 4, source 3 the 70 percent.
std::vector<SourceT> Sources() {
  return {
      {"https://a.org/kosten", "Kosten",
       "# Kosten\n\nEine Luft-Wasser-Wärmepumpe kostet im Altbau meist 25.000 bis 40.000 Euro. "
       "Der Verband sagt: \"Die Wärmepumpe ist auch im Altbau effizient.\"\n"},
      {"https://b.org/jaz", "JAZ", "Die Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4.\n"},
      {"https://c.org/foerderung", "Förderung", "Der Staat fördert den Tausch mit bis zu 70 Prozent der Kosten.\n"},
  };
}

// Five cited sentences, one per situation: figures that are in the source, a figure that is not
// (5), an altered quotation, a mark without a source, and a claim with nothing to look up. The
// last sentence has no mark and must not appear in the result.
const char kReport[] =
    "## Zusammenfassung\n\n"
    "Eine Wärmepumpe kostet im Altbau 25.000 bis 40.000 Euro [1]. "
    "Die Jahresarbeitszahl liegt zwischen 3 und 5 [2]. "
    "Der Verband nennt sie „im Altbau besonders günstig“ [1]. "
    "Gefördert werden bis zu 70 % [9]. "
    "Das lohnt sich fast immer [3].\n\n"
    "Ein Satz ohne Beleg.\n";

// No fake service is installed, since an offline check sends no request.
TEST(CheckTest, OfflineFindings) {
  OptionsT opts;
  opts.offline = true;
  ResultT r = Check(kReport, Sources(), opts);
  ASSERT_EQ(r.sentences.size(), 5u);
  EXPECT_FALSE(r.supportChecked);
  EXPECT_EQ(r.requests, 0);
  // The first and last sentences have no finding, yet they are NotChecked and not Supported: only
  // the model can confirm support. The sentence citing [9] has no passage because there is no
  // valid source to search.
  struct Want {
    Verdict verdict;
    std::string detail;
    int passageSource;
  } want[] = {
      {Verdict::NotChecked, "", 0},
      {Verdict::FigureMissing, "Die Zahl 5 steht in Quelle [2] nicht.", 2},
      {Verdict::QuoteMissing, "Das Zitat „im Altbau besonders günstig“ steht so nicht in Quelle [1].", 1},
      {Verdict::UnknownSource, "Quelle [9] gibt es nicht (die Quellenliste hat 3 Einträge).", 0},
      {Verdict::NotChecked, "", 0},
  };
  for (size_t i = 0; i < r.sentences.size(); ++i) {
    SCOPED_TRACE(r.sentences[i].sentence.text);
    EXPECT_EQ(r.sentences[i].verdict, want[i].verdict);
    EXPECT_EQ(r.sentences[i].detail, want[i].detail);
    EXPECT_EQ(r.sentences[i].passageSource, want[i].passageSource);
  }
  // The finding on the figure 5 brings up the closest text of source 2.
  EXPECT_EQ(r.sentences[1].passage, "Die Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4.");
  EXPECT_EQ(SummaryLine(r),
            "0 von 5 belegten Sätzen gestützt, 1 Zahl nicht in der Quelle, 1 Zitat nicht in der Quelle, "
            "1 mit unbekannter Quelle, 2 nicht geprüft");
  EXPECT_EQ(LogText(r), "belegprüfung: " + SummaryLine(r) + " (nur ohne modell geprüft)");
}

// A fake judge: for every sentence the verdict the test wants, by the
// sentence's text.
struct Judge {
  // The key has to equal the sentence as the prompt lists it, without its marks.
  std::map<std::string, std::pair<std::string, std::string>> byText;  // sentence -> verdict, passage
  // Sources answered with HTTP 503 instead of verdicts.
  std::set<int> failSources;
  // Atomic because requests overlap and the calls count themselves.
  std::atomic<int> inFlight{0}, peak{0};

  FakeOpenRouter::Reply operator()(const FakeOpenRouter::Seen& req) {
    int now = ++inFlight;
    // Raises peak to now unless it is already as high. When another call changed peak in between,
    // the failed exchange loads the new value into p and the condition is tested again.
    for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    // Keeps each request open long enough for the others to arrive; the test's peak of 3 and its
    // minimum of 400 ms both depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    --inFlight;
    std::string user = req.json["messages"][1]["content"].get<std::string>();
    std::smatch m;
    // The source number is read from the start of the user message, so the judge depends on the
    // prompt beginning with "Source [n]".
    std::regex_search(user, m, std::regex(R"(^Source \[(\d+)\])"));
    int source = std::stoi(m[1]);
    if (failSources.count(source))
      return {503, R"({"error":{"message":"Provider returned error","code":503}})"};
    nlohmann::json verdicts = nlohmann::json::array();
    // 18 is the length of the searched phrase including its line break, so list starts at the
    // first numbered sentence.
    std::string list = user.substr(user.find("cite this source:\n") + 18);
    std::regex line(R"((\d+)\. ([^\n]*)\n)");
    for (std::sregex_iterator it(list.begin(), list.end(), line), end; it != end; ++it) {
      // An unlisted sentence gets "supported" with an empty passage, which Check does not accept
      // as support.
      auto v = byText.count((*it)[2]) ? byText[(*it)[2]] : std::make_pair(std::string("supported"), std::string(""));
      verdicts.push_back({{"sentence", std::stoi((*it)[1])}, {"verdict", v.first}, {"passage", v.second}});
    }
    nlohmann::json answer = {{"verdicts", verdicts}};
    // 0.002 is the cost of one answer; the expected sums below follow from it.
    return {200, FakeOpenRouter::ChatAnswer(answer.dump(), "medium/model", "stop", 100, 20, 0.002)};
  }
};

// Runs the online path for six sentences and checks the requests, the costs, the merged verdicts
// and the rendered text.
TEST(CheckTest, SupportRequestsPerSourceWithPassageCheckAndCosts) {
  FakeOpenRouter fake;
  fake.Install();
  // The atomics make Judge impossible to copy, so the handler shares it by pointer and the test
  // can read peak afterwards.
  auto judge = std::make_shared<Judge>();
  const std::string s1 = "Eine Wärmepumpe kostet im Altbau 25.000 bis 40.000 Euro.";
  const std::string s5 = "Das lohnt sich fast immer.";
  const std::string s6 = "Der Staat fördert den Tausch und spart viel Geld.";
  judge->byText[s1] = {"supported", "Eine Luft-Wasser-Wärmepumpe kostet im Altbau meist 25.000 bis 40.000 Euro."};
  judge->byText[s5] = {"supported", "Der Staat zahlt immer alles."};  // not in the source
  // A piece of a sentence is enough as a passage; this one stops before "der Kosten".
  judge->byText[s6] = {"partly", "Der Staat fördert den Tausch mit bis zu 70 Prozent"};
  judge->byText["Die Jahresarbeitszahl liegt zwischen 3 und 5."] = {"partly", "Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4"};
  fake.Respond([judge](const FakeOpenRouter::Seen& s) { return (*judge)(s); });

  // The added sentence cites two sources and so goes into two of the requests.
  std::string report = std::string(kReport) + "Der Staat fördert den Tausch und spart viel Geld [1, 3].\n";
  // Empty options: the support check is on, with the default models and time limit.
  ResultT r = Check(report, Sources(), {});
  ASSERT_EQ(r.sentences.size(), 6u);
  EXPECT_TRUE(r.supportChecked);

  // One request per cited source (not for [9]), all at the same time, each
  // to the medium models under a schema.
  std::vector<FakeOpenRouter::Seen> seen = fake.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // Reaches 3 only if the third request came in while the first two were still waiting in the
  // judge.
  EXPECT_EQ(judge->peak.load(), 3);
  for (const auto& s : seen) {
    EXPECT_EQ(s.json["models"], nlohmann::json(openrouter::MediumModels));
    EXPECT_EQ(s.json["response_format"]["json_schema"]["schema"]["required"], nlohmann::json({"verdicts"}));
    // Looks for the instruction to copy passages verbatim, on which the comparison with the source
    // text relies.
    EXPECT_NE(s.json["messages"][0]["content"].get<std::string>().find("character for character"), std::string::npos);
  }
  EXPECT_EQ(r.requests, 3);
  EXPECT_EQ(r.failed, 0);
  // Three answers at 0.002 each; compared with a tolerance because the sum is floating point.
  EXPECT_NEAR(r.cost, 0.006, 1e-12);
  ASSERT_EQ(r.calls.size(), 3u);
  for (const CallT& c : r.calls) {
    EXPECT_EQ(c.usage.Model, "medium/model");
    // The time is measured around the whole request, so it includes the judge's 400 ms wait.
    EXPECT_GE(c.ms, 400);
    EXPECT_EQ(c.error, "");
  }

  EXPECT_EQ(r.sentences[0].verdict, Verdict::Supported);
  EXPECT_EQ(r.sentences[0].passageSource, 1);
  EXPECT_FALSE(r.sentences[0].closest);
  EXPECT_EQ(r.sentences[1].verdict, Verdict::FigureMissing);  // the offline finding wins
  EXPECT_EQ(r.sentences[2].verdict, Verdict::QuoteMissing);
  EXPECT_EQ(r.sentences[3].verdict, Verdict::UnknownSource);
  // The judge's passage does not occur: not supported.
  EXPECT_EQ(r.sentences[4].verdict, Verdict::Unsupported);
  // The second sentence of the detail gives the reason why a "supported" from the model was turned
  // down.
  EXPECT_EQ(r.sentences[4].detail,
            "Quelle [3] stützt die Aussage nicht. Die vom Prüfmodell genannte Belegstelle steht nicht in der Quelle.");
  // [1] says supported with an empty passage (does not occur), [3] partly: partly.
  EXPECT_EQ(r.sentences[5].verdict, Verdict::Partly);
  // The judge answers both sources alike, but this passage occurs only in the text of [3]. For [1]
  // it counts as unsupported, and the better answer of [3] decides.
  EXPECT_EQ(r.sentences[5].passage, "Der Staat fördert den Tausch mit bis zu 70 Prozent");
  EXPECT_EQ(r.sentences[5].passageSource, 3);

  // Six verdicts, one of each kind; "nicht geprüft" is absent because its count is 0.
  EXPECT_EQ(SummaryLine(r),
            "1 von 6 belegten Sätzen gestützt, 1 teilweise, 1 ohne Beleg in der Quelle, 1 Zahl nicht in der Quelle, "
            "1 Zitat nicht in der Quelle, 1 mit unbekannter Quelle");
  EXPECT_EQ(LogText(r), "belegprüfung: " + SummaryLine(r) + " (3 anfragen, $0.0060)");
  std::string section = Section(r);
  EXPECT_EQ(section.rfind("\n\n## Belegprüfung\n\n1 von 6 belegten Sätzen gestützt, ", 0), 0u);
  // Both findings appear although only the figure sets the verdict. The passage the model gave is
  // labelled as the nearest text, because the verdict is not Partly.
  EXPECT_NE(section.find("\n\n- „Die Jahresarbeitszahl liegt zwischen 3 und 5.“ [2]: Die Zahl 5 steht in Quelle [2] "
                         "nicht. Quelle [2] stützt die Aussage nur teilweise.\n  Nächste Stelle in Quelle [2]: "
                         "„Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4“\n"),
            std::string::npos)
      << section;
  // Here the verdict is Partly, so the passage is presented as evidence.
  EXPECT_NE(section.find("\n- „Der Staat fördert den Tausch und spart viel Geld.“ [1, 3]: Quelle [3] stützt die "
                         "Aussage nur teilweise.\n  Beleg in Quelle [3]: „Der Staat fördert den Tausch mit bis zu 70 "
                         "Prozent“"),
            std::string::npos)
      << section;
  EXPECT_EQ(section.find("„Eine Wärmepumpe kostet"), std::string::npos);  // supported sentences are not listed
}

// One source fails. A sentence that cites only that source stays open, while one that also cites a
// working source can still be supported.
TEST(CheckTest, FailedRequestLeavesItsSentencesUnchecked) {
  FakeOpenRouter fake;
  fake.Install();
  auto judge = std::make_shared<Judge>();
  judge->failSources = {2};
  judge->byText["Sie kostet 25.000 Euro."] = {"supported", "kostet im Altbau meist 25.000 bis 40.000 Euro"};
  fake.Respond([judge](const FakeOpenRouter::Seen& s) { return (*judge)(s); });
  // The second sentence goes to both sources; the answer of [1] is enough for it.
  ResultT r = Check("Die JAZ liegt zwischen 3 und 4 [2]. Sie kostet 25.000 Euro [1, 2].", Sources(), {});
  ASSERT_EQ(r.sentences.size(), 2u);
  EXPECT_EQ(r.sentences[0].verdict, Verdict::NotChecked);
  EXPECT_EQ(r.sentences[1].verdict, Verdict::Supported);  // [1] answered
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.firstError, "quelle [2]: HTTP 503: Provider returned error");
  // $0.0020 is the one successful answer; the failed request adds no cost but counts among the 2
  // requests.
  EXPECT_EQ(LogText(r),
            "belegprüfung: 1 von 2 belegten Sätzen gestützt, 1 nicht geprüft (2 anfragen, $0.0020, 1 fehlgeschlagen: "
            "quelle [2]: HTTP 503: Provider returned error)");
  // The unchecked sentence is counted but gets no list item.
  EXPECT_EQ(Section(r), "\n\n## Belegprüfung\n\n1 von 2 belegten Sätzen gestützt, 1 nicht geprüft");
}

TEST(CheckTest, TimeLimitAndEverythingSupported) {
  FakeOpenRouter fake;
  fake.Install();
  fake.Respond([](const FakeOpenRouter::Seen& req) {
    std::string user = req.json["messages"][1]["content"].get<std::string>();
    // The same answer goes to both requests. For the first sentence "liegt" and "zwischen" are the
    // shared content words, just the 2 required; "Die", "JAZ", "und" and the single digits do not
    // count.
    FakeOpenRouter::Reply rep{200, FakeOpenRouter::ChatAnswer(
                                       R"({"verdicts":[{"sentence":1,"verdict":"supported","passage":"Die Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4"}]})")};
    // Only source 1 is delayed, so its request runs into the 1000 ms limit set below while source
    // 2 answers in time.
    if (user.rfind("Source [1]", 0) == 0) rep.delayMs = 2500;  // slower than the time limit
    return rep;
  });
  OptionsT opts;
  opts.timeout = std::chrono::milliseconds(1000);
  ResultT r = Check("Die JAZ liegt zwischen 3 und 4 [2].\n\nDie Pumpe kostet 40.000 Euro [1].", Sources(), opts);
  ASSERT_EQ(r.sentences.size(), 2u);
  EXPECT_EQ(r.sentences[0].verdict, Verdict::Supported);
  EXPECT_EQ(r.sentences[1].verdict, Verdict::NotChecked);
  EXPECT_EQ(r.failed, 1);
  // Only the start is compared, since the rest of the text comes from the transport.
  EXPECT_NE(r.firstError.find("quelle [1]: request senden: "), std::string::npos) << r.firstError;

  // All supported: the section is the one line.
  ResultT all;
  // Built by hand, without Check: Section needs only the verdicts here.
  all.supportChecked = true;
  all.sentences.resize(2);
  all.sentences[0].verdict = all.sentences[1].verdict = Verdict::Supported;
  EXPECT_EQ(Section(all), "\n\n## Belegprüfung\n\n2 von 2 belegten Sätzen gestützt");
  EXPECT_EQ(SummaryLine(ResultT{}), "keine belegten Sätze");
}

// A "verified" passage that is one common word, cut with an ellipsis, or
// about something else does not make a sentence supported.
TEST(CheckTest, PassageMustCarryTheSentence) {
  // Contains the claim word for word next to unrelated sentences, so a passage can occur in the
  // source and still say nothing about the claim.
  const std::vector<SourceT> sources = {
      {"https://b.org/jaz", "JAZ",
       "Die Studie zeigt: Die Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4. "
       "Die Geräte sind leise. Die Kosten sind hoch.\n"}};
  const std::string sentence = "Die Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4 [1].";
  struct Case {
    std::string passage;
    Verdict want;
  } cases[] = {
      {"Die", Verdict::Unsupported},
      {"Die Studie \u2026 sind", Verdict::Unsupported},
      {"Die Studie zeigt ... sind leise", Verdict::Unsupported},
      {"Die Studie zeigt: Die Jahresarbeitszahl [\u2026] zwischen 3 und 4", Verdict::Unsupported},
      {"Die Geräte sind leise. Die Kosten sind hoch.", Verdict::Unsupported},  // long, but about other things
      {"Jahresarbeitszahl liegt in sanierten Altbauten", Verdict::Supported},
      {"Die Jahresarbeitszahl liegt in sanierten Altbauten zwischen 3 und 4.", Verdict::Supported},
  };
  // "Die" is under 5 words. "Die Geräte sind leise. Die Kosten sind hoch." has 8 but shares no
  // content word with the claim. "Jahresarbeitszahl liegt in sanierten Altbauten" has exactly 5
  // and passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passage);
    OptionsT opts;
    // Replaces the request, so no fake service is needed. Capturing c by reference is fine because
    // Check joins its threads before it returns.
    opts.ask = [&c](const std::string&, const std::string&, const std::vector<std::string>&, std::chrono::nanoseconds,
                    SupportAnswerT* out, openrouter::Usage*) {
      out->Verdicts = {{1, "supported", c.passage}};
      // An empty error means the request succeeded.
      return base::Error();
    };
    ResultT r = Check(sentence, sources, opts);
    ASSERT_EQ(r.sentences.size(), 1u);
    EXPECT_EQ(r.sentences[0].verdict, c.want);
    if (c.want == Verdict::Unsupported) {
      // The same reason is expected for each refused passage, those with an ellipsis included:
      // they get past the occurrence test and fail the one after it.
      EXPECT_EQ(r.sentences[0].detail,
                "Quelle [1] stützt die Aussage nicht. Die vom Prüfmodell genannte Belegstelle trägt die Aussage nicht "
                "(gekürzt, zu kurz oder ohne deren Begriffe).");
    }
  }
}

// The report's figures are read as German: a changed scale is a missing figure.
TEST(CheckTest, ChangedScaleIsAMissingFigure) {
  // Source 1 has 3 where the report says 3.000, and source 2 has Millionen where it says
  // Milliarden.
  const std::vector<SourceT> sources = {
      {"https://a.org/demo", "Demo", "Zu der Demonstration kamen nach Angaben der Polizei 3 Menschen.\n"},
      {"https://a.org/schaden", "Schaden", "Der Schaden wird auf 1,5 Millionen Euro geschätzt.\n"}};
  OptionsT opts;
  opts.offline = true;
  ResultT r = Check("Zu der Demonstration kamen 3.000 Menschen [1]. Der Schaden liegt bei 1,5 Milliarden Euro [2].",
                    sources, opts);
  ASSERT_EQ(r.sentences.size(), 2u);
  // Read as German, 3.000 is three thousand and does not match the 3 in the source.
  EXPECT_EQ(r.sentences[0].verdict, Verdict::FigureMissing);
  EXPECT_EQ(r.sentences[0].detail, "Die Zahl 3.000 steht in Quelle [1] nicht.");
  EXPECT_EQ(r.sentences[1].verdict, Verdict::FigureMissing);
  // The finding names the figure with its scale word, as the report wrote it.
  EXPECT_EQ(r.sentences[1].detail, "Die Zahl 1,5 Milliarden steht in Quelle [2] nicht.");
}

}  // namespace
}  // namespace velmora::check

namespace velmora::check {
namespace {

// A long page cannot overflow the checking model's context: the source goes
// in as the report model saw it, cut on a character boundary.
TEST(CheckTest, SupportPromptCutsTheSource) {
  // One byte short of the limit, so the two-byte "ä" that follows straddles it and has to be left
  // out whole.
  const std::string head(kSupportSourceBytes - 1, 'x');
  const std::string p = buildSupportPrompt(1, "t", "https://example.org/", head + "ä" + std::string(20000, 'y'), {"S."});
  EXPECT_NE(p.find("\nContent:\n" + head + "\n\n---\n"), std::string::npos) << "the two-byte character is not split";
  // Proves that nothing after the cut got in. It also requires that the fixed wording of the
  // prompt, the title and the address contain no "y".
  EXPECT_EQ(p.find('y'), std::string::npos);
  // A source below the limit goes in unchanged.
  const std::string whole = buildSupportPrompt(1, "t", "u", "kurz", {"S."});
  EXPECT_NE(whole.find("\nContent:\nkurz\n\n---\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::check
