#include <gtest/gtest.h>

#include <thread>

#include "NxCapture.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/LastFailure.h"

// An object whose calls report on the error channel, as readers do.
struct Reporter {
  TLastFailure failure;
  bool Fail(const std::string& text) {
    TFailureScope scope(failure);
    nxUtils.ShowError(text);
    return false;
  }
  bool Succeed() {
    TFailureScope scope(failure);
    return true;
  }
  // A call that calls another object, and itself again.
  bool FailThrough(Reporter& inner, const std::string& text) {
    TFailureScope scope(failure);
    nxUtils.ShowError("outer");
    inner.Fail(text);
    Fail("again");
    return false;
  }
};

TEST(LastFailure, EachCallKeepsItsOwnErrorsOnItsObjectAndTheChannelStillGetsThem) {
  qdektest::NxCapture capture;
  Reporter a, b;
  a.Fail("first");
  EXPECT_EQ(a.failure.Text(), "first");
  EXPECT_EQ(b.failure.Text(), "");
  b.Fail("second");
  EXPECT_EQ(a.failure.Text(), "first");  // another object's failure leaves it alone
  EXPECT_EQ(b.failure.Text(), "second");
  a.Succeed();
  EXPECT_EQ(a.failure.Text(), "");  // a new call starts clean
  nxUtils.ShowError("outside any call");
  EXPECT_EQ(b.failure.Text(), "second");
  EXPECT_EQ(capture.errors, (std::vector<std::string>{"first", "second", "outside any call"}));
}

TEST(LastFailure, NestedCallsKeepTheTextsOnEveryObjectInTheCall) {
  Reporter outer, inner;
  outer.FailThrough(inner, "deep");
  EXPECT_EQ(outer.failure.Text(), "outer deep again");
  EXPECT_EQ(inner.failure.Text(), "deep");
}

TEST(LastFailure, ChannelMutedTextsAreStillKept) {
  Reporter a;
  nxUtils.EnableMessages(false);
  a.Fail("quiet");
  nxUtils.EnableMessages(true);
  EXPECT_EQ(a.failure.Text(), "quiet");
}

TEST(LastFailure, CallsOnOtherThreadsKeepTheirTextsApart) {
  Reporter a, b;
  // Each thread's call runs while the other's is open.
  std::thread other([&] {
    TFailureScope scope(b.failure);
    nxUtils.ShowError("from the other thread");
  });
  {
    TFailureScope scope(a.failure);
    nxUtils.ShowError("from this thread");
  }
  other.join();
  EXPECT_EQ(a.failure.Text(), "from this thread");
  EXPECT_EQ(b.failure.Text(), "from the other thread");
}
