// The calculated-signal editor's rules: method layouts and rate locks, token
// insertion, every OK message in its order, the bitwise mask, and signals
// built, saved to a CCS file that xmllint accepts and loaded again.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsDataCustom.h"
#include "formats/TcsRoot.h"
#include "tools/CUnitNXCalculatedEditor.h"

namespace {

class CalculatedEditorTest : public ::testing::Test {
 protected:
  void Info(TnxCalculatedEditor& e) {
    e.SourceInfo = [](const TcsItemRecord& item, int32_t& bits, int32_t& type) {
      // "run.dat|Status" is an 8-bit unsigned channel in these tests.
      if (item.SignalName != "Status") return false;
      bits = 8;
      type = 2;
      return true;
    };
  }
  TcsData* AddBuiltIn(const std::string& name) {
    std::unique_ptr<TcsData> s = std::make_unique<TcsDataFormula>(&reader, reader.GetDefaultRoot());
    s->Name = name;
    TcsData* raw = s.get();
    reader.GetDefaultRoot()->AddSignal(s);
    return raw;
  }
  qdektest::TempDir dir;
  TCCSReader reader;
};

TEST_F(CalculatedEditorTest, MethodsLayTheirFieldsAndLockTheRate) {
  TnxCalculatedEditor e(&reader);
  Info(e);
  e.SetPage(cpPredefined);
  std::vector<std::string> names;
  for (int32_t i = 0; i < kOfferedMethods; ++i) names.push_back(MethodLayout(i).Name);
  EXPECT_EQ(names[9], "Multiplexer");
  EXPECT_EQ(names.back(), "Threshold 4");
  struct Case {
    int32_t index;
    int32_t rateMode;
    bool locked;
  };
  for (Case c : {Case{1, rmFromItem, true}, Case{2, rmFromItem, true}, Case{4, rmFromItem, true},
                 Case{5, rmFromItem, true}, Case{6, rmFromItem, true}, Case{3, rmFixed, true}}) {
    e.SetMethod(c.index);
    EXPECT_EQ(e.RateMode, c.rateMode) << c.index;
    EXPECT_EQ(e.RateLocked, c.locked) << c.index;
  }
  e.SetMethod(0);
  EXPECT_FALSE(e.RateLocked);
  e.SetMethod(11);  // Threshold 1: five fields
  EXPECT_STREQ(e.ParameterLabels[4], "Constant 3");
  e.SetMethod(5);  // Gradient
  EXPECT_STREQ(e.ParameterLabels[0], "Input");
  EXPECT_STREQ(e.ParameterLabels[1], "Count");
  EXPECT_EQ(e.ParameterLabels[2], nullptr);
  EXPECT_EQ(e.TypeIndex, 0);
  e.SetMethod(1);
  EXPECT_EQ(e.TypeIndex, 2);
  EXPECT_EQ(e.Description.rfind("Bitwise logical AND of <input> with <mask>", 0), 0u);
}

TEST_F(CalculatedEditorTest, TokensGoInWithTheirBlanks) {
  struct Case {
    std::string before, token;
    bool function;
    std::string after;
  };
  const Case cases[] = {
      {"", "sin", true, "sin("},       {"x +", "sin", true, "x + sin("}, {"x", "^", false, "x^"},
      {"x^", "pi", false, "x^pi"},     {"x +", "pi", false, "x + pi"},   {"sin(cos(x", "))", false, "sin(cos(x))"},
      {"x + 1", "))", false, "x + 1"}, {"(", "e", false, "(e"},
  };
  for (const Case& c : cases) {
    TnxCalculatedEditor e(&reader);
    Info(e);
    e.Formula = c.before;
    int32_t caret = int32_t(c.before.size());
    e.InsertToken(c.token, c.function, caret, 0);
    EXPECT_EQ(e.Formula, c.after) << c.before << " + " << c.token;
    EXPECT_EQ(caret, int32_t(c.after.size()));
  }
  EXPECT_EQ(TnxCalculatedEditor::OpenFunctions("sin(cos(x))) + abs("), 1);
}

TEST_F(CalculatedEditorTest, EveryOkMessageInItsOrder) {
  AddBuiltIn("Power");
  struct Case {
    std::function<void(TnxCalculatedEditor&)> set;
    std::string message;
    TCalculatedControl focus;
    TMsgDlgType type;
  };
  const auto formula = [](const std::string& text) {
    return [text](TnxCalculatedEditor& e) {
      e.Name = "New";
      e.Formula = text;
      e.RateMode = rmFixed;
    };
  };
  const auto method = [](int32_t index, std::vector<std::string> values) {
    return [index, values](TnxCalculatedEditor& e) {
      e.Name = "New";
      e.SetPage(cpPredefined);
      e.SetMethod(index);
      for (size_t i = 0; i < values.size(); ++i) e.Parameters[i] = values[i];
      e.RateMode = rmFixed;
    };
  };
  const Case cases[] = {
      {[](TnxCalculatedEditor& e) { e.Name = "  "; }, "Invalud signal name!", ccName, mtWarning},
      {[](TnxCalculatedEditor& e) { e.Name = "Power "; }, "Signal named \"Power\" already exist!", ccName, mtWarning},
      {[](TnxCalculatedEditor& e) {
         e.Name = "New";
         e.UseConversion = true;
       },
       "Conversion is not defined!", ccDefineConversion, mtWarning},
      {formula(" "), "Please define a formula!", ccFormula, mtWarning},
      {formula("1 + * 2"), "", ccFormula, mtWarning},  // message checked below
      {formula("1 + 2"), "", ccNone, mtWarning},
      {[formula](TnxCalculatedEditor& e) {
         formula("1 + 2")(e);
         e.RateValue = "100.5";
       },
       "Invalid signal rate!", ccRateValue, mtWarning},
      {[formula](TnxCalculatedEditor& e) {
         formula("1 + 2")(e);
         e.RateValue = "0";
       },
       "Invalid signal rate!", ccRateValue, mtWarning},
      {[formula](TnxCalculatedEditor& e) {
         formula("1 + 2")(e);
         e.RateMode = rmFromItem;
       },
       "Invalid signal rate!", ccRateSignal, mtWarning},
      {method(0, {""}), "The value of \"Input\" is invalid!", ccParameter, mtError},
      {method(1, {"run.dat|Status", "0x0"}), "The value of \"Mask\" is invalid!", ccParameter, mtError},
      {method(3, {""}), "The value of \"Constant\" is missing!", ccParameter, mtError},
      {method(3, {"2 * {Speed}"}), "The value of \"Constant\" is invalid", ccParameter, mtWarning},
      {method(3, {"2 *"}), "The value of \"Constant\" is invalid", ccParameter, mtWarning},
      {method(3, {"2*pi"}), "", ccNone, mtWarning},
      {method(4, {"Speed", "0"}), "The value of \"Count\" is invalid!", ccParameter, mtError},
      {[](TnxCalculatedEditor& e) {
         e.Name = "New";
         e.SetPage(cpBitwise);
       },
       "Signal source is not defined!", ccSignal, mtWarning},
      {[](TnxCalculatedEditor& e) {
         e.Name = "New";
         e.SetPage(cpBitwise);
         e.SetBitSource("run.dat|Status", true);
       },
       "Mask is not defined!", ccMask, mtWarning},
  };
  for (const Case& c : cases) {
    TnxCalculatedEditor e(&reader);
    Info(e);
    c.set(e);
    const std::string message = e.Check();
    if (e.Formula == "1 + * 2") {
      EXPECT_EQ(message.rfind("Invalid operation at \"", 0), 0u) << message;
    } else {
      EXPECT_EQ(message, c.message);
      if (!message.empty()) {
        EXPECT_EQ(e.MessageType, c.type) << message;
      }
    }
    EXPECT_EQ(e.FocusControl, c.focus) << c.message;
  }
  // An edited signal keeps its own name.
  TnxCalculatedEditor edit(&reader);
  Info(edit);
  edit.EditedSignal = reader.GetDefaultRoot()->FindSignal("Power");
  formula("1")(edit);
  edit.Name = "Power";
  EXPECT_EQ(edit.Check(), "");
}

// The name a signal is to carry, trimmed or as typed, is no other signal's
// in its container. A new "Sum " beside a "Sum " from a file passed the
// trimmed check and was then refused by the container without a word; an
// edited signal renamed to another's name made two signals that formulas
// and templates, which find their inputs by name, could not tell apart.
TEST_F(CalculatedEditorTest, ANameIsNoOtherSignalsTrimmedOrAsTyped) {
  TcsData* sum = AddBuiltIn("Sum ");
  TcsData* power = AddBuiltIn("Power");
  const struct {
    TcsData* edited;
    const char* name;
    const char* message;
  } cases[] = {
      {nullptr, "Sum ", "Signal named \"Sum \" already exist!"},
      {nullptr, "Power ", "Signal named \"Power\" already exist!"},
      {power, "Sum ", "Signal named \"Sum \" already exist!"},
      {sum, "Power", "Signal named \"Power\" already exist!"},
      {power, "Power", ""},  // an edited signal keeps its own name
      {sum, "Sum ", ""},
      {power, "Watts", ""},
      {nullptr, "Sum", ""},
      {power, " Sum ", "Signal named \"Sum\" already exist!"},  // the "Sum" the case above added
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edited ? c.edited->Name : "new") + " as '" + c.name + "'");
    TnxCalculatedEditor e(&reader);
    Info(e);
    e.EditedSignal = c.edited;
    e.Name = c.name;
    e.Formula = "1";
    e.RateMode = rmFixed;
    EXPECT_EQ(e.Check(), c.message);
    if (*c.message) {
      EXPECT_EQ(e.FocusControl, ccName);
    } else if (!c.edited) {
      // What the check lets through, the container takes.
      std::unique_ptr<TcsData> made = e.CreateSignal(reader.GetDefaultRoot());
      ASSERT_NE(made, nullptr);
      EXPECT_TRUE(reader.GetDefaultRoot()->AddSignal(made));
    }
  }
}

TEST_F(CalculatedEditorTest, BitwiseMaskFollowsTheBoxesOfTheSourceWidth) {
  TnxCalculatedEditor e(&reader);
  Info(e);
  e.SetPage(cpBitwise);
  e.SetBitSource("run.dat|Status", true);
  EXPECT_EQ(e.BitCount, 8);
  EXPECT_TRUE(e.BitEnabled[7]);
  EXPECT_FALSE(e.BitEnabled[8]);
  EXPECT_EQ(e.TypeIndex, 2);
  EXPECT_EQ(e.Mask, "0x00");
  e.Bits[0] = e.Bits[3] = true;
  e.MaskFromBits();
  EXPECT_EQ(e.Mask, "0x09");
  e.Mask = "0x8 ";
  e.BitsFromMask();
  EXPECT_TRUE(e.Bits[7]);
  EXPECT_FALSE(e.Bits[0]);
  e.Mask = "0xZZ";
  e.BitsFromMask();  // unreadable: the boxes stay
  EXPECT_TRUE(e.Bits[7]);
  EXPECT_EQ(e.RateItemNames(), (std::vector<std::string>{"Status"}));
}

TEST_F(CalculatedEditorTest, FormulaThresholdAndBitwiseSignalsSaveAndReload) {
  TcsRoot* root = reader.GetDefaultRoot();
  AddBuiltIn("Speed");
  {
    TnxCalculatedEditor e(&reader);
    Info(e);
    e.Name = "Doubled";
    e.Units = "km/h";
    e.Formula = "{Speed} * 2";
    e.RateMode = rmFromItem;
    e.RebuildRateItems();
    e.UseConversion = true;
    auto linear = std::make_unique<TcsConversionLinear>(&reader);
    linear->SetParameters(0.5, 1);
    e.TakeConversion(std::move(linear), nullptr);
    ASSERT_EQ(e.Check(), "");
    auto signal = e.CreateSignal(root);
    EXPECT_EQ(signal->RateItem, "Speed");
    ASSERT_TRUE(root->AddSignal(signal));
  }
  {
    TnxCalculatedEditor e(&reader);
    Info(e);
    e.Name = "Limited";
    e.SetPage(cpPredefined);
    e.SetMethod(11);
    e.Parameters = {"10", "2*pi", "Speed", "Doubled", "-1"};
    e.RateMode = rmFixed;
    e.RateValue = "50";
    ASSERT_EQ(e.Check(), "");
    auto signal = e.CreateSignal(root);
    auto* custom = dynamic_cast<TcsDataCustom*>(signal.get());
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->Method, csmThreshold1);
    EXPECT_NEAR(custom->Constant2, 6.283185307179586, 1e-12);
    EXPECT_EQ(custom->Rate, 50);
    ASSERT_TRUE(root->AddSignal(signal));
  }
  {
    TnxCalculatedEditor e(&reader);
    Info(e);
    e.Name = "Bits";
    e.SetPage(cpBitwise);
    e.SetBitSource("Speed", true);
    e.Bits[1] = e.Bits[2] = true;
    e.MaskFromBits();
    ASSERT_EQ(e.Check(), "");
    auto signal = e.CreateSignal(root);
    EXPECT_EQ(dynamic_cast<TcsDataBitwise*>(signal.get())->Mask, 6u);
    ASSERT_TRUE(root->AddSignal(signal));
  }
  auto set = reader.CreateSignalSet();
  for (const auto& s : root->Signals) set->Add(s.get());
  TCCSWriter writer;
  writer.SignalSet = set.get();
  const std::string file = dir.file("signals.ccs");
  ASSERT_TRUE(writer.SaveToFile(file));
  EXPECT_EQ(qdektest::run("xmllint --noout '" + file + "' 2>&1").code, 0);

  TCCSReader again;
  ASSERT_TRUE(again.LoadFromFile(file));
  TcsRoot* loaded = again.FindRootByFileName(file);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->Signals.size(), 4u);
  auto* doubled = dynamic_cast<TcsDataFormula*>(loaded->FindSignal("Doubled"));
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->Expression, "{Speed} * 2");
  ASSERT_TRUE(doubled->Conversion);
  EXPECT_EQ(doubled->Conversion->Convert(4), 3);
  EXPECT_EQ(dynamic_cast<TcsDataCustom*>(loaded->FindSignal("Limited"))->Method, csmThreshold1);
  EXPECT_EQ(dynamic_cast<TcsDataBitwise*>(loaded->FindSignal("Bits"))->Mask, 6u);

  // Opened for editing and confirmed unchanged, a method signal stays as it
  // was.
  TnxCalculatedEditor edit(&reader);
  Info(edit);
  edit.EditedSignal = loaded->FindSignal("Limited");
  edit.LoadSignal();
  EXPECT_EQ(edit.Page, cpPredefined);
  EXPECT_EQ(edit.MethodIndex, 11);
  EXPECT_EQ(edit.RateMode, rmFixed);
  EXPECT_EQ(edit.RateValue, "50");
  ASSERT_EQ(edit.Check(), "");
  edit.UpdateSignal();
  EXPECT_EQ(dynamic_cast<TcsDataCustom*>(loaded->FindSignal("Limited"))->Method, csmThreshold1);
  EXPECT_TRUE(loaded->FindSignal("Limited")->Modified);
}

}  // namespace
