#pragma once
// The samples of one item as pages of text rows: number, time, raw value
// (decimal or hex), physical value, the J1939 SPN readings of a fault-code
// item, the CAN message and the note. Only the page on screen is read; MDF
// and PIN items are read at the page's first sample directly, a recording
// item walks its messages forward from where the last page ended.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class TmdfCN;
class TmdfSignalSet;
class TPinChannel;
class TcsData;
class TyvdSignal;
class TyvdMessagesReader;

using TDataTableItem = std::variant<std::monostate, TmdfCN*, TyvdSignal*, TcsData*, TPinChannel*>;

enum TDataTableColumn : int32_t {
  dtcID = 0,
  dtcTime,
  dtcRaw,
  dtcPhysical,
  dtcSpnV1,
  dtcSpnV2,
  dtcSpnV4,
  dtcSpnVP,
  dtcMessage,
  dtcNotes,
  dtcColumnCount
};

using TDataTableRow = std::array<std::string, dtcColumnCount>;

// The three readings of a DM1 fault code's SPN from the integer of its value.
struct TDm1SpnReadings {
  uint32_t V1 = 0, V2 = 0, VP = 0;
};
TDm1SpnReadings DecodeDm1Spn(double physical);

class IConverterProgress;

class TnxDataTable {
 public:
  static constexpr const char* kNotImplemented = "This function is not implemented!";
  static constexpr int32_t kHidden = -1;
  static constexpr int32_t kDefaultWidth = 0;

  // A recording item is read in its current recording.
  explicit TnxDataTable(TDataTableItem item);
  ~TnxDataTable();
  TnxDataTable(const TnxDataTable&) = delete;
  TnxDataTable& operator=(const TnxDataTable&) = delete;

  TDataTableItem Item;
  int32_t RecordingIndex = -1;
  bool ShowHex = false;
  bool Numeric = true;
  std::string ItemText;
  std::string Caption = "Data table [%1]";
  int64_t SampleCount = 0;
  std::array<std::string, dtcColumnCount> Headers;
  std::array<int32_t, dtcColumnCount> Widths{};  // kHidden, kDefaultWidth or pixels
  // Grid rows including the header row, as the window's height allows.
  int32_t RowCount = 0;
  int32_t Position = 0;
  int32_t LastPosition = -1;
  int32_t LastRowCount = -1;
  // The data rows (RowCount - 1) of the last fill.
  std::vector<TDataTableRow> Rows;

  bool IsCalculated() const { return std::holds_alternative<TcsData*>(Item); }
  void LoadTable();
  // The row count for a new window height; fills the rows.
  void SetRowCount(int32_t rowCount);
  int32_t MaxPosition() const;
  int32_t PageSize() const { return RowCount - 1; }
  // Clamps, then fills when the page changed. True when it moved.
  bool SetPosition(int64_t position);
  // Fills the rows unless position and row count are those of the last fill.
  void FillRows();
  void ForceRefill();
  void SetShowHex(bool value);

  // Keys at the grid's edges; each returns True when the page moved.
  bool LineUp();
  bool LineDown();
  bool PageUp();
  bool PageDown();
  bool GoToFirstPoint();
  bool GoToLastPoint();
  // Scrolls so that the sample at or just before the time is near the top.
  void GoToTime(double time);
  // The whole item as a text table, its progress on `progress` when given;
  // False (message shown) when it cannot.
  bool Export(const std::string& fileName, IConverterProgress* progress = nullptr);
  // What a scope's sample locator shows for data row `row` (0-based) under
  // the item's display mode in that scope: its time, its value and the hex
  // digits of an axis in raw mode (-1 in the other modes). False for a row
  // without time or physical value and for items whose values are text.
  bool LocatorSample(int32_t row, uint8_t displayMode, double& time, double& value, int32_t& digits) const;
  // The item as the scopes know it (MDF channel, recording signal, ...).
  void* ItemObject() const;
  // True when the item lies in the file about to be removed: the table goes.
  bool BelongsTo(const void* file) const;
  // A note read or written: True, and the rows filled again, when it is the item's.
  bool NoteRead(const void* item, uint16_t recording);

 private:
  void FillMdf();
  void FillRecording();
  void FillPin();
  void FillSpn(TDataTableRow& row, double physical) const;
  void EmptyRows(size_t from);
  bool RestartRecording();
  // Skips `count` accepted messages; False at the end.
  bool SkipRecordingMessages(int64_t count);
  bool NextRecordingMessage(double& time);

  std::unique_ptr<TmdfSignalSet> mdfSet_;
  TyvdMessagesReader* messages_ = nullptr;
  std::vector<uint8_t> raw_;
  // The raw value of each data row's record (MDF items), NaN where none.
  std::vector<double> rowRaw_;
  // Accepted messages the recording reader has walked past since its start.
  int64_t consumed_ = -1;
  bool dm1Spn_ = false;
  bool spnItem_ = false;
};
