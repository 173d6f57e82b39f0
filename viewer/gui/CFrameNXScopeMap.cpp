#include "viewer/gui/CFrameNXScopeMap.h"

#include <unistd.h>

#include <memory>

#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "viewer/gui/CFormNXGlobal.h"

TGpsMapView::TGpsMapView(QWidget* parent) : QWidget(parent) {
  setObjectName("GPSMapView");
  setProperty(TfrmGlobal::kMapViewProperty, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

TGpsMapView::~TGpsMapView() = default;

bool TGpsMapView::LoadPage(const QString& fileName, int timeoutMs) {
  if (!QFileInfo::exists(fileName)) return false;
  if (!browser_) {
    // The browser's own sandbox refuses to start for the superuser; the page
    // is a local file of the program's.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
      qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    browser_ = new QWebEngineView(this);
    browser_->setObjectName("GPSBrowser");
    // Route files beside the page and the map library are local; tiles of a
    // map service would be remote.
    browser_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    browser_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    layout()->addWidget(browser_);
    // The right button over the map reaches the scopes through the viewer
    // state form; the browser's own menu never opens.
    browser_->setContextMenuPolicy(Qt::PreventContextMenu);
  }
  QEventLoop loop;
  bool finished = false, ok = false;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  auto connection = connect(browser_, &QWebEngineView::loadFinished, &loop, [&](bool success) {
    finished = true;
    ok = success;
    loop.quit();
  });
  browser_->load(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
  timer.start(timeoutMs);
  if (!finished) loop.exec();
  disconnect(connection);
  if (!finished || !ok) {
    browser_->stop();
    return false;
  }
  return Evaluate("document.title", timeoutMs) != "error";
}

void TGpsMapView::RunScript(const std::string& script) {
  if (browser_) browser_->page()->runJavaScript(QString::fromStdString(script));
}

QString TGpsMapView::Evaluate(const QString& script, int timeoutMs) {
  if (!browser_) return {};
  QEventLoop loop;
  // The answer may come after the wait gave up: it then finds no loop.
  struct TAnswer {
    QString Text;
    bool Done = false;
    QPointer<QEventLoop> Loop;
  };
  auto answer = std::make_shared<TAnswer>();
  answer->Loop = &loop;
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  browser_->page()->runJavaScript(script, [answer](const QVariant& v) {
    answer->Text = v.toString();
    answer->Done = true;
    if (answer->Loop) answer->Loop->quit();
  });
  if (!answer->Done) loop.exec();
  answer->Loop = nullptr;
  return answer->Text;
}
