// qdek-probe import FILE...: the signals that the converter's MAT and CSV
// import makes of the files, one line per signal.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <ostream>

#include "foundation/CUnitNXUtils.h"
#include "foundation/MorlenBasePin.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/SampleTally.h"
#include "probe/ProbeCommand.h"
#include "tools/CUnitNXRecordingConverter.h"

namespace {

// A scope that only collects what the import gives it.
class TListScope : public IConverterScope {
 public:
  explicit TListScope(std::vector<std::string> files) : files_(std::move(files)) {}
  TExportItemSets GetItemSets() override { return {}; }
  std::vector<std::string> GetImportFiles() override { return files_; }
  void AddImportedPin(std::unique_ptr<TMorlenBaseOutputPin> pin) override { pins.push_back(std::move(pin)); }
  void RefreshAfterImport() override {}
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;

 private:
  std::vector<std::string> files_;
};

std::string Number(double v) { return FloatToStr(v); }

int RunImport(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  a.finish();
  const std::vector<std::string> files = a.positional();
  if (files.empty()) throw probe::UsageError{"import needs a .mat or .csv file"};
  for (const auto& f : files) {
    const std::string ext = LowerCase(ExtractFileExt(f));
    if (ext != ".mat" && ext != ".csv") throw probe::UsageError{f + ": only .mat and .csv files are imported"};
    probe::requireReadable(f);
  }
  std::string errors;
  TRecordingConverter converter;
  TListScope scope(files);
  bool ok = false;
  // A partial import says so on standard error; the signals it kept are listed.
  const auto savedWarning = nxUtils.OnWarning;
  nxUtils.OnWarning = [](const std::string& text) { std::cerr << "warning: " << text << "\n"; };
  struct Restore {
    TnxMessageEvent saved;
    ~Restore() { nxUtils.OnWarning = saved; }
  } restore{savedWarning};
  try {
    ok = converter.ImportFiles(scope);
    if (!converter.LastError().empty()) errors += converter.LastError() + "\n";
  } catch (const std::exception& e) {
    errors += e.what() + std::string("\n");
  }
  out << "signal\tunits\tsamples\tminimum\tmaximum\tfirst\tlast\tfile\n";
  for (const auto& pin : scope.pins) {
    const int32_t n = pin->SampleCount;
    // The range of the values read (a CSV file's own range fields are left
    // empty by its writer, and the pin keeps them as 0).
    double low = NAN, high = NAN;
    for (int32_t i = 0; i < n; ++i) WidenRange(low, high, pin->Samples[size_t(i)].Value);
    out << pin->ItemLabel() << "\t" << pin->ItemUnits() << "\t" << n << "\t" << (std::isnan(low) ? "-" : Number(low))
        << "\t" << (std::isnan(high) ? "-" : Number(high)) << "\t" << (n > 0 ? Number(pin->Samples[0].Time) : "-")
        << "\t" << (n > 0 ? Number(pin->Samples[size_t(n - 1)].Time) : "-") << "\t" << pin->FromFile() << "\n";
  }
  if (!ok || !errors.empty()) throw probe::UsageError{"import failed" + (errors.empty() ? "" : ": " + errors)};
  return 0;
}

probe::ProbeRegistration importCommand({"import", "import FILE...",
                                        "the signals a MAT or CSV import gives: name, units, samples, range, times",
                                        RunImport});

}  // namespace
