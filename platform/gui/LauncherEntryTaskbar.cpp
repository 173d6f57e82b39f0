/*
 * Turns task-bar progress calls into one-way D-Bus signals. Both setters end in send, which packs
 * the application URI with a property map. The last fraction stays in progress_ across state
 * changes until state 0 clears it, so a switch to paused or error repeats the value already
 * reached.
 */
#include "platform/gui/LauncherEntryTaskbar.h"

#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>
#include <memory>

TLauncherEntryTaskbar::TLauncherEntryTaskbar(const QString& desktopEntry, const QDBusConnection& bus)
    : appUri_("application://" + desktopEntry),
      // Any path does; one per program keeps the listeners' logs readable.
      path_("/com/canonical/unity/launcherentry/" + QString::number(qHash(desktopEntry))),
      bus_(bus) {}

bool TLauncherEntryTaskbar::HrInit() { return bus_.isConnected(); }

bool TLauncherEntryTaskbar::send(bool visible, double progress, bool withProgress) {
  if (!bus_.isConnected()) return false;
  QDBusMessage message = QDBusMessage::createSignal(path_, kInterface, kSignal);
  QVariantMap properties;
  properties.insert("progress-visible", visible);
  if (withProgress) properties.insert("progress", progress);
  message << appUri_ << properties;
  // True means the signal was queued on the bus, not that a dock received it.
  return bus_.send(message);
}

bool TLauncherEntryTaskbar::SetProgressState(int32_t state) {
  // 2 normal, 3 error and 4 paused show the last value; 1 (indeterminate)
  // shows the bar without one.
  if (state == 0) progress_ = 0;
  return send(state != 0, progress_, state >= 2);
}

bool TLauncherEntryTaskbar::SetProgressValue(uint64_t completed, uint64_t total) {
  // A zero total gives 0 instead of a division by zero, and overshoot is capped: 50 of 200 gives
  // 0.25, 150 of 100 gives 1.0.
  progress_ = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
  return send(true, progress_, true);
}

void InstallLauncherEntryTaskbar(const QString& desktopEntry) {
  SetTaskbarListFactory([desktopEntry]() -> std::unique_ptr<ITaskbarList> {
    return std::make_unique<TLauncherEntryTaskbar>(desktopEntry);
  });
}
