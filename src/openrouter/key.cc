// The key check: what the service says about OPENROUTER_KEY.
#include "base/text.h"
#include "openrouter/decode.h"
#include "openrouter/internal.h"
#include "settings/settings.h"

namespace velmora::openrouter {

namespace {

// Used when the caller passes a timeout of zero or less.
constexpr auto kKeyTimeout = std::chrono::seconds(10);
constexpr const char* kKeyPath = "/api/v1/key";

// The two optionals keep "no value" apart from 0, which for a limit are opposite statements.
struct keyDataT {
  std::string Label;                     // json "label"
  std::optional<double> Limit;           // json "limit": null when the key has none
  std::optional<double> LimitRemaining;  // json "limit_remaining"
  double Usage = 0;                      // json "usage"
  bool IsFreeTier = false;               // json "is_free_tier"
};
// Error is optional so that an answer without an error object differs from one whose object is
// empty.
struct keyRespT {
  keyDataT Data;                  // json "data"
  std::optional<chatErrT> Error;  // json "error"
};

// The unused Tag argument selects the overload for a record type. A member is tied to its JSON
// name only by its entry here, so a new member needs one too.
TypeDesc describeRecord(Tag<keyDataT>) {
  return Record<keyDataT>("openrouter.keyDataT", {
                                                     Field("Label", &keyDataT::Label, "label"),
                                                     Field("Limit", &keyDataT::Limit, "limit"),
                                                     Field("LimitRemaining", &keyDataT::LimitRemaining, "limit_remaining"),
                                                     Field("Usage", &keyDataT::Usage, "usage"),
                                                     Field("IsFreeTier", &keyDataT::IsFreeTier, "is_free_tier"),
                                                 });
}
TypeDesc describeRecord(Tag<keyRespT>) {
  return Record<keyRespT>("openrouter.keyRespT", {
                                                     Field("Data", &keyRespT::Data, "data"),
                                                     Field("Error", &keyRespT::Error, "error"),
                                                 });
}

}  // namespace

// info is reset first and filled only after the last check, so every failure leaves it at its
// defaults.
base::Error CheckKey(std::chrono::nanoseconds timeout, KeyInfo* info) {
  *info = KeyInfo{};
  const base::Deadline deadline =
      base::After(timeout > std::chrono::nanoseconds::zero() ? timeout : std::chrono::nanoseconds(kKeyTimeout));
  const std::string apiKey = settings::Get().OPENROUTER_KEY;
  if (apiKey.empty()) return base::Error::New("OPENROUTER_KEY nicht gesetzt");

  std::string base;
  if (base::Error err = baseURL(&base)) return base::Error::Wrap("request bauen", err);
  // A line feed in the key would end the header line early, so control characters other than tab
  // are refused before sending. The unsigned type keeps bytes from 0x80 up from comparing as
  // negative and being refused.
  for (unsigned char c : apiKey) {
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return base::Error::Wrap("request bauen",
                               base::Error::New("ungültiger wert für header \"Authorization\" (steuerzeichen im schlüssel)"));
  }
  base::HttpRequest req;
  req.method = "GET";
  req.url = base + kKeyPath;
  req.headers = {{"Authorization", "Bearer " + apiKey}};
  base::HttpResponse resp;
  if (base::Error err = chatClient().Do(req, deadline, &resp)) return err;

  keyRespT r;
  // Not returned at once: checkAnswer weighs the decode error together with the response and the
  // error object.
  base::Error decodeErr = decodeJSON(resp.body, &r);
  if (base::Error err = checkAnswer(resp, decodeErr, r.Error ? &*r.Error : nullptr)) return err;
  // An error object that passed checkAnswer still fails the call.
  if (r.Error) return asError(*r.Error);
  info->Label = r.Data.Label;
  // Taken from limit_remaining, not from limit: a used-up limit gives true with 0 left, no value
  // gives false with 0.
  info->HasLimit = r.Data.LimitRemaining.has_value();
  info->LimitRemaining = r.Data.LimitRemaining.value_or(0);
  info->Usage = r.Data.Usage;
  info->FreeTier = r.Data.IsFreeTier;
  return {};
}

}  // namespace velmora::openrouter
