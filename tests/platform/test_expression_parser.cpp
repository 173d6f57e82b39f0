/*
 * Checks a formula parser of one built-in variable x: what it evaluates, what it refuses, and that
 * a refusal leaves the last good formula in force.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ExpressionParser.h"

TEST(ExpressionParser, EvaluatesFormulasInX) {
  TExpressionParser p;
  // With no expression set yet, the result is x itself.
  EXPECT_DOUBLE_EQ(p.Evaluate(4), 4);
  ASSERT_TRUE(p.SetExpression("(2*x+1)/4"));
  EXPECT_DOUBLE_EQ(p.Evaluate(1.5), 1.0);
  ASSERT_TRUE(p.SetExpression("sqrt(x)+0.5"));
  EXPECT_DOUBLE_EQ(p.Evaluate(9), 3.5);
  ASSERT_TRUE(p.SetExpression("SQRT(X)*2"));
  EXPECT_DOUBLE_EQ(p.Evaluate(4), 4);
}

TEST(ExpressionParser, RejectsMalformedAndKeepsThePreviousExpression) {
  TExpressionParser p;
  ASSERT_TRUE(p.SetExpression("x*10"));
  // "y+1" fails here only because y is not defined yet, and "1,5*x" because a comma is no decimal
  // point.
  for (const char* bad : {"2*", "x+*3", "(x", "y+1", "", "1,5*x"}) {
    EXPECT_FALSE(p.SetExpression(bad)) << bad;
    EXPECT_FALSE(p.ErrorText().empty());
  }
  EXPECT_EQ(p.Expression(), "x*10");
  EXPECT_DOUBLE_EQ(p.Evaluate(2), 20);
  // A name the parser refuses leaves the parser as it was.
  EXPECT_FALSE(p.DefineVariable("2y"));
  EXPECT_FALSE(p.ErrorText().empty());
  EXPECT_DOUBLE_EQ(p.Evaluate(3), 30);
  ASSERT_TRUE(p.DefineVariable("y"));
  ASSERT_TRUE(p.SetExpression("x-y"));
  p.SetVariable("y", 1);
  EXPECT_DOUBLE_EQ(p.Evaluate(3), 2);
}
