// The progress window on the task bar of this system's desktops: the
// launcher-entry signals on a session bus of the test's own, as a dock
// listening there receives them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QVariantMap>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "foundation/CUnitNXProgressTaskbar.h"
#include "foundation/gui/CFormNXProgress.h"
#include "platform/TaskbarList.h"
#include "platform/gui/LauncherEntryTaskbar.h"

namespace {

// Stands in for the dock: it keeps each received signal in order of arrival. The string-based SLOT
// connection finds update by name through the meta-object, hence Q_OBJECT and the moc include at
// the end.
class Dock : public QObject {
  Q_OBJECT
 public:
  struct Update {
    QString uri;
    QVariantMap properties;
  };
  std::vector<Update> updates;

 public Q_SLOTS:
  void update(const QString& uri, const QVariantMap& properties) { updates.push_back({uri, properties}); }
};

// A session bus of the test's own, ended with the test.
struct PrivateBus {
  std::string address;
  long pid = 0;
  PrivateBus() {
    // With --fork the daemon goes on in the background while the started command ends, so pclose
    // does not wait for the bus. The address is read first and the process id second. If the start
    // fails, address stays empty, and the test stops on that.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, out)) pid = std::atol(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    // Only a real process id may be signalled: kill with 0 would hit the test's own process group.
    if (pid > 0) ::kill(pid_t(pid), SIGTERM);
  }
};

}  // namespace

TEST(ProgressLauncherEntry, TheWindowsProgressReachesADockOnTheSessionBus) {
  qdektest::qtApp();
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  QDBusConnection sender = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "sender");
  QDBusConnection listener = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "listener");
  ASSERT_TRUE(sender.isConnected());
  Dock dock;
  // The empty service and path match any sender and object, so only interface and signal name
  // select what the dock receives.
  ASSERT_TRUE(listener.connect(QString(), QString(), TLauncherEntryTaskbar::kInterface, TLauncherEntryTaskbar::kSignal,
                               &dock, SLOT(update(QString, QVariantMap))));

  SetTaskbarListFactory([&] { return std::make_unique<TLauncherEntryTaskbar>("QDekCal.desktop", sender); });
  // Drops a list that may already exist, so that the next use asks the factory just set.
  ReleaseTaskbarList();
  {
    QWidget owner;
    TfrmProgress form(&owner);
    TDateTime now = 45000;
    form.Clock = [&] { return now; };
    form.SetTaskBarMode(true);
    form.Start("Indexing run.yvd...", 10);
    // The clock counts in days, so 400 ms are added as a fraction of a day; the form sees the time
    // pass without any waiting.
    now += 400 / MSecsPerDay;
    form.SetSimplePosition(5);
    form.Finish();
  }
  // The signals travel through the daemon and arrive only while events are processed, so the loop
  // pumps until four are in or five seconds have gone.
  QElapsedTimer waited;
  waited.start();
  while (dock.updates.size() < 4 && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(dock.updates.size(), 4u);
  for (const auto& u : dock.updates) EXPECT_EQ(u.uri, "application://QDekCal.desktop");
  // Shown at 0 (mode, then start), half way, then hidden.
  const std::vector<std::pair<bool, double>> want = {{true, 0}, {true, 0}, {true, 0.5}, {false, -1}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(dock.updates[i].properties.value("progress-visible").toBool(), want[i].first) << i;
    // A negative wanted value means that progress is not compared; for the hiding update only the
    // visible flag counts.
    if (want[i].second >= 0) {
      EXPECT_DOUBLE_EQ(dock.updates[i].properties.value("progress").toDouble(), want[i].second);
    }
  }

  // Without a bus there is no task bar, and the window does without.
  SetTaskbarListFactory(
      [] { return std::make_unique<TLauncherEntryTaskbar>("QDekCal.desktop", QDBusConnection("none")); });
  ReleaseTaskbarList();
  EXPECT_FALSE(TaskbarListAvailable());
  // The first factory held sender by reference. By now it has been replaced, and the factory and
  // list are cleared before the connections close.
  SetTaskbarListFactory({});
  ReleaseTaskbarList();
  QDBusConnection::disconnectFromBus("sender");
  QDBusConnection::disconnectFromBus("listener");
}

#include "test_progress_launcher_entry.moc"
