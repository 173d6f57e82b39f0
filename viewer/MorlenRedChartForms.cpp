/*
 * Lets the chart's pop-up flows run without a display. The factory hands out forms that hold a
 * reference back to it: editors record their requests there and take scripted answers from its
 * queue, and the chooser stores its hits there until Choose plays the user's pick. The factory
 * must therefore outlive those editors and choosers. The previews stand alone and keep rows or
 * text that can be read back.
 */
#include "viewer/MorlenRedChartForms.h"

std::vector<std::pair<std::string, std::string>> EventPreviewFields(const std::string& action,
                                                                    const std::string& sampleMethod,
                                                                    const std::string& options,
                                                                    const std::string& preLog,
                                                                    const std::string& postLog) {
  std::vector<std::pair<std::string, std::string>> fields;
  const std::pair<const char*, const std::string*> all[] = {{"Action", &action},
                                                            {"Sample method", &sampleMethod},
                                                            {"Options", &options},
                                                            {"Pre log", &preLog},
                                                            {"Post log", &postLog}};
  // Empty fields are skipped, not shown blank: with only Action and Options filled the result has
  // those two, in that order. The fallback below means callers get at least one pair.
  for (const auto& [name, value] : all)
    if (!value->empty()) fields.emplace_back(name, *value);
  if (fields.empty()) fields.emplace_back("Info", "Not valid data!");
  return fields;
}

class THeadlessNoteEditor : public INoteEditor {
 public:
  // The count follows the object's lifetime, not Execute, so it shows whether the chart has let go
  // of its editors.
  explicit THeadlessNoteEditor(THeadlessChartForms& forms) : forms_(forms) { ++forms_.openEditors_; }
  ~THeadlessNoteEditor() override { --forms_.openEditors_; }
  void SetCaption(const std::string& caption) override { request_.Caption = caption; }
  void SetPointTime(const std::string& text) override { request_.PointTime = text; }
  void SetPointValue(const std::string& text) override { request_.PointValue = text; }
  void SetNoteText(const std::string& text) override { request_.Text = text; }
  void SetScopeMode(bool on) override { request_.ScopeMode = on; }
  bool Execute() override {
    // Recorded before the answer is looked up, so cancelled requests are listed too. With no
    // answer queued the result text stays as it was.
    forms_.notes_.push_back(request_);
    if (forms_.answers_.empty()) return false;
    const auto answer = forms_.answers_.front();
    forms_.answers_.pop_front();
    result_ = answer.Text;
    return answer.Ok;
  }
  std::string ResultText() const override { return result_; }
  void Close() override {}

 private:
  THeadlessChartForms& forms_;
  THeadlessChartForms::NoteRequest request_;
  std::string result_;
};

class THeadlessItemSelect : public IItemSelect {
 public:
  explicit THeadlessItemSelect(THeadlessChartForms& forms) : forms_(forms) {}
  void ShowHits(const std::vector<TNoteHit>& hits, int, int) override { forms_.hits_ = hits; }

 private:
  THeadlessChartForms& forms_;
};

void THeadlessChartForms::Choose(std::size_t index) {
  if (index < hits_.size() && chosen_) {
    // Copied because the callback may ask for a new chooser, and CreateItemSelect clears hits_.
    const TNoteHit hit = hits_[index];
    chosen_(hit);
  }
}

std::unique_ptr<INoteEditor> THeadlessChartForms::CreateNoteEditor() {
  return std::make_unique<THeadlessNoteEditor>(*this);
}

std::unique_ptr<IItemSelect> THeadlessChartForms::CreateItemSelect(std::function<void(const TNoteHit&)> chosen) {
  chosen_ = std::move(chosen);
  // Old hits are dropped so that Choose cannot pass them to the new callback.
  hits_.clear();
  return std::make_unique<THeadlessItemSelect>(*this);
}

std::unique_ptr<IDTCPreview> THeadlessChartForms::CreateDTCPreview() { return std::make_unique<THeadlessDTCPreview>(); }

std::unique_ptr<IEventsPreview> THeadlessChartForms::CreateEventsPreview() {
  return std::make_unique<THeadlessEventsPreview>();
}

void THeadlessDTCPreview::SetRow(int row, const std::string& code, const std::string& description,
                                 const std::string& state) {
  if (row < 0) return;
  // Grows the grid with rows of three empty cells: row 4 in an empty grid makes five rows, 0 to 4.
  if (static_cast<std::size_t>(row) >= Rows.size()) Rows.resize(row + 1, std::vector<std::string>(3));
  Rows[row] = {code, description, state};
}

// The extra row is the header: a count of 3 keeps rows 0 to 3 and cuts those beyond.
void THeadlessDTCPreview::SetRowCount(int rows) { Rows.resize(rows + 1, std::vector<std::string>(3)); }

void THeadlessEventsPreview::AddEvent(const std::string& title, const std::string& action,
                                      const std::string& sampleMethod, const std::string& options,
                                      const std::string& preLog, const std::string& postLog) {
  // A blank line separates this block from the one before; the first block gets none.
  if (!text_.empty()) text_ += "\r\n\r\n";
  text_ += title + "\r\n";
  bool first = true;
  for (const auto& [name, value] : EventPreviewFields(action, sampleMethod, options, preLog, postLog)) {
    // Line breaks go between fields, so the block ends without one. Action "Start" alone gives the
    // title line and then "  Action: Start  ".
    if (!first) text_ += "\r\n";
    first = false;
    text_ += "  " + name + ": " + value + "  ";
  }
}
