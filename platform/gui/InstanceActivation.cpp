#include "platform/gui/InstanceActivation.h"

#include <QLocalSocket>

namespace {

uint64_t fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

QString TInstanceActivation::ServerName(const std::string& blockName) {
  // Socket paths are short: the name carries a hash of the block's name.
  return QString("qdekcal-%1").arg(fnv1a(blockName), 16, 16, QChar('0'));
}

TInstanceActivation::TInstanceActivation(const std::string& blockName, QObject* parent) : QObject(parent) {
  const QString name = ServerName(blockName);
  // Only the copy that holds the guard gets here, so a socket file left by a
  // copy that died is stale.
  QLocalServer::removeServer(name);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.listen(name);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      s->disconnectFromServer();
      if (OnActivate) OnActivate();
    }
  });
}

bool TInstanceActivation::ActivateRunning(const std::string& blockName, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(ServerName(blockName));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.disconnectFromServer();
  return true;
}
