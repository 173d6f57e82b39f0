// The formula language: syntax check positions, binding levels, constant
// folding and NaN-propagating evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "TestSupport.h"
#include "formats/TamrixCS.h"
#include "formats/TcsData.h"

namespace {

using qdektest::kNaN;

// Compiles one expression and evaluates it with inputs given by name. Just before each calculation
// the handler copies the inputs into the leaves, and a name missing from the map reads as 0
// because the map lookup inserts it. The handler holds this object's address, so a Formula has to
// stay where it was constructed.
struct Formula {
  TcsDataFormula f{nullptr, nullptr};
  std::map<std::string, double> inputs;
  int fired = 0;
  explicit Formula(const std::string& expression) {
    f.Expression = expression;
    f.Compile();
    f.OnCCSBeforeCalculate = [this](TcsData*) {
      ++fired;
      for (TcsFormulaNode* leaf : f.Leaves)
        if (leaf->ItemRecord) leaf->NodeValue = inputs[leaf->ItemRecord->SignalName];
    };
  }
  // The time goes in before Calculate, so one compiled formula can be asked again at other times
  // and with other inputs.
  double At(double time = 0) {
    f.CurrentTime = time;
    f.Calculate(0, true);
    return f.Value;
  }
};

TEST(FormulaSyntax, ReportsTheFirstErrorPosition) {
  struct Case {
    const char* text;
    int32_t position;
    const char* errorText;
  };
  // Position 0 means accepted, which blank text is too; other positions count from 1, so the
  // dangling plus of "sqrt(1 +)" is character 8. Trailing blanks do not move the position: "1 +
  // " gives 3. "2(3)" gives 5, one past its last character. The two rows with a function name
  // straight after an operand are the ones that expect a message.
  const Case cases[] = {
      {"", 0, ""},
      {"   ", 0, ""},
      {"1+2*{x}", 0, ""},
      {"sin ({x})", 1, ""},
      {"2pi", 2, ""},
      {"1e5", 0, ""},
      {"1e-5", 0, ""},
      {"1+", 2, ""},
      {"1 +   ", 3, ""},
      {"(1 2)", 4, ""},
      {"()", 2, ""},
      {"2(3)", 5, ""},
      {"3 sin({x})", 3, "Missing operator or logic."},
      {"SIN({Speed})", 0, ""},
      {"{a(b}", 0, ""},
      {"-{x}", 0, ""},
      {"*2", 1, ""},
      {"> 1", 1, ""},
      {"1 ? 2", 3, ""},
      {"sqrt(1 +)", 8, ""},
      {"1.2.3", 1, ""},
      {"pi\t*\r\n2", 0, ""},
      // Positions count characters, not the bytes of their UTF-8 form.
      {"{\xC3\x96l} 2", 6, ""},
      {"{\xC3\x84\xC3\x96\xC3\x9C} sin(1)", 7, "Missing operator or logic."},
      {"{\xE2\x82\xAC} ? 1", 5, ""},
  };
  for (const Case& c : cases) {
    TcsDataFormula f(nullptr, nullptr);
    f.Expression = c.text;
    EXPECT_EQ(f.CheckSyntax(), c.position) << '"' << c.text << '"';
    EXPECT_EQ(f.ErrorText, c.errorText) << c.text;
  }
}

TEST(FormulaEvaluation, BindingLevelsAndFunctions) {
  struct Case {
    const char* text;
    double value;
  };
  // Powers group from the left, (2 ^ 3) ^ 2 = 64, and bind tighter than the sign, so -2 ^ 2 is -4.
  // "1e-5" comes out as 1 - 5, while "1e5" is one number. "2(3)" multiplies here although the
  // syntax check reports a position for it. A power too large for a double gives NaN, not
  // infinity.
  const Case cases[] = {
      {"10 - 2 * 3 - 1", 3},
      {"2 ^ 3 ^ 2", 64},
      {"-2 ^ 2", -4},
      {"2 * (-3)", -6},
      {"1e-5", -4},
      {"1e5", 100000},
      {".5 + 1.", 1.5},
      {"2(3)", 6},
      {"abs(-2) + sqrt(16) + lg(100) + ln(e)", 9},
      {"sin(0) + cos(0) + tan(0) + atan(0) + asin(0) + exp(0)", 2},
      {"acos(1)", 0},
      {"true + false + g", 1 + 9.80665},
      {"1 != 2", 1},
      {"2 <= 2", 1},
      {"3 < 2", 0},
      {"2 = 2", 1},
      {"1 >= 2", 0},
      {"3 > 2 and 0", 0},
      {"0 or 2", 1},
      {"1/0", kNaN},
      {"sqrt(-1)", kNaN},
      {"ln(0)", kNaN},
      {"acos(2)", kNaN},
      {"lg(-1)", kNaN},
      {"10 ^ 400", kNaN},
      {"1/0 > 1", kNaN},
      {"1 +", kNaN},
      {"> 1", kNaN},
      {"", kNaN},
  };
  for (const Case& c : cases) {
    Formula f(c.text);
    const double v = f.At();
    // NaN compares unequal even to itself, so these rows need their own check.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v)) << c.text << " gave " << v;
    else
      EXPECT_NEAR(v, c.value, 1e-12) << c.text;
  }
}

TEST(FormulaEvaluation, ReferencesKeepTheirCaseAndTextualOrder) {
  Formula f("SIN({Speed}) * {b} + {a} - {b} - {c}");
  ASSERT_NE(f.f.Tree, nullptr);
  // Both uses of {b} get a leaf, hence five leaves for four names.
  ASSERT_EQ(f.f.Leaves.size(), 5u);
  EXPECT_EQ(f.f.Leaves[0]->ItemRecord->SignalName, "Speed");
  EXPECT_EQ(f.f.Leaves[2]->ItemRecord->SignalName, "a");
  EXPECT_EQ(f.f.Leaves[4]->ItemRecord->SignalName, "c");
  f.inputs = {{"Speed", 0}, {"a", 10}, {"b", 3}, {"c", 2}};
  // {a} - {b} - {c} is ({a} - {b}) - {c}
  EXPECT_DOUBLE_EQ(f.At(), 5);
}

TEST(FormulaEvaluation, RateItemFollowsTheLeavesOfEachCompile) {
  Formula f("{a} + {b}");
  // The rate item is kept as reference text; the record pointer is looked up from it and must
  // point at a record owned by a current leaf.
  f.f.RateItem = f.f.Leaves[1]->ItemRecord->Reference;
  f.f.ResolveRateItem();
  ASSERT_EQ(f.f.RateItemRecord, f.f.Leaves[1]->ItemRecord.get());
  // A new expression frees the old leaves: the rate item is found again
  // among the new ones, or is none.
  f.f.Expression = "2 * {b}";
  f.f.Compile();
  ASSERT_EQ(f.f.Leaves.size(), 1u);
  EXPECT_EQ(f.f.RateItemRecord, f.f.Leaves[0]->ItemRecord.get());
  f.f.Expression = "{c}";
  f.f.Compile();
  EXPECT_EQ(f.f.RateItemRecord, nullptr);
  // An unclosed brace must clear the record too, although the rate item text still names {b}.
  f.f.Expression = "{b";
  f.f.Compile();
  EXPECT_EQ(f.f.RateItemRecord, nullptr);
}

TEST(FormulaEvaluation, ComparisonsShareTheLoosestLevel) {
  Formula f("{x} > 1 and {x} < 5");
  // With x = 10 the steps are 10 > 1 = 1, then 1 and 10 = 1, then 1 < 5 = 1.
  f.inputs["x"] = 10;
  EXPECT_EQ(f.At(), 1);  // ((x > 1) and x) < 5
  Formula g("({x} > 1) and ({x} < 5)");
  g.inputs["x"] = 10;
  EXPECT_EQ(g.At(), 0);
}

TEST(FormulaEvaluation, NaNInputsGiveNaNEverywhere) {
  for (const char* text : {"{a} + 1", "{a} = {a}", "{a} and 1", "abs({a})", "{a} or 1"}) {
    Formula f(text);
    f.inputs["a"] = kNaN;
    EXPECT_TRUE(std::isnan(f.At())) << text;
  }
}

TEST(FormulaEvaluation, TimeConstantAndFolding) {
  Formula t("t");
  // Seconds become whole milliseconds: 0.0625 s is 62.5 ms and goes to 62. 1e306 times 1000
  // exceeds the largest double, so infinity is expected.
  const std::pair<double, double> times[] = {
      {1.5, 1500},       {0.0625, 62},      // a tie goes to the even value
      {-0.0625, -62},    {1.7e18, 1.7e21},  // nanoseconds since 1970 read as seconds
      {1e306, INFINITY}, {kNaN, kNaN}};
  for (const auto& [time, ms] : times) {
    const double v = t.At(time);
    if (std::isnan(ms))
      EXPECT_TRUE(std::isnan(v)) << time;
    else
      EXPECT_EQ(v, ms) << time;
  }

  Formula folded("2 * pi");
  // No instructions are left once the whole expression is a constant, yet the handler still fires
  // once per calculation.
  EXPECT_EQ(folded.f.InstructionCount(), 0u);
  EXPECT_DOUBLE_EQ(folded.At(), 2 * 3.141592653589793);
  EXPECT_EQ(folded.fired, 1);

  Formula partly("{x} * (2 + 3)");
  EXPECT_EQ(partly.f.InstructionCount(), 1u);
  partly.inputs["x"] = 2;
  EXPECT_EQ(partly.At(), 10);
}

TEST(FormulaEvaluation, RefusedReferenceLeavesNoRecordAndNoValue) {
  Formula f("{run.txt|Speed} + 1");
  ASSERT_EQ(f.f.Leaves.size(), 1u);
  // The leaf stays but has no record, so the handler skips it and the NaN carries through the
  // addition.
  EXPECT_EQ(f.f.Leaves[0]->ItemRecord, nullptr);
  EXPECT_TRUE(std::isnan(f.At()));
}

TEST(FormulaEvaluation, OverlongExpressionsAreRefused) {
  std::string deep(5000, '(');
  deep += "1" + std::string(5000, ')');
  TcsDataFormula f(nullptr, nullptr);
  f.Expression = deep;
  EXPECT_EQ(f.CheckSyntax(), 8193);
  f.Compile();
  EXPECT_EQ(f.Tree, nullptr);
  // The length counts characters: 5,005 of them in 10,005 bytes are taken.
  std::string wide = "{";
  for (int i = 0; i < 5000; ++i) wide += "\xC3\x96";
  f.Expression = wide + "} + 1";
  EXPECT_EQ(f.CheckSyntax(), 0);
  f.Compile();
  EXPECT_NE(f.Tree, nullptr);
  std::string chain = "1";
  for (int i = 0; i < 4000; ++i) chain += "+1";
  // 8,001 characters, below the position refused above.
  Formula g(chain);
  EXPECT_EQ(g.At(), 4001);
}

TEST(FormulaCase, FoldsOutsideBracesOnly) {
  EXPECT_EQ(TCCSReader::FoldExpressionCase("SIN({Speed}) AND X"), "sin({Speed}) and x");
}

}  // namespace
