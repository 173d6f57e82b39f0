#pragma once
// The pop-up forms the scope chart opens: the note editor, the item chooser
// and the DTC and event previews. The chart talks to them through these
// interfaces; the Qt layer supplies the real forms, and the headless forms
// below stand in where there is no display (tests, tools).
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TRedFastLineSeries;

// Every form the chart creates; handed to the owner's OnCustomScopeFormInit.
class TChartForm {
 public:
  virtual ~TChartForm() = default;
};

// TMorlenRedNoteForm as the chart uses it.
class INoteEditor : public TChartForm {
 public:
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetPointTime(const std::string& text) = 0;
  virtual void SetPointValue(const std::string& text) = 0;
  virtual void SetNoteText(const std::string& text) = 0;
  virtual void SetScopeMode(bool on) = 0;
  // Shows the editor modally; true when it was closed with OK.
  virtual bool Execute() = 0;
  // The trimmed memo text stored by OK.
  virtual std::string ResultText() const = 0;
  // Closes an editor that is open (with Cancel).
  virtual void Close() = 0;
};

// One curve under the mouse: the series and the pixel where it was hit.
struct TNoteHit {
  TRedFastLineSeries* Series = nullptr;
  int X = 0;
  int Y = 0;
};

// TfrmItemSelect: asks which of several curves a note is for.
class IItemSelect : public TChartForm {
 public:
  // Shows the hits with the top-left corner at (x, y); non-modal.
  virtual void ShowHits(const std::vector<TNoteHit>& hits, int x, int y) = 0;
};

// TfrmDTCPreview: the grid of codes of one DTC line.
class IDTCPreview : public TChartForm {
 public:
  virtual void SetRow(int row, const std::string& code, const std::string& description, const std::string& state) = 0;
  virtual void SetRowCount(int rows) = 0;
  virtual void FitColumns() = 0;
  virtual void ShowAt(int x, int y) = 0;
  virtual void Hide() = 0;
  virtual bool Showing() const = 0;
};

// TfrmEventsPreview: the formatted blocks of one event line.
class IEventsPreview : public TChartForm {
 public:
  virtual void AddEvent(const std::string& title, const std::string& action, const std::string& sampleMethod,
                        const std::string& options, const std::string& preLog, const std::string& postLog) = 0;
  virtual std::string Text() const = 0;
  virtual void ShowAt(int x, int y) = 0;
  virtual void Hide() = 0;
  virtual bool Showing() const = 0;
};

class IChartFormFactory {
 public:
  virtual ~IChartFormFactory() = default;
  virtual std::unique_ptr<INoteEditor> CreateNoteEditor() = 0;
  // `chosen` runs when the user double-clicks a line of the chooser.
  virtual std::unique_ptr<IItemSelect> CreateItemSelect(std::function<void(const TNoteHit&)> chosen) = 0;
  virtual std::unique_ptr<IDTCPreview> CreateDTCPreview() = 0;
  virtual std::unique_ptr<IEventsPreview> CreateEventsPreview() = 0;
};

// The five fields of an event block in their order, those with a value only;
// "Info" / "Not valid data!" when none has one.
std::vector<std::pair<std::string, std::string>> EventPreviewFields(const std::string& action,
                                                                    const std::string& sampleMethod,
                                                                    const std::string& options,
                                                                    const std::string& preLog,
                                                                    const std::string& postLog);

// Forms without a display: they record what the chart asks and answer from a
// script (the note editor) so the chart's flows can run headless.
class THeadlessChartForms : public IChartFormFactory {
 public:
  struct NoteRequest {
    std::string Caption, PointTime, PointValue, Text;
    bool ScopeMode = false;
  };
  struct NoteAnswer {
    bool Ok = false;
    std::string Text;
  };
  // The next note editors close with these answers (then Cancel).
  void QueueNoteAnswer(bool ok, const std::string& text) { answers_.push_back({ok, text}); }
  const std::vector<NoteRequest>& NoteRequests() const { return notes_; }
  // Hits shown by the last item chooser; Choose runs its double click.
  const std::vector<TNoteHit>& ShownHits() const { return hits_; }
  void Choose(std::size_t index);
  int OpenEditors() const { return openEditors_; }

  std::unique_ptr<INoteEditor> CreateNoteEditor() override;
  std::unique_ptr<IItemSelect> CreateItemSelect(std::function<void(const TNoteHit&)> chosen) override;
  std::unique_ptr<IDTCPreview> CreateDTCPreview() override;
  std::unique_ptr<IEventsPreview> CreateEventsPreview() override;

 private:
  friend class THeadlessNoteEditor;
  friend class THeadlessItemSelect;
  std::deque<NoteAnswer> answers_;
  std::vector<NoteRequest> notes_;
  std::vector<TNoteHit> hits_;
  std::function<void(const TNoteHit&)> chosen_;
  int openEditors_ = 0;
};

// Plain previews that keep their rows and text (used by the headless forms).
class THeadlessDTCPreview : public IDTCPreview {
 public:
  void SetRow(int row, const std::string& code, const std::string& description, const std::string& state) override;
  void SetRowCount(int rows) override;
  void FitColumns() override {}
  void ShowAt(int, int) override { showing_ = true; }
  void Hide() override { showing_ = false; }
  bool Showing() const override { return showing_; }
  std::vector<std::vector<std::string>> Rows;  // header row first

 private:
  bool showing_ = false;
};

class THeadlessEventsPreview : public IEventsPreview {
 public:
  void AddEvent(const std::string& title, const std::string& action, const std::string& sampleMethod,
                const std::string& options, const std::string& preLog, const std::string& postLog) override;
  std::string Text() const override { return text_; }
  void ShowAt(int, int) override { showing_ = true; }
  void Hide() override { showing_ = false; }
  bool Showing() const override { return showing_; }

 private:
  std::string text_;
  bool showing_ = false;
};
