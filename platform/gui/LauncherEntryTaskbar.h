#pragma once
// Task-bar progress on desktops of this system: docks and task bars listen
// on the session bus for the launcher-entry "Update" signal, which names the
// program's desktop entry and carries its progress (0 to 1) and whether the
// progress shows.
#include <QDBusConnection>
#include <QString>

#include "platform/TaskbarList.h"

class TLauncherEntryTaskbar : public ITaskbarList {
 public:
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* kSignal = "Update";

  // `desktopEntry`: the program's desktop file name ("QDekCal.desktop").
  explicit TLauncherEntryTaskbar(const QString& desktopEntry,
                                 const QDBusConnection& bus = QDBusConnection::sessionBus());
  // False without a session bus.
  bool HrInit() override;
  // Any state but none shows the progress; indeterminate and none send no value.
  bool SetProgressState(int32_t state) override;
  bool SetProgressValue(uint64_t completed, uint64_t total) override;

  // The object path the signals come from.
  QString Path() const { return path_; }

 private:
  bool send(bool visible, double progress, bool withProgress);

  QString appUri_;
  QString path_;
  QDBusConnection bus_;
  double progress_ = 0;
};

// Installs the launcher-entry layer as the task-bar factory of the program.
void InstallLauncherEntryTaskbar(const QString& desktopEntry);
