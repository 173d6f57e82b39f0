#pragma once
// Live measurement: the scope channels of the module channels (TQDekSignal),
// their list, the user's channel names per node in "scope.ini", and the
// decoding of the modules' channel frames into the channels' output pins.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canlib/TessbusRecords.h"
#include "foundation/CFramePinSource.h"
#include "moduletool/TConvTableManager.h"
#include "moduletool/TCustomManager.h"

namespace qdek::moduletool {

// One scope channel of one module channel. The tester pin gives it the output
// pin that carries the converted value to the scope, the raw-value description
// (AData, which also holds the raw bytes of the last value) and the live PIN
// channel that records every sample.
class TQDekSignal : public TTester {
 public:
  explicit TQDekSignal(TComponent* owner = nullptr) : TTester(owner) {}

  uint32_t FrameId = 0;
  int32_t ChannelIndex = 0;
  bool Active = true;
  std::string ChannelName;
  double SampleTime = 0;  // seconds
  // What its live PIN channel records in (ChannelConversionKey), fixed when
  // the channel was set up.
  std::string RecordedConversion;
};

class TQDekSignalList {
 public:
  // 1 when the signal was appended (the list owns it), 0 when an entry of the
  // same label took its state.
  int AddOrUpdate(std::unique_ptr<TQDekSignal> signal);
  bool RemoveChannel(int channel);
  TQDekSignal* FindByChannel(int channel) const;
  TQDekSignal* FindByLabel(const std::string& label) const;
  TQDekSignal* GetItem(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear();

 private:
  std::vector<std::unique_ptr<TQDekSignal>> items_;
};

class TScopeManager : public TCustomManager, public IConvScopeChannels {
 public:
  static constexpr int ChannelCount = 23;
  TScopeManager();
  ~TScopeManager() override;

  int AddSignal(std::unique_ptr<TQDekSignal> signal);
  bool RemoveSignal(int channel) { return Signals.RemoveChannel(channel); }
  std::string GetChannelName(int node, int channel) const;
  void SetChannelName(const std::string& name, int node, int channel);
  void SetCurrentNode(int node) { CurrentNode = static_cast<uint8_t>(node); }
  void SetNodeCount(int count);
  void ClearNames();
  void RefreshSignalNames();
  void SetSignalFrameId(int channel, uint32_t id);
  void LoadFromFile(const std::string& fileName, bool namesOnly);
  // Writes the file anew. The channel sections the list cannot stand for
  // stay as the file had them: all of them with namesOnly, and, while the
  // list was never read from the file, those of channels it does not hold.
  // False when it has no file or cannot write it; SaveFailure() then says
  // which file could not be written (empty without a file).
  bool SaveToFile(const std::string& fileName, bool namesOnly);
  const std::string& SaveFailure() const { return saveFailure_; }

  // IConvScopeChannels
  bool SetChannelUnits(int channel, const std::string& units) override;
  bool ToggleChannelActive(int channel) override;

  bool Loaded = false;
  std::string FileName;
  std::function<std::unique_ptr<TQDekSignal>(int channel)> OnCreateSignal;
  std::vector<std::vector<std::string>> ChannelNames;
  uint8_t CurrentNode = 0;
  uint8_t NodeCount = 1;
  TQDekSignalList Signals;

 private:
  std::string saveFailure_;
};

// Factor of a software range code of an analog input (1: 4, 2: 2, 3: 1).
double SoftwareRangeFactor(uint8_t code);

// Decodes channel `channel` (0..22) from a frame of its group: the value
// before conversion and the raw bytes (least significant first, rawCount of
// them). The manager gives byte order, hardware version, ranges and function
// codes.
bool DecodeChannelValue(TConvTableManager& manager, const TTraceFrameRec& frame, int channel, double& value,
                        uint8_t raw[4], int& rawCount);

// The straight line from a channel's raw count (0..18) to the value its
// scope channel records: the decoding's scale, and a formula of at most two
// coefficients on top. False, with the decoding's scale alone, where the
// value goes through a table or a curved formula.
bool LinearChannelScale(TConvTableManager& manager, int channel, double& factor, double& offset);

// What turns a channel's raw counts into the values its scope channel
// records: the units, the decoding's scale and the line, table or formula
// on top. Two texts differ exactly when the same counts give other values
// or units.
std::string ChannelConversionKey(TConvTableManager& manager, int channel);

// The live conversion of one traced frame: the current channel's raw and
// converted value for the Measurement page, and, while the scope is online,
// every scope channel carried by the frame, each value also recorded in the
// channel's live PIN channel. onValue receives each fed signal.
void ProcessTraceFrame(TConvTableManager& manager, TScopeManager& scope, const TTraceFrameRec& frame, bool scopeOnline,
                       const std::function<void(TQDekSignal&, double value)>& onValue = {});

}  // namespace qdek::moduletool
