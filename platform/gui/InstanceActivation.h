#pragma once
// The wake-up between copies of the program: the running copy listens on a
// local socket named after its single-instance block; a later copy that the
// guard ends first connects to it, so the running copy comes to the front and
// takes the handed-over parameter out of the block.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class TInstanceActivation : public QObject {
  Q_OBJECT

 public:
  explicit TInstanceActivation(const std::string& blockName, QObject* parent = nullptr);
  bool Listening() const { return server_.isListening(); }
  // Raised on the GUI thread for every later copy.
  std::function<void()> OnActivate;

  static QString ServerName(const std::string& blockName);
  // From a later copy: wakes the running one; false when none answered.
  static bool ActivateRunning(const std::string& blockName, int timeoutMs = 2000);

 private:
  QLocalServer server_;
};
