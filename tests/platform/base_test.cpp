/*
 * Checks that names built from a literal and from formatted text compare and hash alike,
 * respecting case, and that a range exception keeps its message.
 */
#include <gtest/gtest.h>

#include "vex/base.h"

namespace {

TEST(Base, NamesCompareByTextAndFormatBuildsText) {
  Vex::Name a("Supervisor1");
  Vex::Name b(Vex::format("Supervisor%d", 1));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Vex::Name("supervisor1"));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_THROW(Vex::throwRangeException("null ValidPtr"), Vex::RangeException);
  try {
    Vex::throwRangeException("null ValidPtr");
  } catch (const Vex::RangeException& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
}

}  // namespace
