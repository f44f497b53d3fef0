// Logins, sessions and logouts of the web view. Passwords are checked as
// every door of the station checks them (CheckUserLogin), on the server's
// helpers, after the wait that earlier failures from the address earned;
// logins, failures and logouts go to the audit trail.
#include "Tervox_WebHttp.h"

#include "core/DqRoutine.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"
#include "plant/Tervox_User.h"
#include "trust/Tervox_Audit.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QWebSocket>

using namespace TervoxWeb;
using TStatus = QHttpServerResponder::StatusCode;

namespace {

void AuditUser(const QString& ADatabaseFile, const QString& AUser, const QString& AAction, const QString& AReason) {
  TervoxAudit::TEntry entry;
  entry.User = AUser;
  entry.TargetKind = QString::fromLatin1(TervoxAudit::kUser);
  entry.Target = AUser;
  entry.Action = AAction;
  entry.Reason = AReason;
  TervoxAudit::Post(entry, ADatabaseFile);
}

// A browser's form wants a page back; a script wants a status.
bool FromBrowser(const QHttpServerRequest& ARequest) { return ARequest.value("Accept").contains("text/html"); }

} // namespace

QByteArray THttp::CookieHeader(const QByteArray& AToken, int AMaxAge) const {
  QByteArray cookie = QByteArray(kCookieName) + '=' + AToken + "; Path=/; HttpOnly; SameSite=Strict";
  if (FSettings.Tls()) cookie += "; Secure";
  if (AMaxAge >= 0) cookie += "; Max-Age=" + QByteArray::number(AMaxAge);
  return cookie;
}

const THttp::TSession* THttp::SessionOf(const QHttpServerRequest& ARequest) {
  const QByteArray token = SessionToken(ARequest.value("Cookie"));
  if (token.isEmpty()) return nullptr;
  const auto found = FSessions.find(token);
  if (found == FSessions.end()) return nullptr;
  const TClock::time_point now = TClock::now();
  if (now - found->second.LastUse > std::chrono::minutes(FSettings.SessionMinutes)) {
    AuditUser(FDatabaseFile, found->second.Username, QStringLiteral("logout at the web view: session expired"), QString());
    FSessions.erase(found);
    return nullptr;
  }
  found->second.LastUse = now;
  return &found->second;
}

void THttp::ExpireSessions() {
  const TClock::time_point now = TClock::now();
  for (auto it = FSessions.begin(); it != FSessions.end();) {
    if (now - it->second.LastUse > std::chrono::minutes(FSettings.SessionMinutes)) {
      AuditUser(FDatabaseFile, it->second.Username, QStringLiteral("logout at the web view: session expired"), QString());
      it = FSessions.erase(it);
    } else {
      ++it;
    }
  }
  // Live pages of ended sessions close.
  for (TLive& live : FLive)
    if (live.Socket && !FSessions.count(live.Token)) live.Socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
}

void THttp::Login(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  auto responder = std::make_shared<QHttpServerResponder>(makeResponder(ARequest, ASocket));
  const bool browser = FromBrowser(ARequest);
  QString username, password;
  if (!ParseLoginForm(ARequest.body(), username, password)) {
    Respond(*responder, TStatus::BadRequest, "text/plain; charset=utf-8", "username and password are required\n");
    return;
  }
  const QString address = ARequest.remoteAddress().toString();
  TFailures& failures = FFailures[address];
  if (failures.Checking) {
    // One check at a time per address: a flood waits for nothing.
    Respond(*responder, TStatus::TooManyRequests, "text/plain; charset=utf-8", "A login is already being checked\n");
    return;
  }
  failures.Checking = true;
  const auto delay = LoginFailureDelay(failures.Count);
  QPointer<QTcpSocket> socket(ASocket);
  const QString databaseFile = FDatabaseFile;
  QTimer::singleShot(delay, this, [=, this] {
    FPool.start([=, this] {
      QString why, displayName;
      try {
        const std::unique_ptr<TSQLiteDatabase> database = OpenTervoxDatabase(databaseFile);
        TTervoxUser user;
        why = CheckUserLogin(*database, username, password, user);
        displayName = user.DisplayName;
      } catch (const EDqException& e) {
        why = e.Message();
      }
      QMetaObject::invokeMethod(
          this, [=, this] { LoginChecked(socket, responder, address, browser, username, why, displayName); },
          Qt::QueuedConnection);
    });
  });
}

void THttp::LoginChecked(const QPointer<QTcpSocket>& ASocket, std::shared_ptr<QHttpServerResponder> AResponder,
                         const QString& AAddress, bool ABrowser, const QString& AUsername, const QString& AWhy,
                         const QString& ADisplayName) {
  TFailures& failures = FFailures[AAddress];
  failures.Checking = false;
  if (!AWhy.isEmpty()) {
    ++failures.Count;
    FOwner.Log(4, QStringLiteral("web login of %1 from %2 refused: %3").arg(AUsername, AAddress, AWhy));
    AuditUser(FDatabaseFile, AUsername, QStringLiteral("login failed at the web view"),
              QStringLiteral("%1 (from %2)").arg(AWhy, AAddress));
    if (ABrowser)
      RespondLater(ASocket, AResponder, TStatus::SeeOther, "text/plain; charset=utf-8", "Login refused\n",
                   {{"Location", "/login?failed=1"}});
    else
      RespondLater(ASocket, AResponder, TStatus::Unauthorized, "application/json",
                   "{\"error\":\"wrong user name or password\"}");
    return;
  }
  FFailures.erase(AAddress);
  // Nobody to hand a session to.
  if (!ASocket || ASocket->state() != QAbstractSocket::ConnectedState) return;
  const QByteArray token = NewToken();
  FSessions[token] = TSession{AUsername, ADisplayName, TClock::now()};
  FOwner.Log(6, QStringLiteral("%1 logged in at the web view from %2").arg(AUsername, AAddress));
  AuditUser(FDatabaseFile, AUsername, QStringLiteral("login at the web view"), QStringLiteral("from %1").arg(AAddress));
  if (ABrowser)
    RespondLater(ASocket, AResponder, TStatus::SeeOther, "text/plain; charset=utf-8", "Logged in\n",
                 {{"Location", "/"}, {"Set-Cookie", CookieHeader(token, -1)}});
  else
    RespondLater(ASocket, AResponder, TStatus::Ok, "application/json",
                 QJsonDocument(QJsonObject{{QStringLiteral("user"), AUsername}}).toJson(QJsonDocument::Compact),
                 {{"Set-Cookie", CookieHeader(token, -1)}});
}

void THttp::Logout(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  QHttpServerResponder responder = makeResponder(ARequest, ASocket);
  const QByteArray token = SessionToken(ARequest.value("Cookie"));
  const auto found = FSessions.find(token);
  if (found != FSessions.end()) {
    AuditUser(FDatabaseFile, found->second.Username, QStringLiteral("logout at the web view"), QString());
    FSessions.erase(found);
    for (TLive& live : FLive)
      if (live.Socket && live.Token == token) live.Socket->close();
  }
  Respond(responder, TStatus::SeeOther, "text/plain; charset=utf-8", "Logged out\n",
          {{"Location", "/login"}, {"Set-Cookie", CookieHeader("", 0)}});
}
