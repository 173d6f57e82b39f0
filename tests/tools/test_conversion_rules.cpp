// The conversion-rule dialog's content: every refusal message in its order,
// compacting of the table, the signals offered as sources and the
// conversions built from what was typed.
#include <gtest/gtest.h>

#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "tools/CUnitNXConversionRules.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(ConversionRules, NewRulesShowLinearWithItsFormula) {
  TnxConversionRules rules;
  EXPECT_EQ(rules.Kind, ckLinear);
  EXPECT_STREQ(ConversionKindInfo(rules.Kind).Text, "Linear (parametric)");
  EXPECT_STREQ(ConversionKindInfo(rules.Kind).Formula, "A * x + B");
  EXPECT_EQ(ConversionKindInfo(ckLinear).ParameterCount, 2);
  rules.SetKind(ckTextRange);
  EXPECT_EQ(rules.ColumnCount(), 3);
  EXPECT_STREQ(ConversionKindInfo(ckTextRange).Columns[0], "Low (Double)");
  EXPECT_EQ(rules.Rows, (Rows{{"", "", ""}}));
}

TEST(ConversionRules, EveryRefusalInItsOrder) {
  struct Case {
    int32_t kind;
    std::vector<std::string> parameters;
    Rows rows;
    std::string message;
    int32_t row, column, parameter;
  };
  const Case cases[] = {
      {ckLinear, {"1,5", "2"}, {}, "Parameter A is in incorrect format!", -1, -1, 0},
      {ckLinear, {"0.5", ""}, {}, "Parameter B is in incorrect format!", -1, -1, 1},
      {ckRational, {"1", "2", "3", "4", "x", "6"}, {}, "Parameter E is in incorrect format!", -1, -1, 4},
      {ckInterpolation,
       {},
       {{"1", "2"}, {"", ""}},
       "Interpolation conversion table must contain at least 2 records!",
       -1,
       -1,
       -1},
      {ckTabular, {}, {{"1", "2"}}, "Conversion table must contain at least 2 records!", -1, -1, -1},
      {ckTabular, {}, {{"1", "2"}, {"3", "b"}}, "Output at row 2 value is in incorrect format!", 2, 1, -1},
      {ckText, {}, {{" ", ""}}, "Text conversion table must contain at least 1 records!", -1, -1, -1},
      {ckText, {}, {{"1", "on"}, {"1.5", "off"}}, "Input at row 2 value is in incorrect format!", 2, 0, -1},
      {ckText, {}, {{"1", "on"}, {"2", " "}}, "Output at row 2 value is empty!", 2, 1, -1},
      {ckTextRange, {}, {}, "Text range conversion table must contain at least 1 records!", -1, -1, -1},
      {ckTextRange, {}, {{"0", "z", "low"}}, "High at row 1 value is in incorrect format!", 1, 1, -1},
      {ckTextRange, {}, {{"0", "1", ""}}, "Output at row 1 value is empty!", 1, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TnxConversionRules rules;
    rules.SetKind(c.kind);
    for (size_t p = 0; p < c.parameters.size(); ++p) rules.Parameters[p] = c.parameters[p];
    rules.Rows = c.rows;
    EXPECT_EQ(rules.Check(), c.message);
    EXPECT_EQ(rules.FocusRow, c.row);
    EXPECT_EQ(rules.FocusColumn, c.column);
    EXPECT_EQ(rules.FocusParameter, c.parameter);
  }
}

TEST(ConversionRules, EmptyRowsAreCompactedAndDuplicatesKept) {
  TCCSReader reader;
  TnxConversionRules rules;
  rules.SetKind(ckInterpolation);
  rules.Rows = {{"1", "10"}, {" ", ""}, {"1", "30"}, {"", ""}};
  EXPECT_EQ(rules.Check(), "");
  EXPECT_EQ(rules.Rows, (Rows{{"1", "10"}, {"1", "30"}}));
  auto built = rules.Build(&reader);
  auto* table = dynamic_cast<TcsConversionInterpolation*>(built.get());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetCount(), 2);

  // The grid keeps one data row at least; empty rows below the selection go.
  rules.Rows = {{"1", "10"}, {"", ""}, {"", ""}};
  rules.TrimEmptyRowsBelow(1);
  EXPECT_EQ(rules.Rows.size(), 1u);
  rules.Rows = {{"", ""}};
  rules.TrimEmptyRowsBelow(0);
  EXPECT_EQ(rules.Rows.size(), 1u);
}

TEST(ConversionRules, BuildsEachKindAndShowsItBack) {
  TCCSReader reader;
  TnxConversionRules rules;
  rules.Parameters[0] = "0.5";
  rules.Parameters[1] = "-3";
  auto linear = rules.Build(&reader);
  auto* l = dynamic_cast<TcsConversionLinear*>(linear.get());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->A, 0.5);
  EXPECT_EQ(l->B, -3);

  rules.SetKind(ckTextRange);
  rules.Rows = {{"10", "20", "high"}, {"0", "9.5", "low"}};
  ASSERT_EQ(rules.Check(), "");
  auto range = rules.Build(&reader);
  TnxConversionRules shown;
  shown.LoadConversion(range.get());
  EXPECT_EQ(shown.Kind, ckTextRange);
  EXPECT_EQ(shown.Rows, (Rows{{"0", "9.5", "low"}, {"10", "20", "high"}}));

  rules.SetKind(ckText);
  rules.Rows = {{"2", "two"}, {"1", "one"}};
  shown.LoadConversion(rules.Build(&reader).get());
  EXPECT_EQ(shown.Rows, (Rows{{"1", "one"}, {"2", "two"}}));
  rules.SetKind(ckRational);
  for (int i = 0; i < 6; ++i) rules.Parameters[i] = std::to_string(i + 1);
  shown.LoadConversion(rules.Build(&reader).get());
  EXPECT_EQ(shown.Kind, ckRational);
  EXPECT_EQ(shown.Parameters[5], "6");
}

TEST(ConversionRules, OtherSignalsWithConversionsAreSources) {
  TCCSReader reader;
  TcsRoot* root = reader.GetDefaultRoot();
  ASSERT_TRUE(root);
  const auto add = [&](const std::string& name, bool withConversion) {
    std::unique_ptr<TcsData> signal = std::make_unique<TcsDataFormula>(&reader, root);
    signal->Name = name;
    if (withConversion) {
      auto conversion = std::make_unique<TcsConversionLinear>(&reader);
      conversion->SetParameters(2, 1);
      signal->Conversion = root->AdoptConversion(std::move(conversion));
    }
    TcsData* raw = signal.get();
    EXPECT_TRUE(root->AddSignal(signal));
    return raw;
  };
  TcsData* edited = add("Edited", true);
  add("Plain", false);
  TcsData* scaled = add("Scaled", true);

  TnxConversionRules rules;
  rules.ExcludedSignal = edited;
  rules.FillItems(&reader);
  ASSERT_EQ(rules.Items, (std::vector<TcsData*>{scaled}));
  rules.SelectConversionSource(scaled);
  EXPECT_TRUE(rules.SelectFromItem);
  EXPECT_EQ(rules.SelectedItem(), scaled);
  EXPECT_EQ(rules.Parameters[0], "2");
  EXPECT_EQ(rules.Build(&reader), nullptr);
  rules.SelectConversionSource(edited);  // not listed
  EXPECT_FALSE(rules.SelectFromItem);
}

}  // namespace
