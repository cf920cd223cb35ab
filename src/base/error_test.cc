/*
 * Checks how error values behave alone and in chains: the text they show, the causes they link,
 * the typed records found through them, and identity against sentinels. Each test builds its own
 * errors and shares no state with the others.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace velmora::base {
namespace {

struct FakeRecord {
  int status;
};
// Not attached to any error here; asking for it shows that As tells record types apart.
struct OtherRecord {
  std::string what;
};

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(static_cast<bool>(e));
  EXPECT_EQ(e.Text(), "");
  EXPECT_FALSE(e.Cause());
  EXPECT_EQ(As<FakeRecord>(e), nullptr);
}

TEST(Error, WrapChainsTextAndCause) {
  Error root = Error::New("verbindung abgelehnt");
  Error mid = Error::Wrap("request senden", root);
  Error top = Error::Wrap("seite laden", mid);
  EXPECT_EQ(top.Text(), "seite laden: request senden: verbindung abgelehnt");
  // Wrap links to the cause's own node instead of copying it, so identity holds at each level.
  EXPECT_TRUE(top.Cause().SameAs(mid));
  EXPECT_TRUE(top.Cause().Cause().SameAs(root));
  EXPECT_FALSE(top.Cause().Cause().Cause());
}

TEST(Error, WrappingNothingStaysAFailure) {
  Error e = Error::Wrap("kontext", Error());
  EXPECT_TRUE(e);
  EXPECT_EQ(e.Text(), "kontext: <nil>");
}

TEST(Error, TypedRecordFoundAnywhereInChain) {
  Error typed = Error::Typed(FakeRecord{404}, "HTTP 404: Not Found");
  Error wrapped = Error::Wrap("b", Error::Wrap("a", typed));
  ASSERT_NE(As<FakeRecord>(wrapped), nullptr);
  EXPECT_EQ(As<FakeRecord>(wrapped)->status, 404);
  EXPECT_EQ(As<OtherRecord>(wrapped), nullptr);
  // The nearest record wins when two of a kind are chained.
  Error outer = Error::WithCause("x", Error::Typed(FakeRecord{500}, "y"));
  Error both = Error::Wrap("z", Error::WithCause("w", outer));
  EXPECT_EQ(As<FakeRecord>(both)->status, 500);
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  const Error stop = Error::New("stop");
  const Error lookalike = Error::New("stop");
  EXPECT_TRUE(Is(stop, stop));
  // Wrap creates a new node, so this match is found one cause down, not on the error itself.
  EXPECT_TRUE(Is(Error::Wrap("runde", stop), stop));
  EXPECT_FALSE(Is(lookalike, stop));
  EXPECT_FALSE(Is(Error::Wrap("runde", lookalike), stop));
  EXPECT_FALSE(Is(Error(), stop));
  Error copy = stop;  // copies share identity
  EXPECT_TRUE(Is(copy, stop));
}

}  // namespace
}  // namespace velmora::base
