#pragma once
// The services that evaluate calculated signals over their sources: before
// each calculation they fill the signal's inputs at its current time, and they
// give the times at which a signal is to be evaluated. The scope frame
// implements the same interface over its own state; TcsHeadlessCalculation
// serves the tools and the command line directly over the readers.
#include <memory>
#include <string>
#include <vector>

#include "formats/TcsData.h"

class TCCSReader;
class TcsRoot;
class TPinReader;
class TPinChannel;
class TcsDataCustom;
class TMDFReader;
class TmdfCN;
class TYVDReader;

class ICalculationServices {
 public:
  virtual ~ICalculationServices() = default;
  // Before-calculate handler: fills the inputs of the signal at CurrentTime.
  virtual void BeforeCalculate(TcsData& signal) = 0;
  // Collect-time handler: one array of evaluation times per recording index.
  virtual void CollectTimeArray(TcsData& signal, csTimeArray& times) = 0;
};

// Routes both events of every signal of the container to the services.
void AttachCalculationServices(TcsRoot& root, ICalculationServices& services);

class TcsHeadlessCalculation : public ICalculationServices {
 public:
  TcsHeadlessCalculation(TCCSReader& ccs, TPinReader* pin, TMDFReader* mdf = nullptr, TYVDReader* yvd = nullptr);
  ~TcsHeadlessCalculation() override;

  // Length of the data in seconds for signals evaluated at a fixed rate;
  // negative (the default) takes the longest loaded source (PIN channels, MDF
  // channel groups and the evaluated tab of the recordings).
  double Duration = -1;

  // Finds the source of an item among the loaded files (answer of the CCS
  // reader's external-signal event); sets the record's Item.
  bool ResolveItem(TcsRoot* root, TcsItemRecord* item);
  // Resolves every signal of the container and reports the signals that lead
  // back to themselves through calculated inputs; those stay unresolved.
  void ResolveRoot(TcsRoot& root);

  void BeforeCalculate(TcsData& signal) override;
  void CollectTimeArray(TcsData& signal, csTimeArray& times) override;

  // The value of an input item at a time: converted, or raw rounded.
  double ItemValue(TcsItemRecord& item, TcsData& owner, bool raw);

  // How a value at a cursor reads the inputs: as a window read does (held
  // or interpolated by the input's kind), or held at the sample at or before
  // the time, or interpolated between the samples around it, as the chart
  // joins the signal's samples in step mode or not.
  enum class TInputReading { AsRead, Held, Interpolated };
  TInputReading InputReading = TInputReading::AsRead;

 private:
  double SourceDuration(int tab) const;
  void LoadHistory(TcsDataCustom& signal);
  std::string BuildSampleCache(TcsItemRecord& item, int kind);

  TCCSReader& ccs_;
  TPinReader* pin_;
  TMDFReader* mdf_;
  TYVDReader* yvd_;
  std::vector<std::string> caches_;
};
