/*
 * Holds the state behind two merge questions of an MDF export, each started by Open on a signal
 * set. The first part lists the channels of one name and lets rows be picked while their timing
 * matches the rows already picked; the channels stay unchanged until ApplySelection writes their
 * JoinHead. The second part lists the joined files and carries each move straight into the set.
 * Both keep plain pointers to the set's objects, so these must stay alive while the state is used.
 */
#include "tools/CUnitNXMergeSignals.h"

#include <utility>

#include "formats/MdfBlocks.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace {

std::string FileNameOf(const TmdfRoot* root) {
  if (!root) return {};
  return ExtractFileName(root->fileNameGiven.empty() ? root->fileNameRead : root->fileNameGiven);
}

}  // namespace

// ---------------------------------------------------------------- duplicate signal

void TnxDuplicateSignal::Open(TmdfSignalSet& set, const std::string& name) {
  set_ = &set;
  name_ = name;
  rows_.clear();
  for (TmdfCN* c : set.Channels) {
    if (c->kind != 0 || c->name != name) continue;
    TDuplicateSignalRow row;
    row.Channel = c;
    row.SourceFile = FileNameOf(c->root);
    const double time = c->root ? c->root->RecordingTime() : 0;
    row.RecordingTime = FormatDateTime("dd/mm/yy", time) + " " + FormatDateTime("hh:nn", time);
    row.SamplingRate = FloatToStr(c->samplingRate);
    row.RecordsCount = IntToStr(c->Group() ? int64_t(c->Group()->recordCount) : 0);
    row.Conversion = c->GetConversionTypeText();
    rows_.push_back(std::move(row));
  }
}

std::string TnxDuplicateSignal::Caption() const { return "Duplicate signal [" + name_ + "]"; }

std::string TnxDuplicateSignal::InformationText() const {
  return "In the current signal set, signal named '" + name_ +
         "' appears more than one time. Data for this signal"
         " cannot be merged, because different recordings has different settings. You can create signal group with "
         "compatible settings for merging "
         "or skip this signal.";
}

// Compares the row only with the other selected ones, so nothing is greyed while none is selected.
// With only row 0 selected and row 1 of different timing, row 1 is greyed and row 0 can still be
// cleared.
bool TnxDuplicateSignal::Greyed(int row) const {
  if (row < 0 || size_t(row) >= rows_.size()) return false;
  const TmdfCN& channel = *rows_[size_t(row)].Channel;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (int(i) == row || !rows_[i].Selected) continue;
    if (!SameMdfChannelTiming(channel, *rows_[i].Channel)) return true;
  }
  return false;
}

bool TnxDuplicateSignal::Toggle(int row) {
  // Greyed answers false for a row outside the list, so the range is tested here before rows_ is
  // indexed.
  if (row < 0 || size_t(row) >= rows_.size() || Greyed(row)) return false;
  rows_[size_t(row)].Selected = !rows_[size_t(row)].Selected;
  return true;
}

bool TnxDuplicateSignal::MergeEnabled() const {
  for (const TDuplicateSignalRow& r : rows_)
    if (r.Selected) return true;
  return false;
}

void TnxDuplicateSignal::ApplySelection() {
  // The writer takes every channel marked as the head of its join; only the
  // channels of this name are decided here, so the rest of the export stays.
  for (TDuplicateSignalRow& r : rows_) r.Channel->JoinHead = r.Selected;
}

// ---------------------------------------------------------------- file order

const char* const TnxFileOrder::InformationText =
    "In the selected signals, some represent the same signal but from different recording files. In this situation "
    "signal data from different files will be merged. You can modify the order of files, which is used for "
    "merging.\r\nBy default files are sorted by recording time.";

void TnxFileOrder::Open(TmdfSignalSet& set) {
  set_ = &set;
  rows_.clear();
  // A null file still gets a row, because Swap relies on row i standing for JoinedFiles[i].
  for (TmdfRoot* root : set.JoinedFiles)
    rows_.push_back({root, FileNameOf(root), root && root->hd ? root->hd->GetRecordingTimeText() : "incorrect data"});
  // With -1 both CanMoveUp and CanMoveDown are false on an empty list.
  Selected = rows_.empty() ? -1 : 0;
}

// Both indices must lie within rows_; MoveUp and MoveDown check this first. With Selected at 2,
// MoveUp swaps rows 2 and 1 and leaves Selected at 1.
void TnxFileOrder::Swap(int a, int b) {
  std::swap(rows_[size_t(a)], rows_[size_t(b)]);
  if (set_ && size_t(a) < set_->JoinedFiles.size() && size_t(b) < set_->JoinedFiles.size())
    std::swap(set_->JoinedFiles[size_t(a)], set_->JoinedFiles[size_t(b)]);
  Selected = b;
}

void TnxFileOrder::MoveUp() {
  if (CanMoveUp()) Swap(Selected, Selected - 1);
}

void TnxFileOrder::MoveDown() {
  if (CanMoveDown()) Swap(Selected, Selected + 1);
}
