// The web view served on a free loopback port with a real database,
// answered through real HTTP requests and WebSockets.
#include "WebTestSupport.h"

#include "TestSupport.h"
#include "core/DqRoutine.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"
#include "plant/Tervox_Device.h"
#include "plant/Tervox_User.h"
#include "trust/Tervox_Audit.h"
#include "web/Tervox_WebInternal.h"
#include "web/Tervox_WebServer.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <mutex>

#include <gtest/gtest.h>

using namespace TervoxWeb;

namespace {

// ---------------------------------------------------------------- request pieces

TEST(WebRequest, OnlyListedPathsAreServed) {
  struct TCase {
    const char* Method;
    const char* Path;
    TRoute Route;
  };
  const TCase cases[] = {
      {"GET", "/", TRoute::Asset},
      {"GET", "/app.js", TRoute::Asset},
      {"GET", "/login", TRoute::LoginPage},
      {"POST", "/login", TRoute::Login},
      {"POST", "/logout", TRoute::Logout},
      {"GET", "/logout", TRoute::BadMethod},
      {"GET", "/api/controllers", TRoute::Controllers},
      {"POST", "/api/controllers", TRoute::BadMethod},
      {"GET", "/api/report.xlsx", TRoute::Report},
      {"GET", "/api/graph.png", TRoute::Graph},
      {"GET", "/api/log", TRoute::Log},
      {"PUT", "/app.js", TRoute::BadMethod},
      // No path reaches a file: traversal, absolute paths, resource names.
      {"GET", "/../etc/passwd", TRoute::NotFound},
      {"GET", "/app.js/../../etc/passwd", TRoute::NotFound},
      {"GET", "//etc/passwd", TRoute::NotFound},
      {"GET", "/etc/passwd", TRoute::NotFound},
      {"GET", ":/web/app.js", TRoute::NotFound},
      {"GET", "/web/app.js", TRoute::NotFound},
      {"GET", "/api/", TRoute::NotFound},
      {"GET", "/APP.JS", TRoute::NotFound},
  };
  for (const TCase& c : cases) {
    QString resource;
    EXPECT_EQ(RouteOf(c.Method, QString::fromLatin1(c.Path), &resource), c.Route) << c.Method << ' ' << c.Path;
    if (c.Route == TRoute::Asset) EXPECT_TRUE(resource.startsWith(QLatin1String(":/web/"))) << c.Path;
  }
}

TEST(WebRequest, CookieFormAndTimes) {
  const QByteArray token(64, 'a');
  EXPECT_EQ(SessionToken("tervox_session=" + token), token);
  EXPECT_EQ(SessionToken("a=b; tervox_session=" + token + "; c=d"), token);
  EXPECT_EQ(SessionToken("tervox_session=" + token.left(63)), QByteArray());
  EXPECT_EQ(SessionToken("tervox_session=" + QByteArray(64, 'A')), QByteArray());
  EXPECT_EQ(SessionToken("xtervox_session=" + token), QByteArray());
  EXPECT_EQ(NewToken().size(), 64);
  EXPECT_NE(NewToken(), NewToken());

  QString user, password;
  EXPECT_TRUE(ParseLoginForm("username=ann+b%C3%A9&password=p%26w%3D", user, password));
  EXPECT_EQ(user, QStringLiteral("ann bé"));
  EXPECT_EQ(password, QStringLiteral("p&w="));
  EXPECT_FALSE(ParseLoginForm("username=a", user, password));
  EXPECT_FALSE(ParseLoginForm("username=a&username=b&password=c", user, password));

  const QUrlQuery query(QStringLiteral("period=1+Minute&plus=%2B&name=%E0%B8%95&empty="));
  EXPECT_EQ(QueryValue(query, QStringLiteral("period")), QStringLiteral("1 Minute"));
  EXPECT_EQ(QueryValue(query, QStringLiteral("plus")), QStringLiteral("+"));
  EXPECT_EQ(QueryValue(query, QStringLiteral("name")), QStringLiteral("ต"));
  EXPECT_EQ(QueryValue(query, QStringLiteral("missing")), QString());

  double value = 0;
  ASSERT_TRUE(ParseIsoTime(QStringLiteral("2026-03-14T12:00:10"), value));
  EXPECT_EQ(DateTimeToQDateTime(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("2026-03-14 12:00:10"));
  EXPECT_TRUE(ParseIsoTime(QStringLiteral("2026-03-14 12:00"), value));
  EXPECT_TRUE(ParseIsoTime(QStringLiteral("2026-03-14"), value));
  for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00", "0001-01-01T00:00:00", "2026-03-14T25:00:00"})
    EXPECT_FALSE(ParseIsoTime(QString::fromLatin1(bad), value)) << bad;
}

TEST(WebRequest, ReadingsUseThePayloadNames) {
  TReading reading;
  reading.ID = 3;
  reading.Name = QStringLiteral("Oven \"A\"");
  reading.PV = 123.45;
  reading.Decimals = 2;
  reading.Out1 = 50;
  reading.EV[1] = true;
  reading.Lost = false;
  const QJsonObject json = QJsonDocument::fromJson(ReadingsJson({reading})).array().at(0).toObject();
  EXPECT_EQ(json.value(QStringLiteral("name")).toString(), QStringLiteral("Oven \"A\""));
  EXPECT_EQ(json.value(QStringLiteral("pv")).toDouble(), 123.45);
  EXPECT_TRUE(json.value(QStringLiteral("sv")).isNull());
  EXPECT_EQ(json.value(QStringLiteral("out1")).toDouble(), 50.0);
  EXPECT_TRUE(json.value(QStringLiteral("out2")).isNull());
  EXPECT_FALSE(json.value(QStringLiteral("ev1")).toBool());
  EXPECT_TRUE(json.value(QStringLiteral("ev2")).toBool());
  EXPECT_EQ(json.value(QStringLiteral("decimals")).toInt(), 2);
  EXPECT_FALSE(json.value(QStringLiteral("lost")).toBool());
  EXPECT_TRUE(json.value(QStringLiteral("time")).isNull());
}

TEST(WebSettingsRule, PlainHttpOnLoopbackAndNoSeededPasswordOnTheNetwork) {
  struct TCase {
    const char* Address;
    bool Tls;
    bool Seeded;
    const char* Refusal; // a piece of the text, empty when it may serve
  };
  const TCase cases[] = {
      {"127.0.0.1", false, true, ""},
      {"::1", false, true, ""},
      {"localhost", false, true, ""},
      {"0.0.0.0", false, false, "plain HTTP on a loopback address only"},
      {"192.168.1.20", false, false, "needs a TLS certificate"},
      {"192.168.1.20", true, true, "still has the password the database was created with"},
      {"192.168.1.20", true, false, ""},
      {"oven-pc", true, false, "is not an IP address"},
  };
  for (const TCase& c : cases) {
    TTervoxWebSettings settings;
    settings.Address = QString::fromLatin1(c.Address);
    if (c.Tls) {
      settings.CertFile = QStringLiteral("/etc/tervox/web.crt");
      settings.KeyFile = QStringLiteral("/etc/tervox/web.key");
    }
    const QString refusal = WebServeRefusal(settings, c.Seeded);
    if (*c.Refusal)
      EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.Refusal))) << c.Address << ": " << refusal.toStdString();
    else
      EXPECT_TRUE(refusal.isEmpty()) << c.Address << ": " << refusal.toStdString();
  }
}

// ---------------------------------------------------------------- the server

class WebServer : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.Path(QStringLiteral("web.db"));
    SetDatabaseFileName(path);
    TSQLiteDatabase* db = GetDatabase();
    db->ExecSQL(QStringLiteral("INSERT INTO Device (ID, Name) VALUES (1, 'Oven 1'), (2, 'เตาอบ')"));
    // 100 readings from 2026-03-14 12:00:00, one a second.
    db->ExecSQL(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
        "INSERT INTO DeviceData (DeviceID, ReadTime, Digit, PV, SV, OUT1, OUT2, IsEV1) "
        "SELECT 2, 46095.5 + i / 86400.0, 1, 20 + i / 10.0, 32767, 5, 6, i % 2 FROM n"));
    db->ExecSQL(QStringLiteral("INSERT INTO Graph (ID, Name, Size, MinValue, MaxValue) VALUES (1, 'Ovens', 100, 0, 50)"));
    db->ExecSQL(QStringLiteral("INSERT INTO GraphLine (ID, Name, GraphID, DeviceID, ValueTypeID, Color) "
                               "VALUES (1, 'PV', 1, 2, 1, 255)"));
    server = std::make_unique<TTervoxWebServer>([this](int, const QString& AText) {
      std::lock_guard<std::mutex> guard(journalLock);
      journal << AText;
    });
    TTervoxWebSettings settings;
    settings.Enabled = true;
    settings.Port = 0;
    QString error;
    ASSERT_TRUE(server->Start(settings, &error)) << error.toStdString();
    ASSERT_GT(server->Port(), 0);
    base = QStringLiteral("http://127.0.0.1:%1").arg(server->Port());
    device.SetDeviceData(DeviceData(1, QStringLiteral("Oven 1")));
  }

  void TearDown() override {
    server.reset();
    TervoxAudit::Flush();
    FreeDatabase();
    SetDatabaseFileName(QString());
  }

  static TTervoxDeviceData DeviceData(int AID, const QString& AName) {
    TTervoxDeviceData data;
    data.ID = AID;
    data.Name = AName;
    return data;
  }

  void Read(int APV) {
    device.SetDigit(1);
    device.SetPV(APV);
    device.SetSV(2000);
    device.SetOut1(455);
    device.SetSynchronized(true);
    device.SetStatusReady(true);
    server->StatusRead(device);
  }

  QStringList Trail(const QString& AAction, int ACount) {
    QStringList found;
    (void)QTest::qWaitFor(
        [&] {
          TervoxAudit::Flush();
          found.clear();
          for (const TervoxAudit::TStored& stored : TervoxAudit::Entries(*GetDatabase(), 0, 1e7))
            if (stored.Entry.Action == AAction) found << stored.Entry.User + QLatin1Char('|') + stored.Entry.Reason;
          return found.size() >= ACount;
        },
        20000);
    return found;
  }

  QByteArray Tool(const QStringList& AArgs) {
    QProcess tool;
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tervox-db"),
               QStringList{QStringLiteral("--database"), path} + AArgs);
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return tool.readAllStandardOutput();
  }

  tervox_test::TempDir dir;
  QString path;
  QString base;
  std::unique_ptr<TTervoxWebServer> server;
  TTervoxDevice device;
  std::mutex journalLock;
  QStringList journal;
};

TEST_F(WebServer, WithoutSessionOnlyTheLoginPageAndEveryAnswerCarriesTheHeaders) {
  TWebClient anonymous(base);
  const TWebAnswer api = anonymous.Get(QStringLiteral("/api/controllers"));
  EXPECT_EQ(api.Status, 401);
  const TWebAnswer home = anonymous.Get(QStringLiteral("/"), "text/html");
  EXPECT_EQ(home.Status, 303);
  EXPECT_EQ(home.Header("Location"), QByteArray("/login"));
  const TWebAnswer login = anonymous.Get(QStringLiteral("/login"), "text/html");
  EXPECT_EQ(login.Status, 200);
  EXPECT_TRUE(login.Body.contains("name=\"password\""));
  EXPECT_EQ(anonymous.Get(QStringLiteral("/app.css")).Status, 200);
  EXPECT_EQ(anonymous.Get(QStringLiteral("/app.js")).Status, 303);
  // A made-up cookie is no session.
  anonymous.SetCookie("tervox_session=" + QByteArray(64, 'f'));
  EXPECT_EQ(anonymous.Get(QStringLiteral("/api/controllers")).Status, 401);
  for (const char* route : {"/nothing", "/api/nothing", "/..%2F..%2Fetc%2Fpasswd", "/%2e%2e/%2e%2e/etc/passwd",
                            "/etc/passwd", "/app.js%00.png"}) {
    const TWebAnswer answer = anonymous.Get(QString::fromLatin1(route));
    EXPECT_EQ(answer.Status, 404) << route;
    EXPECT_FALSE(answer.Body.contains("root:")) << route;
  }
  for (const TWebAnswer& answer : {api, home, login}) {
    EXPECT_EQ(answer.Header("Content-Security-Policy").contains("default-src 'self'"), true);
    EXPECT_TRUE(answer.Header("Content-Security-Policy").contains("frame-ancestors 'none'"));
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), QByteArray("nosniff"));
    EXPECT_EQ(answer.Header("Referrer-Policy"), QByteArray("no-referrer"));
  }
}

TEST_F(WebServer, LoginSessionReadingsAndLogout) {
  TWebClient script(base);
  EXPECT_FALSE(script.Login(QStringLiteral("admin"), QStringLiteral("wrong")));
  EXPECT_EQ(Trail(QStringLiteral("login failed at the web view"), 1).value(0).section(QLatin1Char('|'), 0, 0),
            QStringLiteral("admin"));
  ASSERT_TRUE(script.Login(QStringLiteral("admin"), QStringLiteral("9372")));
  EXPECT_EQ(Trail(QStringLiteral("login at the web view"), 1).size(), 1);

  TWebClient browser(base);
  const TWebAnswer form = browser.Post(QStringLiteral("/login"), "username=admin&password=9372", "text/html");
  EXPECT_EQ(form.Status, 303);
  EXPECT_EQ(form.Header("Location"), QByteArray("/"));
  const QByteArray cookie = form.Header("Set-Cookie");
  EXPECT_TRUE(cookie.contains("HttpOnly"));
  EXPECT_TRUE(cookie.contains("SameSite=Strict"));
  EXPECT_FALSE(cookie.contains("Secure")); // plain HTTP on loopback
  EXPECT_NE(browser.Cookie(), script.Cookie());
  EXPECT_EQ(browser.Get(QStringLiteral("/"), "text/html").Status, 200);

  Read(2345);
  const TWebAnswer readings = script.Get(QStringLiteral("/api/controllers"));
  ASSERT_EQ(readings.Status, 200);
  EXPECT_EQ(readings.Header("Content-Type"), QByteArray("application/json"));
  const QJsonArray list = QJsonDocument::fromJson(readings.Body).array();
  ASSERT_EQ(list.size(), 1);
  const QJsonObject oven = list.at(0).toObject();
  EXPECT_EQ(oven.value(QStringLiteral("name")).toString(), QStringLiteral("Oven 1"));
  EXPECT_EQ(oven.value(QStringLiteral("pv")).toDouble(), 234.5);
  EXPECT_EQ(oven.value(QStringLiteral("sv")).toDouble(), 200.0);
  EXPECT_EQ(oven.value(QStringLiteral("decimals")).toInt(), 1);
  EXPECT_FALSE(oven.value(QStringLiteral("lost")).toBool());
  EXPECT_TRUE(oven.value(QStringLiteral("time")).isString());

  // The usage log's latest lines, newest first; the saved profiles.
  GetDatabase()->ExecSQL(QStringLiteral("INSERT INTO UsageLog (LogTime, Detail, DeviceName, EVStatus, PV, Digit) "
                                        "VALUES (46095.25, 'EV1 changed', 'Oven 1', 'ON', 181.25, 2), "
                                        "(46095.5, 'Login', '', '', NULL, 0)"));
  const QJsonArray log = QJsonDocument::fromJson(script.Get(QStringLiteral("/api/log")).Body).array();
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log.at(0).toObject().value(QStringLiteral("detail")).toString(), QStringLiteral("Login"));
  EXPECT_EQ(log.at(1).toObject().value(QStringLiteral("controller")).toString(), QStringLiteral("Oven 1"));
  EXPECT_EQ(log.at(1).toObject().value(QStringLiteral("time")).toString(), QStringLiteral("2026-03-14T06:00:00"));
  EXPECT_EQ(QJsonDocument::fromJson(script.Get(QStringLiteral("/api/profiles")).Body).array(), QJsonArray{QStringLiteral("Ovens")});

  const TWebAnswer out = script.Post(QStringLiteral("/logout"), QByteArray());
  EXPECT_EQ(out.Status, 303);
  EXPECT_EQ(script.Get(QStringLiteral("/api/controllers")).Status, 401);
  EXPECT_EQ(browser.Get(QStringLiteral("/api/controllers")).Status, 200); // another session stays
  EXPECT_EQ(Trail(QStringLiteral("logout at the web view"), 1).size(), 1);
}

TEST_F(WebServer, FailedLoginsOfAnAddressWaitOneAtATime) {
  TWebClient first(base);
  EXPECT_FALSE(first.Login(QStringLiteral("nobody"), QStringLiteral("x")));
  // The next check of this address waits; a second one meanwhile is turned
  // away at once.
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(base + QStringLiteral("/login")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  QNetworkReply* waiting = manager.post(request, QByteArray("username=admin&password=nope"));
  QTest::qWait(100);
  TWebClient second(base);
  const TWebAnswer turned = second.Post(QStringLiteral("/login"), "username=admin&password=9372");
  EXPECT_EQ(turned.Status, 429);
  QSignalSpy done(waiting, &QNetworkReply::finished);
  EXPECT_TRUE(waiting->isFinished() || done.wait(20000));
  EXPECT_EQ(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
  delete waiting;
  const QStringList failures = Trail(QStringLiteral("login failed at the web view"), 2);
  ASSERT_EQ(failures.size(), 2);
  EXPECT_TRUE(failures.at(0).contains(QStringLiteral("unknown user")));
  EXPECT_TRUE(failures.at(1).contains(QStringLiteral("wrong password")));
}

TEST_F(WebServer, ReportCsvIsTheToolsRowForRow) {
  TWebClient script(base);
  ASSERT_TRUE(script.Login(QStringLiteral("admin"), QStringLiteral("9372")));
  for (const char* period : {"1 Second", "1 Minute"}) {
    const TWebAnswer answer =
        script.Get(QStringLiteral("/api/report.csv?controller=%1&from=2026-03-14T12:00:10&to=2026-03-14T12:01:39&period=%2")
                       .arg(QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("เตาอบ"))),
                            QString::fromUtf8(QUrl::toPercentEncoding(QString::fromLatin1(period)))));
    ASSERT_EQ(answer.Status, 200) << answer.Body.toStdString();
    EXPECT_TRUE(answer.Header("Content-Type").startsWith("text/csv"));
    EXPECT_TRUE(answer.Header("Content-Disposition").startsWith("attachment"));
    const QString file = dir.Path(QStringLiteral("tool.csv"));
    Tool({QStringLiteral("report"), QStringLiteral("--device"), QStringLiteral("เตาอบ"), QStringLiteral("--from"),
          QStringLiteral("2026-03-14 12:00:10"), QStringLiteral("--to"), QStringLiteral("2026-03-14 12:01:39"),
          QStringLiteral("--period"), QString::fromLatin1(period), QStringLiteral("--csv"), file});
    const QList<QByteArray> expected = CsvRowsWithoutStamp(tervox_test::ReadFileBytes(file));
    EXPECT_GT(expected.size(), 3);
    EXPECT_EQ(CsvRowsWithoutStamp(answer.Body), expected) << period;
    EXPECT_TRUE(answer.Body.split('\n').value(expected.size()).contains("admin")) << "the stamp names the user";
  }
  // The workbook and the sheets as the tool makes them, sent whole.
  const struct {
    const char* Kind;
    QByteArray Type;
    QByteArray Magic;
  } files[] = {{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "PK"},
               {"pdf", "application/pdf", "%PDF"}};
  for (const auto& f : files) {
    const TWebAnswer file = script.Get(QStringLiteral("/api/report.%1?controller=Oven%201&from=2026-03-14&to=2026-03-15")
                                           .arg(QString::fromLatin1(f.Kind)));
    ASSERT_EQ(file.Status, 200) << f.Kind << file.Body.left(200).toStdString();
    EXPECT_EQ(file.Header("Content-Type"), f.Type);
    EXPECT_TRUE(file.Body.startsWith(f.Magic)) << f.Kind;
    EXPECT_EQ(file.Header("Content-Length").toLongLong(), file.Body.size());
  }
  EXPECT_EQ(script.Get(QStringLiteral("/api/report.csv?controller=none&from=2026-03-14&to=2026-03-15")).Status, 400);
  EXPECT_EQ(script.Get(QStringLiteral("/api/report.csv?controller=Oven%201&from=tomorrow&to=2026-03-15")).Status, 400);
  EXPECT_EQ(script.Get(QStringLiteral("/api/report.csv?controller=Oven%201&from=2026-03-15&to=2026-03-14")).Status, 400);
  EXPECT_EQ(script.Get(QStringLiteral("/api/report.csv?controller=Oven%201&from=2026-03-14&to=2026-03-15&period=2%20Days"))
                .Status,
            400);
}

TEST_F(WebServer, GraphIsTheToolsPicture) {
  TWebClient script(base);
  ASSERT_TRUE(script.Login(QStringLiteral("admin"), QStringLiteral("9372")));
  const TWebAnswer answer =
      script.Get(QStringLiteral("/api/graph.png?profile=Ovens&from=2026-03-14T12:00:00&to=2026-03-14T12:02:00&width=640&height=400"));
  ASSERT_EQ(answer.Status, 200) << answer.Body.toStdString();
  EXPECT_EQ(answer.Header("Content-Type"), QByteArray("image/png"));
  const QImage picture = QImage::fromData(answer.Body, "PNG");
  ASSERT_EQ(picture.size(), QSize(640, 400));
  const QString file = dir.Path(QStringLiteral("tool.png"));
  Tool({QStringLiteral("graph"), QStringLiteral("--profile"), QStringLiteral("Ovens"), QStringLiteral("--from"),
        QStringLiteral("2026-03-14 12:00:00"), QStringLiteral("--to"), QStringLiteral("2026-03-14 12:02:00"),
        QStringLiteral("--png"), file, QStringLiteral("--size"), QStringLiteral("640x400")});
  EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32), QImage(file).convertToFormat(QImage::Format_RGB32));
  const TWebAnswer unknown = script.Get(QStringLiteral("/api/graph.png?profile=None&from=2026-03-14&to=2026-03-15"));
  EXPECT_EQ(unknown.Status, 400);
  EXPECT_TRUE(unknown.Body.contains("unknown profile")) << unknown.Body.toStdString();
  EXPECT_EQ(script.Get(QStringLiteral("/api/graph.png?profile=Ovens&from=2026-03-14&to=2026-03-15&width=99999")).Status, 400);
}

TEST_F(WebServer, OversizedRequestsAreRefused) {
  TWebClient script(base);
  ASSERT_TRUE(script.Login(QStringLiteral("admin"), QStringLiteral("9372")));
  const TWebAnswer body = script.Post(QStringLiteral("/login"), "username=a&password=" + QByteArray(64 * 1024, 'x'));
  EXPECT_NE(body.Status, 200);
  EXPECT_TRUE(body.Status == 413 || body.Error != QNetworkReply::NoError);
  const TWebAnswer head = script.Get(QStringLiteral("/api/controllers?") + QString(40 * 1024, QLatin1Char('q')));
  EXPECT_NE(head.Status, 200);
  // The server still answers.
  EXPECT_EQ(script.Get(QStringLiteral("/api/controllers")).Status, 200);
}

TEST_F(WebServer, LiveReadingsArePushedToLoggedInPages) {
  TWebClient script(base);
  ASSERT_TRUE(script.Login(QStringLiteral("admin"), QStringLiteral("9372")));
  const auto open = [&](const QByteArray& ACookie, const QByteArray& AOrigin) {
    auto socket = std::make_unique<QWebSocket>(QString::fromLatin1(AOrigin));
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(server->Port())));
    if (!ACookie.isEmpty()) request.setRawHeader("Cookie", ACookie);
    socket->open(request);
    return socket;
  };
  Read(2000);
  const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(server->Port());
  auto live = open(script.Cookie(), origin);
  QStringList messages;
  QObject::connect(live.get(), &QWebSocket::textMessageReceived, [&](const QString& AText) { messages << AText; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 10000));
  EXPECT_TRUE(messages.first().contains(QStringLiteral("\"pv\":200.0")));
  Read(2017);
  ASSERT_TRUE(QTest::qWaitFor([&] { return messages.join(QString()).contains(QStringLiteral("\"pv\":201.7")); }, 10000));

  // No session, or another site's page: closed without a reading.
  for (const auto& [cookie, from] : {std::pair{QByteArray(), origin}, std::pair{script.Cookie(), QByteArray("http://evil.example")}}) {
    auto refused = open(cookie, from);
    QSignalSpy closed(refused.get(), &QWebSocket::disconnected);
    QStringList got;
    QObject::connect(refused.get(), &QWebSocket::textMessageReceived, [&](const QString& AText) { got << AText; });
    EXPECT_TRUE(closed.wait(10000));
    EXPECT_TRUE(got.isEmpty());
  }
  // Logging out closes the session's live page.
  QSignalSpy closed(live.get(), &QWebSocket::disconnected);
  script.Post(QStringLiteral("/logout"), QByteArray());
  EXPECT_TRUE(closed.count() > 0 || closed.wait(10000));
}

TEST_F(WebServer, TlsOnTheNetworkOnceTheSeededPasswordIsGone) {
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=tervox-test", "-keyout",
                 dir.Path(QStringLiteral("web.key")), "-out", dir.Path(QStringLiteral("web.crt"))});
  ASSERT_TRUE(openssl.waitForFinished(60000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  TTervoxWebSettings settings;
  settings.Address = QStringLiteral("0.0.0.0");
  settings.Port = 0;
  settings.CertFile = dir.Path(QStringLiteral("web.crt"));
  settings.KeyFile = dir.Path(QStringLiteral("web.key"));
  TTervoxWebServer network([](int, const QString&) {});
  QString error;
  EXPECT_FALSE(network.Start(settings, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("still has the password"))) << error.toStdString();
  TSQLiteParamList row;
  row.SetParamValues(":Password", HashPassword(QStringLiteral("a-better-one")));
  GetDatabase()->ExecSQL(QStringLiteral("UPDATE Users SET Password = :Password WHERE Username = 'admin'"), &row);
  ASSERT_TRUE(network.Start(settings, &error)) << error.toStdString();
  EXPECT_TRUE(network.Url().startsWith(QStringLiteral("https://0.0.0.0:")));
  TWebClient client(QStringLiteral("https://127.0.0.1:%1").arg(network.Port()));
  const TWebAnswer anonymous = client.Get(QStringLiteral("/api/controllers"));
  EXPECT_EQ(anonymous.Status, 401);
  EXPECT_TRUE(anonymous.Header("Strict-Transport-Security").startsWith("max-age="));
  const TWebAnswer login = client.Post(QStringLiteral("/login"), "username=admin&password=a-better-one");
  EXPECT_EQ(login.Status, 200);
  EXPECT_TRUE(login.Header("Set-Cookie").contains("; Secure"));
  EXPECT_EQ(client.Get(QStringLiteral("/api/controllers")).Status, 200);
  // Plain HTTP gets nothing from it.
  TWebClient plain(QStringLiteral("http://127.0.0.1:%1").arg(network.Port()));
  EXPECT_NE(plain.Get(QStringLiteral("/login")).Status, 200);
}

TEST_F(WebServer, TooManyConnectionsFromOneAddressAreRefused) {
  std::vector<std::unique_ptr<QTcpSocket>> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(std::make_unique<QTcpSocket>());
    held.back()->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server->Port()));
    ASSERT_TRUE(held.back()->waitForConnected(5000));
  }
  // Those past the limit are closed by the server.
  int dropped = 0;
  (void)QTest::qWaitFor(
      [&] {
        dropped = 0;
        for (auto& socket : held) dropped += socket->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        return dropped >= 8;
      },
      10000);
  EXPECT_EQ(dropped, 8);
  held.clear();
  TWebClient anonymous(base);
  EXPECT_TRUE(QTest::qWaitFor([&] { return anonymous.Get(QStringLiteral("/login")).Status == 200; }, 10000));
}

} // namespace
