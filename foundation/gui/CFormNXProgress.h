#pragma once
// The viewer's one progress window. Hidden for the first second so short
// operations never flash it, repainted sparingly, pumping the message queue
// about once a second so the rest of the program (and its Abort button) stays
// alive, optionally mirrored on the task-bar button.
#include <QDialog>
#include <functional>

#include "platform/DateTime.h"

class QProgressBar;
class QPushButton;
class QWidget;
class QCloseEvent;

using TOnProgressCancel = std::function<void()>;

// Themes a form with the viewer's colour scheme; set by the viewer state form.
extern std::function<void(QWidget* form)> nxApplyColorSchema;

class TfrmProgress : public QDialog {
  Q_OBJECT

 public:
  static constexpr int ClientWidth = 400;
  static constexpr int AbortPanelHeight = 41;

  explicit TfrmProgress(QWidget* owner = nullptr);
  ~TfrmProgress() override;

  void Start(const QString& caption, int maximum);
  void StartDual(const QString& caption, int simpleMaximum, int mainMaximum);
  void Step();
  void StepIt(const QString& caption);
  void SetSimplePosition(int position);
  void SetMainPosition(int position);
  void Finish();

  bool SingleMode() const { return singleMode_; }
  void SetSingleMode(bool value);
  bool TaskBarMode() const { return taskBarMode_; }
  void SetTaskBarMode(bool value);
  void SetOnCancel(TOnProgressCancel callback);
  bool Aborted() const { return aborted_; }
  bool Started() const { return started_; }

  // Time and the message pump, replaceable so the timing rules can be driven.
  TClock Clock;
  std::function<void()> ProcessMessages;

  QWidget* pnlProgress = nullptr;
  QProgressBar* progressSimple = nullptr;
  QProgressBar* progressMain = nullptr;
  QWidget* pnlAbort = nullptr;
  QPushButton* btnAbort = nullptr;

  int RepaintCount() const { return repaints_; }

 public Q_SLOTS:
  // Esc asks the dialog to reject: the window closes only through Abort or
  // its close box, which ask first.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TBarRecord {
    QProgressBar* bar = nullptr;
    TDateTime lastPaint = 0;
    TDateTime lastPump = 0;
    int position = 0;
    int lastPixel = 0;
  };

  void BeginProgress();
  void UpdateBar(TBarRecord& record);
  void layoutPanels();
  double msSince(TDateTime t) const;
  void startBar(TBarRecord& record, int maximum);

  TBarRecord simple_, main_;
  bool singleMode_ = true;
  bool taskBarMode_ = false;
  bool aborted_ = false;
  bool started_ = false;
  bool ownerWasEnabled_ = true;
  bool cursorSet_ = false;
  TDateTime startTime_ = 0;
  TOnProgressCancel onCancel_;
  int repaints_ = 0;
};
