// The web view: a read-only HTTP(S) server for browsers and scripts, with
// logins of the station's users, live readings over a WebSocket, history
// graphs and report downloads. It serves on a thread of its own and does
// its slow work (password checks, graphs, reports) on helpers of its own,
// so that nothing it does delays a status read or a history write. The
// recorder hosts it and hands it every status read.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class TTervoxDevice;

// The Config names of the web view and their meaning.
struct TTervoxWebSettings {
  bool Enabled = false;                               // WebEnabled
  QString Address = QStringLiteral("127.0.0.1");      // WebAddress
  int Port = 8080;                                    // WebPort
  QString CertFile;                                   // WebTLSCertFile (PEM)
  QString KeyFile;                                    // WebTLSKeyFile (PEM)
  int SessionMinutes = 30;                            // WebSessionMinutes: idle time before a session ends

  static TTervoxWebSettings Load();
  void Save() const;
  bool Tls() const { return !CertFile.isEmpty() || !KeyFile.isEmpty(); }
  bool operator==(const TTervoxWebSettings&) const = default;
};

// Why the web view may not serve with these settings, empty when it may:
// plain HTTP only on a loopback address, and no address but loopback while
// a user still has the seeded password (ASeededPassword).
QString WebServeRefusal(const TTervoxWebSettings& ASettings, bool ASeededPassword);
bool IsLoopbackAddress(const QString& AAddress);

class TTervoxWebServer {
public:
  // A line for the operator; APriority as syslog's.
  using TLog = std::function<void(int APriority, const QString& AText)>;

  explicit TTervoxWebServer(TLog ALog);
  ~TTervoxWebServer();
  TTervoxWebServer(const TTervoxWebServer&) = delete;
  TTervoxWebServer& operator=(const TTervoxWebServer&) = delete;

  // Checks the settings (WebServeRefusal, the TLS files, the database's
  // seeded password), then listens; false with AError when it may not or
  // cannot. The database file is that of the process (GetDatabaseFileName).
  bool Start(const TTervoxWebSettings& ASettings, QString* AError);
  void Stop();
  bool Running() const;
  // The port listened on (the one chosen when the settings said 0), and
  // the address to open: "http://127.0.0.1:8080/".
  int Port() const;
  QString Url() const;

  // Any thread (a line's worker after a status read), serving or not:
  // keeps the reading for the API and the live pages; never waits on the
  // serving thread.
  void StatusRead(const TTervoxDevice& ADevice);
  // The enabled controllers of the device list, to list before their first
  // read; those no longer there are forgotten.
  void KnowDevices();

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};
