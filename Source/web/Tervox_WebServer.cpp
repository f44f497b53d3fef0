// The web view's thread, its listener (connections per address, idle
// time-outs, request sizes) and the routing of requests.
#include "Tervox_WebHttp.h"

#include "core/DqRoutine.h"
#include "store/Main_Database.h"
#include "plant/Tervox_Device.h"
#include "plant/Tervox_DeviceList.h"
#include "plant/Tervox_Engine.h"
#include "plant/Tervox_User.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

using namespace TervoxWeb;
using TStatus = QHttpServerResponder::StatusCode;

namespace {

// Connections one address may hold at once.
constexpr int kConnectionsPerAddress = 32;
// A connection that sends or takes nothing for this long is dropped.
constexpr int kIdleMilliseconds = 60000;

// Watches each connection the server takes: its address counted, its
// requests' size and its silence limited.
template <class TBase>
class TListener : public TBase {
public:
  explicit TListener(THttp& AHttp) : TBase(nullptr), FHttp(AHttp) {}

  QTcpSocket* nextPendingConnection() override {
    while (QTcpSocket* socket = TBase::nextPendingConnection()) {
      const QHostAddress address = socket->peerAddress();
      if (!FHttp.TakeConnection(address)) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      Watch(socket, address);
      return socket;
    }
    return nullptr;
  }

private:
  // Lives as the socket's child: the count goes down with the socket.
  class TGuard : public QObject {
  public:
    TGuard(QTcpSocket* ASocket, THttp& AHttp, const QHostAddress& AAddress)
        : QObject(ASocket), FHttp(&AHttp), FAddress(AAddress) {}
    ~TGuard() override {
      if (FHttp) FHttp->DropConnection(FAddress);
    }

  private:
    QPointer<THttp> FHttp;
    QHostAddress FAddress;
  };

  void Watch(QTcpSocket* ASocket, const QHostAddress& AAddress) {
    auto* guard = new TGuard(ASocket, FHttp, AAddress);
    auto* idle = new QTimer(guard);
    idle->setSingleShot(true);
    idle->setInterval(kIdleMilliseconds);
    // Ahead of the server's own reading: a request that grows past the
    // limit is cut before it is parsed whole.
    QObject::connect(ASocket, &QTcpSocket::readyRead, guard, [ASocket, idle] {
      idle->start();
      if (ASocket->property("tervoxLive").toBool()) return;
      if (ASocket->bytesAvailable() > kMaxRequestBytes) ASocket->abort();
    });
    QObject::connect(ASocket, &QTcpSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
    QObject::connect(idle, &QTimer::timeout, guard, [ASocket] {
      // A WebSocket keeps itself alive with pings.
      if (!ASocket->property("tervoxLive").toBool()) ASocket->abort();
    });
    idle->start();
  }

  THttp& FHttp;
};

} // namespace

// ---------------------------------------------------------------- THttp

THttp::THttp(TTervoxWebServer::TImpl& AOwner, const TTervoxWebSettings& ASettings, const QString& ADatabaseFile)
    : FOwner(AOwner), FSettings(ASettings), FDatabaseFile(ADatabaseFile) {
  FPool.setMaxThreadCount(2);
  FHousekeeping.setInterval(15000);
  connect(&FHousekeeping, &QTimer::timeout, this, &THttp::ExpireSessions);
  FHousekeeping.start();
  FPush.setInterval(250);
  connect(&FPush, &QTimer::timeout, this, &THttp::PushReadings);
  FPush.start();
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &THttp::NewLive);
}

THttp::~THttp() {
  FPush.stop();
  FHousekeeping.stop();
  for (TLive& live : FLive)
    if (live.Socket) delete live.Socket.data();
  FLive.clear();
  // Downloads stop: none waits for a client any more.
  for (const std::weak_ptr<TFlow>& flow : FFlows)
    if (const auto running = flow.lock()) running->Leave();
  FPool.clear();
  FPool.waitForDone();
  // The connections go before the counts they keep.
  delete FListener;
}

bool THttp::Listen(QString* AError) {
  const QHostAddress address = FSettings.Address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                   ? QHostAddress(QHostAddress::LocalHost)
                                   : QHostAddress(FSettings.Address.trimmed());
  QTcpServer* listener = nullptr;
  if (FSettings.Tls()) {
    const auto fail = [&](const QString& AText) {
      if (AError) *AError = AText;
      return false;
    };
    QFile certFile(FSettings.CertFile);
    if (!certFile.open(QIODevice::ReadOnly))
      return fail(QStringLiteral("Cannot read the web view's certificate \"%1\": %2").arg(FSettings.CertFile, certFile.errorString()));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    if (chain.isEmpty()) return fail(QStringLiteral("The file \"%1\" holds no PEM certificate.").arg(FSettings.CertFile));
    QFile keyFile(FSettings.KeyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
      return fail(QStringLiteral("Cannot read the web view's key \"%1\": %2").arg(FSettings.KeyFile, keyFile.errorString()));
    const QByteArray keyData = keyFile.readAll();
    QSslKey key(keyData, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(keyData, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) return fail(QStringLiteral("The file \"%1\" holds no PEM private key.").arg(FSettings.KeyFile));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto* ssl = new TListener<QSslServer>(*this);
    ssl->setSslConfiguration(configuration);
    listener = ssl;
  } else {
    listener = new TListener<QTcpServer>(*this);
  }
  if (!listener->listen(address, static_cast<quint16>(FSettings.Port))) {
    if (AError)
      *AError = QStringLiteral("The web view cannot listen on %1 port %2: %3")
                    .arg(FSettings.Address)
                    .arg(FSettings.Port)
                    .arg(listener->errorString());
    delete listener;
    return false;
  }
  FListener = listener;
  FPort = listener->serverPort();
  bind(listener);
  return true;
}

bool THttp::TakeConnection(const QHostAddress& AAddress) {
  int& count = FConnections[AAddress.toString()];
  if (count >= kConnectionsPerAddress) return false;
  ++count;
  return true;
}

void THttp::DropConnection(const QHostAddress& AAddress) {
  const auto found = FConnections.find(AAddress.toString());
  if (found != FConnections.end() && --found->second <= 0) FConnections.erase(found);
}

void THttp::Respond(QHttpServerResponder& AResponder, TStatus AStatus, const QByteArray& AType, const QByteArray& ABody,
                    const std::vector<std::pair<QByteArray, QByteArray>>& AHeaders) {
  AResponder.writeStatusLine(AStatus);
  AResponder.writeHeader("Content-Security-Policy",
                         "default-src 'self'; img-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; "
                         "form-action 'self'; base-uri 'none'");
  AResponder.writeHeader("X-Content-Type-Options", "nosniff");
  AResponder.writeHeader("Referrer-Policy", "no-referrer");
  AResponder.writeHeader("Cache-Control", "no-store");
  if (FSettings.Tls()) AResponder.writeHeader("Strict-Transport-Security", "max-age=31536000");
  for (const auto& [name, value] : AHeaders) AResponder.writeHeader(name, value);
  if (!AType.isEmpty()) AResponder.writeHeader("Content-Type", AType);
  AResponder.writeHeader("Content-Length", QByteArray::number(ABody.size()));
  AResponder.writeBody(ABody);
}

void THttp::RespondLater(const QPointer<QTcpSocket>& ASocket, std::shared_ptr<QHttpServerResponder> AResponder,
                         TStatus AStatus, const QByteArray& AType, const QByteArray& ABody,
                         const std::vector<std::pair<QByteArray, QByteArray>>& AHeaders) {
  // The client may have gone while the answer was made.
  if (!ASocket || ASocket->state() != QAbstractSocket::ConnectedState) return;
  Respond(*AResponder, AStatus, AType, ABody, AHeaders);
}

namespace {

QByteArray MethodName(QHttpServerRequest::Method AMethod) {
  switch (AMethod) {
  case QHttpServerRequest::Method::Get: return "GET";
  case QHttpServerRequest::Method::Head: return "HEAD";
  case QHttpServerRequest::Method::Post: return "POST";
  case QHttpServerRequest::Method::Put: return "PUT";
  case QHttpServerRequest::Method::Delete: return "DELETE";
  case QHttpServerRequest::Method::Options: return "OPTIONS";
  case QHttpServerRequest::Method::Patch: return "PATCH";
  default: return "OTHER";
  }
}

QByteArray ResourceBytes(const QString& AResource) {
  QFile file(AResource);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool THttp::handleRequest(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  QHttpServerResponder responder = makeResponder(ARequest, ASocket);
  if (ARequest.body().size() > kMaxRequestBytes) {
    Respond(responder, TStatus::PayloadTooLarge, "text/plain; charset=utf-8", "Request too large\n");
    return true;
  }
  const QString path = ARequest.url().path(QUrl::FullyDecoded);
  QString resource;
  const TRoute route = RouteOf(MethodName(ARequest.method()), path, &resource);
  const bool api = IsApiPath(path);
  switch (route) {
  case TRoute::NotFound:
    Respond(responder, TStatus::NotFound, "text/plain; charset=utf-8", "Not found\n");
    return true;
  case TRoute::BadMethod:
    Respond(responder, TStatus::MethodNotAllowed, "text/plain; charset=utf-8", "Method not allowed\n");
    return true;
  case TRoute::LoginPage:
    Respond(responder, TStatus::Ok, "text/html; charset=utf-8", ResourceBytes(QStringLiteral(":/web/login.html")));
    return true;
  case TRoute::Login:
    Login(ARequest, ASocket);
    return true;
  case TRoute::Logout:
    Logout(ARequest, ASocket);
    return true;
  case TRoute::Asset:
    // The login page's own pieces need no session.
    if (resource == QLatin1String(":/web/app.css") || resource == QLatin1String(":/web/login.js") || SessionOf(ARequest))
      Respond(responder, TStatus::Ok, MimeTypeOf(resource), ResourceBytes(resource));
    else
      Respond(responder, TStatus::SeeOther, "text/plain; charset=utf-8", "Log in first\n", {{"Location", "/login"}});
    return true;
  default:
    break;
  }
  const TSession* session = SessionOf(ARequest);
  // An upgrade is never answered here but by missingHandler.
  if (!session && route == TRoute::Live) return false;
  if (!session) {
    Respond(responder, TStatus::Unauthorized, "application/json", "{\"error\":\"log in first\"}");
    return true;
  }
  Q_UNUSED(api);
  switch (route) {
  case TRoute::Controllers:
    Respond(responder, TStatus::Ok, "application/json", ReadingsJson(FOwner.TakeReadings(false)));
    return true;
  case TRoute::Graph:
    Graph(ARequest, ASocket, *session);
    return true;
  case TRoute::Report:
    Report(ARequest, ASocket, *session);
    return true;
  case TRoute::Profiles:
    Profiles(ARequest, ASocket);
    return true;
  case TRoute::Log:
    Log(ARequest, ASocket);
    return true;
  case TRoute::Station:
    Station(responder);
    return true;
  case TRoute::Live:
    if (ARequest.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
      // Handled without an answer, the upgrade goes on to the WebSocket
      // server; refused, missingHandler answers.
      if (!SameOrigin(ARequest.value("Origin"), ARequest.value("Host"))) return false;
      ASocket->setProperty("tervoxLive", true);
      return true;
    }
    Respond(responder, TStatus::BadRequest, "text/plain; charset=utf-8", "WebSocket only\n");
    return true;
  default:
    Respond(responder, TStatus::NotFound, "text/plain; charset=utf-8", "Not found\n");
    return true;
  }
}

void THttp::missingHandler(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  QHttpServerResponder responder = makeResponder(ARequest, ASocket);
  if (RouteOf("GET", ARequest.url().path(QUrl::FullyDecoded)) == TRoute::Live)
    Respond(responder, TStatus::Forbidden, "application/json", "{\"error\":\"log in first, from this site\"}");
  else
    Respond(responder, TStatus::NotFound, "text/plain; charset=utf-8", "Not found\n");
}

// ---------------------------------------------------------------- owner

std::vector<TReading> TTervoxWebServer::TImpl::TakeReadings(bool AChangedOnly) {
  std::vector<TReading> readings;
  std::lock_guard<std::mutex> guard(ReadingsLock);
  if (AChangedOnly) {
    for (const int id : Changed) readings.push_back(Readings[id]);
    Changed.clear();
  } else {
    for (const auto& [id, reading] : Readings) readings.push_back(reading);
  }
  return readings;
}

TTervoxWebServer::TTervoxWebServer(TLog ALog) : FImpl(std::make_unique<TImpl>(std::move(ALog))) {}

TTervoxWebServer::~TTervoxWebServer() { Stop(); }

bool TTervoxWebServer::Start(const TTervoxWebSettings& ASettings, QString* AError) {
  Stop();
  bool seeded = false;
  if (!IsLoopbackAddress(ASettings.Address)) {
    try {
      seeded = AnyUserHasSeededPassword(*GetDatabase());
    } catch (const EDqException& e) {
      if (AError) *AError = QStringLiteral("The web view cannot read the users: %1").arg(e.Message());
      return false;
    }
  }
  const QString refusal = WebServeRefusal(ASettings, seeded);
  if (!refusal.isEmpty()) {
    if (AError) *AError = refusal;
    return false;
  }
  FImpl->Settings = ASettings;
  KnowDevices();
  FImpl->Thread.setObjectName(QStringLiteral("tervox-web"));
  FImpl->Thread.start();
  bool listening = false;
  QString error;
  auto* anchor = new QObject;
  anchor->moveToThread(&FImpl->Thread);
  const QString databaseFile = GetDatabaseFileName();
  QMetaObject::invokeMethod(
      anchor,
      [this, &listening, &error, databaseFile] {
        FImpl->Http = std::make_unique<THttp>(*FImpl, FImpl->Settings, databaseFile);
        listening = FImpl->Http->Listen(&error);
        if (!listening) FImpl->Http.reset();
      },
      Qt::BlockingQueuedConnection);
  anchor->deleteLater();
  if (!listening) {
    FImpl->Thread.quit();
    FImpl->Thread.wait();
    if (AError) *AError = error;
    return false;
  }
  FImpl->Port = FImpl->Http->Port();
  QString host = ASettings.Address.trimmed();
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  FImpl->Url = QStringLiteral("%1://%2:%3/").arg(ASettings.Tls() ? QStringLiteral("https") : QStringLiteral("http"), host).arg(FImpl->Port);
  return true;
}

void TTervoxWebServer::Stop() {
  if (!FImpl->Thread.isRunning()) return;
  if (FImpl->Http) {
    auto* anchor = new QObject;
    anchor->moveToThread(&FImpl->Thread);
    QMetaObject::invokeMethod(anchor, [this] { FImpl->Http.reset(); }, Qt::BlockingQueuedConnection);
    delete anchor; // its thread no longer runs anything of it
  }
  FImpl->Thread.quit();
  FImpl->Thread.wait();
  FImpl->Port = 0;
  FImpl->Url.clear();
}

bool TTervoxWebServer::Running() const { return FImpl->Thread.isRunning(); }
int TTervoxWebServer::Port() const { return FImpl->Port; }
QString TTervoxWebServer::Url() const { return FImpl->Url; }

namespace {

TReading ReadingOf(const TTervoxDevice& ADevice) {
  TReading reading;
  reading.ID = ADevice.ID();
  reading.Name = ADevice.DeviceName();
  reading.Decimals = ADevice.Digit();
  reading.Lost = !ADevice.Synchronized();
  if (!ADevice.StatusReady()) return reading;
  reading.Time = Now();
  const auto value = [&](int ARaw, double AFloat) { return ARaw == kNoValue ? kNoReading : AFloat; };
  reading.PV = value(ADevice.PV(), ADevice.PV_Float());
  reading.SV = value(ADevice.SV(), ADevice.SV_Float());
  reading.Out1 = value(ADevice.Out1(), ADevice.Out1_Float());
  reading.Out2 = value(ADevice.Out2(), ADevice.Out2_Float());
  reading.EV[0] = ADevice.IsEV1();
  reading.EV[1] = ADevice.IsEV2();
  reading.EV[2] = ADevice.IsEV3();
  reading.Run = ADevice.IsRun();
  reading.Prg = ADevice.IsPrg();
  reading.AT = ADevice.IsAT();
  return reading;
}

} // namespace

void TTervoxWebServer::StatusRead(const TTervoxDevice& ADevice) {
  TReading reading = ReadingOf(ADevice);
  std::lock_guard<std::mutex> guard(FImpl->ReadingsLock);
  TReading& kept = FImpl->Readings[reading.ID];
  if (reading.Time == 0) reading.Time = kept.Time; // a failed read keeps the last values' time
  kept = std::move(reading);
  FImpl->Changed.insert(kept.ID);
}

void TTervoxWebServer::KnowDevices() {
  TTervoxDeviceList* devices = DeviceList();
  if (!devices) return;
  std::vector<TReading> known;
  devices->Lock();
  for (int i = 0; i < devices->Count(); ++i) {
    const TTervoxDevice* device = devices->GetDevices(i);
    if (device->Enabled()) known.push_back(ReadingOf(*device));
  }
  devices->Unlock();
  std::lock_guard<std::mutex> guard(FImpl->ReadingsLock);
  std::map<int, TReading> readings;
  for (TReading& reading : known) {
    const auto kept = FImpl->Readings.find(reading.ID);
    if (kept != FImpl->Readings.end() && kept->second.Time > 0) {
      reading.Time = kept->second.Time;
      reading.PV = kept->second.PV;
      reading.SV = kept->second.SV;
      reading.Out1 = kept->second.Out1;
      reading.Out2 = kept->second.Out2;
    }
    readings[reading.ID] = std::move(reading);
  }
  FImpl->Readings = std::move(readings);
}
