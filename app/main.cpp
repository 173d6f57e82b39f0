// QDekCal: the single-instance guard, then the viewer state form, then the
// main window, then the message loop; at the end the main window saves and
// frees its cores and the viewer state form goes last.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "canlib/platform/HostServices.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/ExeInfo.h"
#include "foundation/gui/CUnitNXAltKeyFilter.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/gui/MainForm.h"
#include "platform/Files.h"
#include "platform/SingleInstance.h"
#include "platform/gui/InstanceActivation.h"
#include "platform/gui/LauncherEntryTaskbar.h"
#include "platform/gui/QtMessageService.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/gui/CUnitNXConverterWindows.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

// The library's owner-less message boxes (a vendor driver library that
// cannot be loaded) go through the program's message service with the
// library's caption and icon; those of its load go to the status list (the
// start goes on without a box).
const TessbusHostServicesRec kHostServices = {
    sizeof(TessbusHostServicesRec), nullptr, nullptr, 0, nullptr, qdek::moduletool::TTessbusLibrary::ShowLibraryBox};

// Without adapter hardware the program can run against the simulated
// adapter and modules built from tests/sim: QDEKCAL_SIM_MODULES=N starts N
// simulated modules on the simulated adapter's bus before anything opens it
// (0: the adapter alone, a bus whose modules are switched off).
void startSimulatedModules() {
  const char* count = std::getenv("QDEKCAL_SIM_MODULES");
  if (!count || !*count) return;
  const int modules = std::atoi(count);
  const std::string library = ProgramFolder() + "libqdek_simlaunch.so";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  using StartProc = int (*)(int);
  auto start = handle ? reinterpret_cast<StartProc>(dlsym(handle, "QDekSimStart")) : nullptr;
  if (!start || modules < 0 || modules > 16 || start(modules) != modules)
    std::fprintf(stderr, "QDEKCAL_SIM_MODULES: the simulated modules could not be started (%s).\n",
                 handle ? "0 to 16 modules" : library.c_str());
}

// A termination request (log-out, kill) closes the window as its close box
// does, so the settings are saved; the handler only writes to a socket.
int gSignalPair[2] = {-1, -1};
void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPair[0], &byte, 1);
}

// An exit() from inside the event loop (the display connection lost): the
// main window's cores save and close the adapters, and the process ends
// without the libraries' own shut-down, which would run under a window that
// still lives.
TfrmMain* gRunningForm = nullptr;
void onUnplannedExit() {
  TfrmMain* form = gRunningForm;
  if (!form) return;
  gRunningForm = nullptr;
  form->Core().Destroy();
  std::_Exit(1);
}

// The display connection lost: the windowing layer says so and calls exit()
// right after, which first ends the thread's own objects (caches the cores
// still use while they close). The cores close here, before that exit.
QtMessageHandler gPreviousMessageHandler = nullptr;
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (gPreviousMessageHandler)
    gPreviousMessageHandler(type, context, text);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  if (type == QtWarningMsg && text.startsWith("The X11 connection broke")) onUnplannedExit();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const TessbusHostServicesRec* TessbusHostServices(void) {
  return &kHostServices;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string program = ProgramFileName();
  const std::string block = TSingleInstance::BlockName(program);

  // 1. One copy per program file; a later copy hands its parameter over,
  // wakes the running copy and ends.
  TSingleInstance guard;
  if (guard.CheckSingleInstance(static_cast<uint32_t>(getpid()), args, program)) {
    if (!guard.IsFirst()) {
      QCoreApplication wake(argc, argv);
      TInstanceActivation::ActivateRunning(block);
    }
    return 0;
  }

  // 2. The application.
#if defined(__SANITIZE_ADDRESS__)
  // The display's GL library, which no window here draws with, is loaded
  // and unloaded again while the application starts, with memory it still
  // holds; the leak check at exit then reports it against a module it can no
  // longer name. Under the sanitizers it stays loaded.
  dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NODELETE);
#endif
  QApplication app(argc, argv);
  // The desktop finds the program's menu entry and icon by this name.
  QGuiApplication::setDesktopFileName("QDekCal");
  // The Alt key alone reaches no window; progress shows on the task bar too.
  TnxAltKeyFilter::Install();
  InstallLauncherEntryTaskbar(QString::fromStdString(ExtractFileName(program)) + ".desktop");
  TQtMessageService messages;
  TScopedMessageService messageService(messages);
  // A termination request from here on is kept until the main window is
  // there to close, so that one during start-up still saves the settings.
  const bool terminateKept = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPair) == 0;
  if (terminateKept) {
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  startSimulatedModules();

  // 3. The viewer state form; an emptied embedded scope stays.
  TExeInfo exe(nullptr);
  TnxGlobal::TOptions options;
  options.ProductName = exe.ProductName;
  options.FileVersion = exe.FileVersion;
  auto global = std::make_unique<TfrmGlobal>(options);
  auto converter = std::make_shared<TRecordingConverter>();
  global->Core().Converter = converter;
  TConverterWindows converterWindows(*converter);
  global->Core().KeepEmptyScope = true;

  // 4. and 5. The main window and its activation handler.
  auto frmMain = std::make_unique<TfrmMain>(qdek::moduletool::TMainFormCore::TOptions{});
  frmMain->TakeHandOver = [&guard] { return guard.TakeParameter(); };
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, frmMain.get(), [&](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) frmMain->AppActivate();
  });
  TInstanceActivation activation(block);
  activation.OnActivate = [&] {
    if (frmMain->isMinimized()) frmMain->showNormal();
    frmMain->raise();
    frmMain->activateWindow();
    frmMain->AppActivate();
  };
  frmMain->show();
  std::unique_ptr<QSocketNotifier> terminate;
  if (terminateKept) {
    terminate = std::make_unique<QSocketNotifier>(gSignalPair[1], QSocketNotifier::Read);
    QObject::connect(terminate.get(), &QSocketNotifier::activated, frmMain.get(), [&] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(gSignalPair[1], &byte, 1);
      frmMain->close();
    });
  }

  // The event loop, until the main window closes.
  gRunningForm = frmMain.get();
  gPreviousMessageHandler = qInstallMessageHandler(onQtMessage);
  std::atexit(onUnplannedExit);
  const int result = app.exec();
  gRunningForm = nullptr;
  frmMain.reset();
  global.reset();
  return result;
}
