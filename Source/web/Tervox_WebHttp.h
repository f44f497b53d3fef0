// The web view's server object, which lives on the serving thread, and the
// owner that starts and stops that thread. Only the web view's files
// include this header.
#pragma once

#include "Tervox_WebInternal.h"
#include "Tervox_WebServer.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class QTcpServer;
class TSQLiteDatabase;
class QWebSocket;

namespace TervoxWeb {

using TClock = std::chrono::steady_clock;

// A download's flow between the helper that makes it and the serving
// thread that sends it: the helper waits while too much is queued, and
// stops when the client or the server goes.
struct TFlow {
  std::mutex Lock;
  std::condition_variable Room;
  qint64 Queued = 0;
  bool Gone = false;
  std::atomic<bool> Cancel{false};
  void Leave();
  void Sent(qint64 ABytes);
  // False when the client went.
  bool Reserve(qint64 ABytes);
};

class THttp : public QAbstractHttpServer {
  Q_OBJECT
public:
  THttp(TTervoxWebServer::TImpl& AOwner, const TTervoxWebSettings& ASettings, const QString& ADatabaseFile);
  ~THttp() override;
  // On the serving thread: listens; false with AError.
  bool Listen(QString* AError);
  quint16 Port() const { return FPort; }

  // A connection's count by address, kept by the listener.
  bool TakeConnection(const QHostAddress& AAddress);
  void DropConnection(const QHostAddress& AAddress);

protected:
  bool handleRequest(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) override;
  void missingHandler(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) override;

private:
  struct TSession {
    QString Username;
    QString DisplayName;
    TClock::time_point LastUse;
  };
  struct TFailures {
    int Count = 0;
    bool Checking = false;
  };
  struct TLive {
    QPointer<QWebSocket> Socket;
    QByteArray Token;
  };

  // Responses, every one with the security headers.
  void Respond(QHttpServerResponder& AResponder, QHttpServerResponder::StatusCode AStatus, const QByteArray& AType,
               const QByteArray& ABody, const std::vector<std::pair<QByteArray, QByteArray>>& AHeaders = {});
  void RespondLater(const QPointer<QTcpSocket>& ASocket, std::shared_ptr<QHttpServerResponder> AResponder,
                    QHttpServerResponder::StatusCode AStatus, const QByteArray& AType, const QByteArray& ABody,
                    const std::vector<std::pair<QByteArray, QByteArray>>& AHeaders = {});
  // The session of the request's cookie, touched; nullptr when none.
  const TSession* SessionOf(const QHttpServerRequest& ARequest);
  QByteArray CookieHeader(const QByteArray& AToken, int AMaxAge) const;
  void ExpireSessions();

  void Login(const QHttpServerRequest& ARequest, QTcpSocket* ASocket);
  void LoginChecked(const QPointer<QTcpSocket>& ASocket, std::shared_ptr<QHttpServerResponder> AResponder,
                    const QString& AAddress, bool ABrowser, const QString& AUsername, const QString& AWhy,
                    const QString& ADisplayName);
  void Logout(const QHttpServerRequest& ARequest, QTcpSocket* ASocket);
  void Graph(const QHttpServerRequest& ARequest, QTcpSocket* ASocket, const TSession& ASession);
  void Report(const QHttpServerRequest& ARequest, QTcpSocket* ASocket, const TSession& ASession);
  // Runs tervox-db with AArgs; ADone(ok, its complaint) on this thread.
  void RunChild(const QStringList& AArgs, std::function<void(bool, const QString&)> ADone, QTcpSocket* ASocket);
  void Profiles(const QHttpServerRequest& ARequest, QTcpSocket* ASocket);
  void Log(const QHttpServerRequest& ARequest, QTcpSocket* ASocket);
  // Runs AQuery (a JSON array's maker) on a helper with a connection of its
  // own, and answers with what it made.
  void AnswerFromDatabase(const QHttpServerRequest& ARequest, QTcpSocket* ASocket,
                          std::function<QByteArray(TSQLiteDatabase&)> AQuery);
  void Station(QHttpServerResponder& AResponder);
  void NewLive();
  void PushReadings();

  TTervoxWebServer::TImpl& FOwner;
  TTervoxWebSettings FSettings;
  QString FDatabaseFile;
  QTcpServer* FListener = nullptr;
  quint16 FPort = 0;
  std::map<QByteArray, TSession> FSessions;
  std::map<QString, TFailures> FFailures; // by address
  std::map<QString, int> FConnections;    // by address
  std::vector<TLive> FLive;
  std::vector<std::weak_ptr<TFlow>> FFlows; // downloads under way
  QTimer FHousekeeping;
  QTimer FPush;
  int FChildren = 0; // tervox-db running for graphs and sheets
  QThreadPool FPool; // password checks and reports
};

} // namespace TervoxWeb

class TTervoxWebServer::TImpl {
public:
  explicit TImpl(TLog ALog) : Log(std::move(ALog)) {}

  TLog Log;
  QThread Thread;                          // the serving thread
  std::unique_ptr<TervoxWeb::THttp> Http;  // lives on Thread
  TTervoxWebSettings Settings;
  QString Url;
  int Port = 0;

  // The latest reading of each controller, and those changed since the
  // last push.
  std::mutex ReadingsLock;
  std::map<int, TervoxWeb::TReading> Readings;
  std::set<int> Changed;
  std::vector<TervoxWeb::TReading> TakeReadings(bool AChangedOnly);
};
