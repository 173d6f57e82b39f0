#pragma once
// The GPS map panel's browser: the map page in a web view, made when the
// panel first needs it, loaded with a time-out, and the script calls of the
// map core run in it.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

class QWebEngineView;

class TGpsMapView : public QWidget {
  Q_OBJECT
 public:
  explicit TGpsMapView(QWidget* parent = nullptr);
  ~TGpsMapView() override;

  // Loads the page and waits until it is complete; false when it did not
  // load within `timeoutMs` or reports the title "error".
  bool LoadPage(const QString& fileName, int timeoutMs);
  void RunScript(const std::string& script);
  // Runs a script and waits for its result as text (empty after `timeoutMs`).
  QString Evaluate(const QString& script, int timeoutMs = 5000);
  QWebEngineView* Browser() const { return browser_; }

 private:
  QWebEngineView* browser_ = nullptr;  // GPSBrowser, made on the first load
};
