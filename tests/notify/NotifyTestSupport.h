// The servers the notification tests talk to, started by each test on free
// loopback ports: a real SMTP server (aiosmtpd, plain, STARTTLS or SMTPS,
// with or without a login), a small HTTP receiver, and sockets that never
// answer or hang up; each writes what it received to a folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace notify_test {

inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// One server of tests/notify/notify_servers.py; stopped when destroyed.
class Server {
public:
  // AKind: "smtp", "http", "silent", "hangup".
  // APort: 0 for a free one.
  Server(const QString& AKind, const QString& AOutDir, const QStringList& AOptions = {}, int APort = 0)
      : FPort(APort ? APort : FreePort()), FOut(AOutDir) {
    QDir().mkpath(AOutDir);
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{QStringLiteral(TERVOX_SOURCE_DIR "/tests/notify/notify_servers.py"), AKind,
                               QString::number(FPort), AOutDir} +
                       AOptions);
    if (FProcess.waitForStarted(5000))
      while (!FProcess.canReadLine() && FProcess.state() == QProcess::Running) FProcess.waitForReadyRead(10000);
    FReady = FProcess.readLine().startsWith("READY");
  }
  ~Server() { Stop(); }
  void Stop() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  // What it received, oldest first.
  std::vector<QJsonObject> Received() const {
    std::vector<QJsonObject> result;
    const QDir dir(FOut);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
      QFile file(dir.filePath(name));
      if (file.open(QIODevice::ReadOnly)) result.push_back(QJsonDocument::fromJson(file.readAll()).object());
    }
    return result;
  }

private:
  int FPort;
  QString FOut;
  QProcess FProcess;
  bool FReady = false;
};

// A throwaway certificate and key for AName (an IP address or a host
// name), made with openssl: ADir/cert.pem, ADir/key.pem.
inline bool MakeCertificate(const QString& ADir, const QString& AName) {
  const bool ip = !AName.isEmpty() && AName[0].isDigit();
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + AName,
                 QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=") + (ip ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + AName,
                 QStringLiteral("-keyout"), ADir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                 ADir + QStringLiteral("/cert.pem")});
  return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

} // namespace notify_test
