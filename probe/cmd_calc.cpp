// qdek-probe calc and formula-check: calculated signals of a CCS file
// evaluated over real source files, and the formula syntax check.
#include <cmath>
#include <ostream>

#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsCalculation.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/LastFailure.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/TextEncoding.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"
#include "recording/TYVDReader.h"

namespace {

// Used only to choose the wording of an error message; CheckSyntax does the refusing.
constexpr size_t kLongestExpression = 8192;

// Works in a fixed order: open the sources, load the CCS file, resolve its inputs against them,
// check that the signal can be evaluated, then calculate it time by time. Failures up to the first
// row leave as UsageError, so no partial output precedes those messages.
int RunCalc(const std::vector<std::string>& argv, std::ostream& out) {
  probe::Args args(argv);
  std::vector<std::string> sources;
  // Relies on each call taking one further occurrence of the option, so repeated sources are
  // collected until none is left.
  for (std::string s; args.option("--source", s);) sources.push_back(s);
  std::string name;
  if (!args.option("--signal", name)) throw probe::UsageError{"calc needs --signal NAME"};
  // Infinite defaults let an open end pass the same comparisons as a given limit.
  const double from = args.number("--from", -INFINITY);
  const double to = args.number("--to", INFINITY);
  // Must follow the last option query, since it rejects options that nobody asked for.
  args.finish();
  const auto files = args.positional();
  if (files.size() != 1) throw probe::UsageError{"calc needs one CCS file"};
  if (from > to) throw probe::UsageError{"--from is after --to"};

  TPinReader pin;
  TMDFReader mdf;
  TYVDReader yvd;
  TCCSReader ccs;
  // History caches live in the temporary folder until their readers let them go.
  struct DropCaches {
    TMDFReader& mdf;
    TYVDReader& yvd;
    TCCSReader& ccs;
    // The object is declared after the readers, so this runs while they still exist, also when a
    // UsageError leaves the function early.
    ~DropCaches() {
      mdf.DeleteHistoryCaches();
      yvd.DeleteHistoryCaches();
      ccs.DeleteHistoryCaches();
    }
  } dropCaches{mdf, yvd, ccs};
  TcsHeadlessCalculation calc(ccs, &pin, &mdf, &yvd);
  // What the readers found damaged in the sources they still opened: an
  // input they had to leave out is missing because of it.
  std::string damage;
  for (const std::string& source : sources) {
    probe::requireReadable(source);
    const std::string ext = LowerCase(ExtractFileExt(source));
    if (ext == ".pin") {
      TPinRoot* opened = pin.OpenFile(source);
      if (!opened) throw probe::UsageError{source + ": " + pin.LastError()};
      if (!opened->Damage.empty())
        damage += (damage.empty() ? "" : "; ") + probe::FileDamage("PIN", source, opened->Damage);
    } else if (ext == ".dat" || ext == ".mdf") {
      if (!mdf.OpenFile(source)) throw probe::UsageError{source + ": " + mdf.LastError()};
      // The file just opened is taken to be the last in the reader's list.
      probe::CheckMdfDamage(*mdf.GetFile(mdf.GetCount() - 1), source);
    } else if (ext == ".yvd") {
      if (!yvd.OpenFile(source)) throw probe::UsageError{source + ": " + yvd.LastError()};
    } else {
      throw probe::UsageError{source + ": not a source kind calc reads"};
    }
  }
  // Set before loading and resolving, so that a request raised by either step reaches calc, which
  // has the opened sources.
  ccs.OnCCSExternalSignal = [&](TcsRoot* root, PcsItemRecord item, bool, bool& success) {
    success = calc.ResolveItem(root, item);
  };
  probe::requireReadable(files[0]);
  if (!ccs.LoadFromFile(files[0])) throw probe::UsageError{files[0] + ": " + ccs.LastError()};
  TcsRoot* root = ccs.FindRootByFileName(Trim(files[0]));
  if (!root) throw probe::UsageError{files[0] + ": not loaded"};
  // What resolving reports is kept for the message about missing inputs.
  TLastFailure resolving;
  {
    // The inner block ends the scope as soon as resolving is done, which keeps later failures out
    // of this record.
    TFailureScope scope(resolving);
    calc.ResolveRoot(*root);
  }
  TcsData* signal = root->FindSignal(name);
  if (!signal) throw probe::UsageError{files[0] + ": no calculated signal " + name};
  if (!signal->Resolved) {
    std::string missing;
    // Names each input with nothing bound to it, a null record as "?". Unbound A and B read "A,
    // B". If no name results, the message falls back to the failure kept from resolving, then to
    // the CCS reader's last error.
    for (TcsItemRecord* item : signal->InputItems())
      if (!item || !item->Item)
        missing += missing.empty() ? (item ? item->Reference : "?") : ", " + (item ? item->Reference : "?");
    const std::string& reported = resolving.Text().empty() ? ccs.LastError() : resolving.Text();
    const std::string notFound =
        files[0] + ": " + name + ": inputs not found: " + (missing.empty() ? reported : missing);
    // Collected PIN damage is reported only here, ahead of the missing inputs, as it may explain
    // them.
    throw probe::UsageError{damage.empty() ? notFound : damage + " (" + notFound + ")"};
  }
  // A signal that cannot give a value says why, rather than printing no rows.
  if (auto* formula = dynamic_cast<TcsDataFormula*>(signal); formula && !formula->Tree) {
    // The text is saved and put back, so the signal keeps its own expression and the length below
    // is measured on it, whatever the check does to the field.
    const std::string expression = formula->Expression;
    const int32_t position = formula->CheckSyntax();
    formula->Expression = expression;
    std::string why = "it cannot be compiled";
    // The check refuses a longer text than it takes as a whole.
    if (position > 0 && formula->ErrorText.empty() && Utf8Length(expression) > kLongestExpression)
      why = "it is longer than the " + std::to_string(kLongestExpression) + " characters a calculation takes";
    else if (position > 0)
      why = "position " + std::to_string(position) + ": " +
            (formula->ErrorText.empty() ? std::string("syntax error") : formula->ErrorText);
    throw probe::UsageError{files[0] + ": " + name + ": the expression is not used: " + why};
  }
  // A rate of -1 defers to RateItem, which must then have a resolved record; with an empty
  // RateItem it passes. Other rates must be positive: 250 is accepted, 0 and -5 are refused below.
  if (signal->Rate == -1 && !signal->RateItem.empty() && !signal->RateItemRecord)
    throw probe::UsageError{files[0] + ": " + name + ": the rate \"" + signal->RateItem +
                            "\" is neither a whole number of milliseconds above 0 nor one of the signal's inputs"};
  if (signal->Rate != -1 && signal->Rate <= 0)
    throw probe::UsageError{files[0] + ": " + name + ": the rate of " + std::to_string(signal->Rate) +
                            " ms is not a period above 0"};
  AttachCalculationServices(*root, calc);
  // The times of the first tab of a recording (the only array of other sources).
  csTimeArray times;
  signal->OnCollectTimeArray(signal, times);
  // Having no time array is not an error: nothing is printed and the exit code is 0.
  if (times.empty()) return 0;
  for (double t : times[0]) {
    // Both limits are inclusive: from 1 to 3 keeps 1 and 3. Times outside are not calculated at
    // all, not merely left unprinted.
    if (t < from || t > to) continue;
    signal->CurrentTime = t;
    // CurrentTime has to be set first, and Value is read only afterwards. A NaN result keeps its
    // row with an empty field, such as "1.5,".
    signal->Calculate(0, true);
    out << probe::ShortestNumber(t) << ",";
    if (!std::isnan(signal->Value)) out << probe::ShortestNumber(signal->Value);
    out << "\n";
  }
  return 0;
}

// Checks an expression on a formula built without a root or signal, so no file is needed. A syntax
// error is a normal result with exit code 1, whereas a wrong argument count is thrown as
// UsageError.
int RunFormulaCheck(const std::vector<std::string>& argv, std::ostream& out) {
  probe::Args args(argv);
  args.finish();
  const auto rest = args.positional();
  if (rest.size() != 1) throw probe::UsageError{"formula-check needs one expression"};
  TcsDataFormula f(nullptr, nullptr);
  f.Expression = rest[0];
  const int32_t position = f.CheckSyntax();
  if (position == 0) {
    out << "ok\n";
    return 0;
  }
  // The position counts characters.
  const std::string at = f.Expression.substr(Utf8Offset(f.Expression, size_t(position) - 1));
  // The position is 1-based and the quoted rest starts at that character. In "é+*" position 3
  // skips two characters but three bytes, and the rest is "*".
  out << "position " << position << ": " << (f.ErrorText.empty() ? "syntax error" : f.ErrorText) << " at \"" << at
      << "\"\n";
  return 1;
}

probe::ProbeRegistration calcReg({"calc", "calc CCSFILE --source DATAFILE... --signal NAME [--from S] [--to S]",
                                  "prints time,value of a calculated signal over its source files (PIN, MDF, YVD)",
                                  RunCalc});
probe::ProbeRegistration checkReg({"formula-check", "formula-check \"EXPR\"",
                                   "prints ok, or the position and text of the first syntax error (exit 1)",
                                   RunFormulaCheck});

}  // namespace
