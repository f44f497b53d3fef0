// The API's slow answers: history graphs drawn by tervox-db graph (the
// picture of the Graph page), reports produced by the Report page's code
// and streamed with bounded memory, and the live readings pushed to the
// pages over WebSockets.
#include "Tervox_WebHttp.h"

#include "core/DqRoutine.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"
#include "export/Tervox_DeviceReport.h"
#include "trust/Tervox_Audit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <condition_variable>

using namespace TervoxWeb;
using TStatus = QHttpServerResponder::StatusCode;

namespace {

// Graphs and spreadsheets drawn by a child at a time, at most.
constexpr int kMaxChildren = 2;
constexpr int kChildMilliseconds = 120000;
// What a download may have queued towards a slow client.
constexpr qint64 kMaxQueuedBytes = 4 << 20;
// A live page that takes nothing while this much waits for it is dropped.
constexpr qint64 kMaxLiveBacklog = 1 << 20;

QString ToolPath() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tervox-db")); }

QString LocalText(double AValue) { return DateTimeToQDateTime(AValue).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QByteArray ErrorJson(const QString& AText) {
  return QJsonDocument(QJsonObject{{QStringLiteral("error"), AText}}).toJson(QJsonDocument::Compact);
}

bool ReadWindow(const QUrlQuery& AQuery, double& AFrom, double& ATo, QString& AError) {
  if (!ParseIsoTime(QueryValue(AQuery, QStringLiteral("from")), AFrom) ||
      !ParseIsoTime(QueryValue(AQuery, QStringLiteral("to")), ATo)) {
    AError = QStringLiteral("from and to must be ISO 8601 dates and times");
    return false;
  }
  if (AFrom >= ATo) {
    AError = QStringLiteral("from is not before to");
    return false;
  }
  return true;
}

// The socket's child while a download runs: the flow learns what was sent
// and when the socket goes.
class TFlowLink : public QObject {
public:
  TFlowLink(QTcpSocket* ASocket, std::shared_ptr<TFlow> AFlow) : QObject(ASocket), FFlow(std::move(AFlow)) {
    connect(ASocket, &QTcpSocket::bytesWritten, this, [this](qint64 ABytes) { FFlow->Sent(ABytes); });
    connect(ASocket, &QTcpSocket::disconnected, this, [this] { FFlow->Leave(); });
  }
  ~TFlowLink() override { FFlow->Leave(); }

private:
  std::shared_ptr<TFlow> FFlow;
};

void WriteHead(QHttpServerResponder& AResponder, TStatus AStatus, const QByteArray& AType, bool ATls,
               const std::vector<std::pair<QByteArray, QByteArray>>& AHeaders) {
  AResponder.writeStatusLine(AStatus);
  AResponder.writeHeader("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  AResponder.writeHeader("X-Content-Type-Options", "nosniff");
  AResponder.writeHeader("Referrer-Policy", "no-referrer");
  AResponder.writeHeader("Cache-Control", "no-store");
  if (ATls) AResponder.writeHeader("Strict-Transport-Security", "max-age=31536000");
  for (const auto& [name, value] : AHeaders) AResponder.writeHeader(name, value);
  AResponder.writeHeader("Content-Type", AType);
}

QByteArray AttachmentName(const QString& ADevice, const QByteArray& AKind) {
  QByteArray name;
  for (const QChar c : ADevice) name += (c.isLetterOrNumber() && c.unicode() < 128) ? char(c.unicode()) : '_';
  if (name.isEmpty()) name = "report";
  return "attachment; filename=\"" + name + '.' + AKind + '"';
}

} // namespace

void TFlow::Leave() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Gone = true;
  }
  Cancel = true;
  Room.notify_all();
}

void TFlow::Sent(qint64 ABytes) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Queued -= ABytes;
  }
  Room.notify_all();
}

bool TFlow::Reserve(qint64 ABytes) {
  std::unique_lock<std::mutex> guard(Lock);
  Room.wait(guard, [&] { return Gone || Queued < kMaxQueuedBytes; });
  if (Gone) return false;
  Queued += ABytes;
  return true;
}

// ---------------------------------------------------------------- graph

void THttp::Graph(const QHttpServerRequest& ARequest, QTcpSocket* ASocket, const TSession&) {
  auto responder = std::make_shared<QHttpServerResponder>(makeResponder(ARequest, ASocket));
  const QUrlQuery query = ARequest.query();
  const QString profile = QueryValue(query, QStringLiteral("profile"));
  double from = 0, to = 0;
  QString error;
  bool okWidth = true, okHeight = true;
  const QString widthText = QueryValue(query, QStringLiteral("width"));
  const QString heightText = QueryValue(query, QStringLiteral("height"));
  const int width = widthText.isEmpty() ? 900 : widthText.toInt(&okWidth);
  const int height = heightText.isEmpty() ? 600 : heightText.toInt(&okHeight);
  if (profile.isEmpty()) error = QStringLiteral("profile is required");
  else if (!ReadWindow(query, from, to, error)) {
  } else if (!okWidth || !okHeight || width < 200 || width > 4096 || height < 200 || height > 4096)
    error = QStringLiteral("width and height must be 200 to 4096 pixels");
  if (!error.isEmpty()) {
    Respond(*responder, TStatus::BadRequest, "application/json", ErrorJson(error));
    return;
  }
  if (FChildren >= kMaxChildren) {
    Respond(*responder, TStatus::ServiceUnavailable, "application/json", ErrorJson(QStringLiteral("busy: try again")),
            {{"Retry-After", "2"}});
    return;
  }
  auto folder = std::make_shared<QTemporaryDir>();
  const QString file = folder->filePath(QStringLiteral("graph.png"));
  const QStringList args = {QStringLiteral("--database"), FDatabaseFile,  QStringLiteral("graph"),
                            QStringLiteral("--profile"),  profile,        QStringLiteral("--from"),
                            LocalText(from),              QStringLiteral("--to"), LocalText(to),
                            QStringLiteral("--png"),      file,           QStringLiteral("--size"),
                            QStringLiteral("%1x%2").arg(width).arg(height)};
  RunChild(args, [=, this](bool AOk, const QString& AError) {
    QPointer<QTcpSocket> socket(ASocket);
    if (!AOk) {
      RespondLater(socket, responder, TStatus::BadRequest, "application/json", ErrorJson(AError));
      return;
    }
    QFile picture(file);
    picture.open(QIODevice::ReadOnly);
    RespondLater(socket, responder, TStatus::Ok, "image/png", picture.readAll());
    Q_UNUSED(folder);
  }, ASocket);
}

void THttp::RunChild(const QStringList& AArgs, std::function<void(bool, const QString&)> ADone, QTcpSocket* ASocket) {
  ++FChildren;
  auto* child = new QProcess(this);
  child->setProcessChannelMode(QProcess::SeparateChannels);
  QPointer<QTcpSocket> socket(ASocket);
  auto* limit = new QTimer(child);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, child, &QProcess::kill);
  // A client that leaves stops its child.
  if (ASocket) connect(ASocket, &QTcpSocket::disconnected, child, &QProcess::kill);
  connect(child, &QProcess::finished, this, [this, child, ADone](int ACode, QProcess::ExitStatus AStatus) {
    --FChildren;
    QString error = QString::fromUtf8(child->readAllStandardError()).trimmed();
    if (error.startsWith(QLatin1String("tervox-db: "))) error = error.mid(11);
    const bool ok = AStatus == QProcess::NormalExit && ACode == 0;
    if (!ok && error.isEmpty()) error = QStringLiteral("the graph could not be made");
    child->deleteLater();
    ADone(ok, error);
  });
  connect(child, &QProcess::errorOccurred, this, [this, child, ADone](QProcess::ProcessError AError) {
    if (AError != QProcess::FailedToStart) return;
    --FChildren;
    child->deleteLater();
    ADone(false, QStringLiteral("%1 cannot be started").arg(ToolPath()));
  });
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child->setProcessEnvironment(environment);
  limit->start(kChildMilliseconds);
  child->start(ToolPath(), AArgs);
}

// ---------------------------------------------------------------- report

void THttp::Report(const QHttpServerRequest& ARequest, QTcpSocket* ASocket, const TSession& ASession) {
  auto responder = std::make_shared<QHttpServerResponder>(makeResponder(ARequest, ASocket));
  const QUrlQuery query = ARequest.query();
  const QString path = ARequest.url().path();
  const QByteArray kind = path.section(QLatin1Char('.'), -1).toLatin1();
  const QString device = QueryValue(query, QStringLiteral("controller"));
  const QString periodText = QueryValue(query, QStringLiteral("period"));
  const int period = periodText.isEmpty() ? 0 : ReportPeriodIndex(periodText.trimmed());
  double from = 0, to = 0;
  QString error;
  if (device.isEmpty()) error = QStringLiteral("controller is required");
  else if (!ReadWindow(query, from, to, error)) {
  } else if (period < 0) error = QStringLiteral("unknown period \"%1\"").arg(periodText);
  if (!error.isEmpty()) {
    Respond(*responder, TStatus::BadRequest, "application/json", ErrorJson(error));
    return;
  }
  const QString user = ASession.Username;
  if (kind != "csv") {
    // The workbook and the sheets as tervox-db report makes them, sent
    // from the file in pieces.
    if (FChildren >= kMaxChildren) {
      Respond(*responder, TStatus::ServiceUnavailable, "application/json", ErrorJson(QStringLiteral("busy: try again")),
              {{"Retry-After", "2"}});
      return;
    }
    auto folder = std::make_shared<QTemporaryDir>();
    const QString file = folder->filePath(QStringLiteral("report.") + QString::fromLatin1(kind));
    const QStringList args = {QStringLiteral("--database"), FDatabaseFile, QStringLiteral("report"),
                              QStringLiteral("--device"), device, QStringLiteral("--from"), LocalText(from),
                              QStringLiteral("--to"), LocalText(to), QStringLiteral("--period"),
                              QString::fromLatin1(kReportPeriodNames[period]), QStringLiteral("--") + QString::fromLatin1(kind), file};
    RunChild(args, [=, this](bool AOk, const QString& AError) {
      QPointer<QTcpSocket> socket(ASocket);
      if (!AOk) {
        RespondLater(socket, responder, TStatus::BadRequest, "application/json", ErrorJson(AError));
        return;
      }
      if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
      auto input = std::make_shared<QFile>(file);
      if (!input->open(QIODevice::ReadOnly)) return;
      WriteHead(*responder, TStatus::Ok,
                kind == "pdf" ? QByteArray("application/pdf")
                              : QByteArray("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
                FSettings.Tls(), {{"Content-Disposition", AttachmentName(device, kind)},
                                  {"Content-Length", QByteArray::number(input->size())}});
      // Each piece goes when the last one left.
      auto* pump = new QObject(socket.data());
      auto send = [responder, input, pump, folder, socket] {
        if (!socket || socket->bytesToWrite() > (1 << 20)) return;
        const QByteArray piece = input->read(1 << 20);
        if (piece.isEmpty()) {
          delete pump;
          return;
        }
        responder->writeBody(piece);
      };
      connect(socket.data(), &QTcpSocket::bytesWritten, pump, send);
      send();
    }, ASocket);
    return;
  }
  auto flow = std::make_shared<TFlow>();
  new TFlowLink(ASocket, flow);
  FFlows.erase(std::remove_if(FFlows.begin(), FFlows.end(), [](const auto& AFlow) { return AFlow.expired(); }), FFlows.end());
  FFlows.push_back(flow);
  QPointer<QTcpSocket> socket(ASocket);
  const QString databaseFile = FDatabaseFile;
  const bool tls = FSettings.Tls();
  FPool.start([=, this] {
    QString failure;
    try {
      const std::unique_ptr<TSQLiteDatabase> database = OpenTervoxDatabase(databaseFile);
      TSQLiteTable table(database.get());
      table.SetSQL(QStringLiteral("SELECT ID FROM Device WHERE Name = :Name ORDER BY ID"));
      table.SetParamValues(":Name", device);
      table.Open();
      if (table.Eof()) throw EDqException(QStringLiteral("unknown device \"%1\"").arg(device));
      TDeviceReportQuery report;
      report.DeviceID = table.GetFields(0)->AsInteger();
      report.DeviceName = device;
      report.FirstTime = from;
      report.LastTime = to;
      report.Period = period;
      table.Close();
      TDeviceReport csv(databaseFile);
      csv.SetExportedBy(user);
      if (!csv.Open(report, &flow->Cancel)) return;
      // The head once the report is known to exist; the rows then in
      // pieces, none sent before the last is on its way.
      QMetaObject::invokeMethod(this, [=] {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
        WriteHead(*responder, TStatus::Ok, "text/csv; charset=utf-8", tls,
                  {{"Content-Disposition", AttachmentName(device, "csv")}, {"Connection", "close"}});
        responder->writeBody(QByteArray());
      });
      csv.StreamCSV(
          [&](const QByteArray& AChunk) {
            if (!flow->Reserve(AChunk.size())) throw EDqException(QStringLiteral("Export cancelled"));
            QMetaObject::invokeMethod(this, [=] {
              if (socket && socket->state() == QAbstractSocket::ConnectedState)
                socket->write(AChunk);
              else
                flow->Sent(AChunk.size());
            });
          },
          &flow->Cancel);
      QMetaObject::invokeMethod(this, [=] {
        if (socket) socket->disconnectFromHost();
      });
      return;
    } catch (const EDqException& e) {
      failure = e.Message();
    }
    QMetaObject::invokeMethod(this, [=, this] {
      if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
      bool started = false;
      {
        std::lock_guard<std::mutex> guard(flow->Lock);
        started = flow->Queued > 0;
      }
      if (started || socket->bytesToWrite() > 0) {
        // Rows went already: only the end of the connection can say so.
        socket->abort();
        return;
      }
      RespondLater(socket, responder, TStatus::BadRequest, "application/json", ErrorJson(failure));
    });
  });
}

// ---------------------------------------------------------------- small answers

void THttp::AnswerFromDatabase(const QHttpServerRequest& ARequest, QTcpSocket* ASocket,
                               std::function<QByteArray(TSQLiteDatabase&)> AQuery) {
  auto responder = std::make_shared<QHttpServerResponder>(makeResponder(ARequest, ASocket));
  QPointer<QTcpSocket> socket(ASocket);
  const QString databaseFile = FDatabaseFile;
  FPool.start([=, this] {
    QByteArray body;
    TStatus status = TStatus::Ok;
    try {
      const std::unique_ptr<TSQLiteDatabase> database = OpenTervoxDatabase(databaseFile);
      body = AQuery(*database);
    } catch (const EDqException& e) {
      status = TStatus::ServiceUnavailable;
      body = ErrorJson(e.Message());
    }
    QMetaObject::invokeMethod(this, [=, this] { RespondLater(socket, responder, status, "application/json", body); });
  });
}

void THttp::Profiles(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  AnswerFromDatabase(ARequest, ASocket, [](TSQLiteDatabase& ADatabase) {
    QJsonArray names;
    TSQLiteTable table(&ADatabase);
    table.SetSQL(QStringLiteral("SELECT Name FROM Graph ORDER BY ID"));
    table.Open();
    for (; !table.Eof(); table.Next()) names.append(table.GetFields(0)->AsString());
    return QJsonDocument(names).toJson(QJsonDocument::Compact);
  });
}

// The usage log's latest lines, newest first.
void THttp::Log(const QHttpServerRequest& ARequest, QTcpSocket* ASocket) {
  AnswerFromDatabase(ARequest, ASocket, [](TSQLiteDatabase& ADatabase) {
    QJsonArray lines;
    TSQLiteTable table(&ADatabase);
    table.SetSQL(QStringLiteral("SELECT LogTime, Detail, DeviceName, EVStatus FROM UsageLog ORDER BY LogTime DESC LIMIT 50"));
    table.Open();
    for (; !table.Eof(); table.Next())
      lines.append(QJsonObject{
          {QStringLiteral("time"), DateTimeToQDateTime(table.GetFields(0)->AsFloat()).toString(Qt::ISODate)},
          {QStringLiteral("detail"), table.GetFields(1)->AsString()},
          {QStringLiteral("controller"), table.GetFields(2)->AsString()},
          {QStringLiteral("event"), table.GetFields(3)->AsString()}});
    return QJsonDocument(lines).toJson(QJsonDocument::Compact);
  });
}

void THttp::Station(QHttpServerResponder& AResponder) {
  const std::vector<TReading> readings = FOwner.TakeReadings(false);
  int lost = 0;
  for (const TReading& reading : readings) lost += reading.Lost ? 1 : 0;
  QJsonObject station{{QStringLiteral("station"), TervoxAudit::StationName()},
                      {QStringLiteral("controllers"), static_cast<int>(readings.size())},
                      {QStringLiteral("lost"), lost},
                      {QStringLiteral("liveClients"), static_cast<int>(FLive.size())},
                      {QStringLiteral("time"), DateTimeToQDateTime(Now()).toString(Qt::ISODate)}};
  Respond(AResponder, TStatus::Ok, "application/json", QJsonDocument(station).toJson(QJsonDocument::Compact));
}

// ---------------------------------------------------------------- live readings

void THttp::NewLive() {
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
    if (!socket) break;
    const QNetworkRequest request = socket->request();
    const QByteArray token = SessionToken(request.rawHeader("Cookie"));
    const bool sameOrigin = SameOrigin(socket->origin().toUtf8(), request.rawHeader("Host"));
    const auto session = FSessions.find(token);
    QWebSocket* live = socket.release();
    connect(live, &QWebSocket::disconnected, live, &QObject::deleteLater);
    if (request.url().path() != QLatin1String("/api/live") || session == FSessions.end() || !sameOrigin) {
      live->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("log in first"));
      continue;
    }
    session->second.LastUse = TClock::now();
    live->setParent(this);
    live->sendTextMessage(QString::fromUtf8(ReadingsJson(FOwner.TakeReadings(false))));
    FLive.push_back(TLive{live, token});
  }
}

void THttp::PushReadings() {
  FLive.erase(std::remove_if(FLive.begin(), FLive.end(), [](const TLive& ALive) { return !ALive.Socket; }), FLive.end());
  const std::vector<TReading> changed = FOwner.TakeReadings(true);
  if (changed.empty()) return;
  const QString message = QString::fromUtf8(ReadingsJson(changed));
  for (TLive& live : FLive) {
    if (live.Socket->state() != QAbstractSocket::ConnectedState) continue;
    if (live.Socket->bytesToWrite() > kMaxLiveBacklog) {
      live.Socket->abort();
      continue;
    }
    live.Socket->sendTextMessage(message);
  }
}
