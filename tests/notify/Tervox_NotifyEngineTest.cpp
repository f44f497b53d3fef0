// The alarm history and the delivery queue on a real database, with a real
// SMTP server and HTTP receiver: what each step sends, gathering, delay,
// repeat, escalation, acknowledgement, retries across a restart, giving up.
#include "NotifyTestSupport.h"
#include "TestSupport.h"
#include "core/DqRoutine.h"
#include "notify/Tervox_NotifyEngine.h"
#include "notify/Tervox_NotifyHistory.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <memory>

using notify_test::Server;

namespace {

constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMinute = 60 * kSecond;

class NotifyEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    FreeDatabase();
    SetDatabaseFileName(FDir.Path(QStringLiteral("Tervox.db")));
    GetDatabase();
    Exec("INSERT INTO DeviceGroup (ID, Name, Enabled) VALUES (1, 'Line', 1)");
    for (int id = 1; id <= 32; ++id) Exec(QStringLiteral("INSERT INTO DeviceGroupItem (GroupID, DeviceID) VALUES (1, %1)").arg(id));
    Exec("INSERT INTO DeviceGroupEmail (GroupID, Address, Name) VALUES (1, 'oncall@plant.example', 'On call')");
    FEngine = NewEngine();
  }
  void TearDown() override {
    FEngine.reset();
    FreeDatabase();
    SetDatabaseFileName(QString());
  }

  static void Exec(const QString& ASQL) { GetDatabase()->ExecSQL(ASQL); }
  static void Exec(const char* ASQL) { Exec(QString::fromLatin1(ASQL)); }
  static std::int64_t Value(const char* ASQL) { return GetDatabase()->GetTableValue(QString::fromLatin1(ASQL)); }

  std::unique_ptr<TNotifyEngine> NewEngine() {
    auto engine = std::make_unique<TNotifyEngine>(*GetDatabase());
    engine->GatherSeconds = 0;
    engine->Station = QStringLiteral("Line 3");
    engine->Timeouts.ConnectMs = engine->Timeouts.TotalMs = 3000;
    return engine;
  }
  static void UseMailServer(int APort) {
    Exec(QStringLiteral("INSERT OR REPLACE INTO Config (Name, Value) VALUES ('SMTPHost', '127.0.0.1'), "
                        "('SMTPPort', '%1'), ('SMTPFrom', 'station@plant.example')")
             .arg(APort));
  }
  static TNotifyAlarmEvent Event(int ADevice, const char* AKind, bool AOn, double ATime) {
    return {ADevice, QStringLiteral("Kiln %1").arg(ADevice), QString::fromLatin1(AKind), QString(), AOn, ATime};
  }
  static QStringList Subjects(const Server& AServer, const QString& ARecipient = QString()) {
    QStringList subjects;
    for (const QJsonObject& mail : AServer.Received()) {
      if (!ARecipient.isEmpty() && mail.value("to").toArray()[0].toString() != ARecipient) continue;
      const QString content = mail.value("content").toString();
      const qsizetype at = content.indexOf(QStringLiteral("Subject: "));
      subjects << content.mid(at + 9, content.indexOf(QLatin1Char('\r'), at) - at - 9);
    }
    return subjects;
  }

  tervox_test::TempDir FDir;
  std::unique_ptr<TNotifyEngine> FEngine;
  const double FStart = EncodeDateTime(2026, 12, 1, 22, 0, 0);
};

TEST_F(NotifyEngineTest, RaisedRepeatedEscalatedUntilAcknowledgedThenCleared) {
  Server mail(QStringLiteral("smtp"), FDir.Path("mail"));
  Server hook(QStringLiteral("http"), FDir.Path("hook"));
  ASSERT_TRUE(mail.Ready() && hook.Ready());
  UseMailServer(mail.Port());
  Exec(QStringLiteral("INSERT INTO DeviceGroupWebhook (GroupID, URL) VALUES (1, 'http://127.0.0.1:%1/ok')").arg(hook.Port()));
  Exec("INSERT INTO DeviceGroupEscalation (GroupID, DelaySeconds, RepeatMinutes, EscalateMinutes, SendCleared) "
       "VALUES (1, 0, 5, 10, 1)");
  Exec("INSERT INTO DeviceGroupEscalationRecipient (GroupID, Channel, Recipient) VALUES (1, 'email', 'boss@plant.example')");

  const double t = FStart;
  FEngine->Tick({Event(1, "EV1", true, t)}, t);
  EXPECT_EQ(Subjects(mail), QStringList{"TERVOX Alarm: Kiln 1 EV1 on"});
  ASSERT_EQ(hook.Received().size(), 1u);
  const QJsonObject json = QJsonDocument::fromJson(hook.Received()[0].value("body").toString().toUtf8()).object();
  EXPECT_EQ(json.value("event").toString(), QStringLiteral("EV1"));
  EXPECT_EQ(json.value("controller").toString(), QStringLiteral("Kiln 1"));
  EXPECT_EQ(json.value("station").toString(), QStringLiteral("Line 3"));
  EXPECT_EQ(json.value("time").toString().left(19), QStringLiteral("2026-12-01T22:00:00"));

  // Ticks every half minute; nothing is sent twice.
  for (double at = t + 30 * kSecond; at < t + 11 * kMinute; at += 30 * kSecond) FEngine->Tick({}, at);
  EXPECT_EQ(Subjects(mail, QStringLiteral("oncall@plant.example")),
            (QStringList{"TERVOX Alarm: Kiln 1 EV1 on", "TERVOX Alarm (reminder): Kiln 1 EV1 on",
                         "TERVOX Alarm (reminder): Kiln 1 EV1 on"}));
  EXPECT_EQ(Subjects(mail, QStringLiteral("boss@plant.example")), QStringList{"TERVOX Alarm (escalated): Kiln 1 EV1 on"});

  EXPECT_EQ(AcknowledgeAlarms(1, QStringLiteral("EV2"), QStringLiteral("operator"), t + 11 * kMinute), 0);
  // The window's button, as the user logged in, on a thread of its own.
  tervox_test::FixedClock clock(t + 11 * kMinute);
  PostAlarmAcknowledgement(1, QStringLiteral("EV1"), QStringLiteral("operator"));
  FlushAlarmAcknowledgements();
  for (double at = t + 11 * kMinute; at < t + 30 * kMinute; at += 30 * kSecond) FEngine->Tick({}, at);
  EXPECT_EQ(mail.Received().size(), 4u) << "no reminder once acknowledged";
  FEngine->Tick({Event(1, "EV1", false, t + 31 * kMinute)}, t + 31 * kMinute);
  EXPECT_EQ(Subjects(mail, QStringLiteral("oncall@plant.example")).last(), QStringLiteral("TERVOX Cleared: Kiln 1 EV1 off"));
  EXPECT_EQ(hook.Received().size(), 4u);
  EXPECT_TRUE(QJsonDocument::fromJson(hook.Received()[3].value("body").toString().toUtf8()).object().value("cleared").toBool());

  auto row = GetDatabase()->GetTable(QStringLiteral("SELECT RaisedAt, AcknowledgedAt, AcknowledgedBy, ClearedAt, GivenUp FROM AlarmHistory"));
  ASSERT_FALSE(row->Eof());
  EXPECT_DOUBLE_EQ(row->GetFields(0)->AsFloat(), t);
  EXPECT_DOUBLE_EQ(row->GetFields(1)->AsFloat(), t + 11 * kMinute);
  EXPECT_EQ(row->GetFields(2)->AsString(), QStringLiteral("operator"));
  EXPECT_DOUBLE_EQ(row->GetFields(3)->AsFloat(), t + 31 * kMinute);
  EXPECT_EQ(row->GetFields(4)->AsInteger(), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AlarmNotification WHERE Outcome LIKE 'Sent to %'"), 9);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM NotificationQueue"), 0);
}

TEST_F(NotifyEngineTest, BlipWithinTheDelaySendsNothingAndALineOfControllersMakesOneMessage) {
  Server mail(QStringLiteral("smtp"), FDir.Path("mail"));
  ASSERT_TRUE(mail.Ready());
  UseMailServer(mail.Port());
  Exec("INSERT INTO DeviceGroupEscalation (GroupID, DelaySeconds) VALUES (1, 30)");
  FEngine->GatherSeconds = 20;
  const double t = FStart;
  FEngine->Tick({Event(1, "EV2", true, t)}, t);
  FEngine->Tick({Event(1, "EV2", false, t + 10 * kSecond)}, t + 10 * kSecond);
  for (int s = 11; s < 120; ++s) FEngine->Tick({}, t + s * kSecond);
  EXPECT_TRUE(mail.Received().empty());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AlarmHistory WHERE ClearedAt IS NOT NULL"), 1);

  // The line unplugged: 32 controllers lost within a few seconds.
  const double u = t + 5 * kMinute;
  for (int id = 1; id <= 32; ++id) FEngine->Tick({Event(id, "lost", true, u + (id % 4) * kSecond)}, u + (id % 4) * kSecond);
  for (int s = 4; s <= 60; ++s) FEngine->Tick({}, u + s * kSecond);
  ASSERT_EQ(Subjects(mail), QStringList{"TERVOX Alarm: 32 controllers connection lost"});
  const QString content = mail.Received()[0].value("content").toString();
  for (int id = 1; id <= 32; ++id) EXPECT_TRUE(content.contains(QStringLiteral("Kiln %1  connection lost").arg(id))) << id;
  EXPECT_EQ(Value("SELECT COUNT(DISTINCT AlarmID) FROM AlarmNotification"), 32);
}

TEST_F(NotifyEngineTest, ServerDownIsRetriedWithCappedBackOffAcrossARestartAndDeliveredOnce) {
  const int port = notify_test::FreePort();
  UseMailServer(port);
  const double t = FStart;
  FEngine->Tick({Event(7, "EV3", true, t)}, t);
  std::vector<int> gaps;
  double now = t;
  for (int i = 0; i < 8; ++i) {
    const double next = GetDatabase()->GetTable(QStringLiteral("SELECT NextTry FROM NotificationQueue"))->GetFields(0)->AsFloat();
    gaps.push_back(static_cast<int>(std::lround((next - now) / kSecond)));
    now = next;
    FEngine->Tick({}, now);
  }
  EXPECT_EQ(gaps, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AlarmNotification"), 0);

  // The recorder restarts, the server comes back five minutes on.
  FEngine.reset();
  FreeDatabase();
  GetDatabase();
  FEngine = NewEngine();
  Server mail(QStringLiteral("smtp"), FDir.Path("mail"), {}, port);
  ASSERT_TRUE(mail.Ready());
  for (double at = t + 5 * kMinute; at < t + 8 * kMinute; at += 10 * kSecond) FEngine->Tick({}, at);
  EXPECT_EQ(Subjects(mail), QStringList{"TERVOX Alarm: Kiln 7 EV3 on"});
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AlarmNotification WHERE Outcome = 'Sent to oncall@plant.example'"), 1);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM NotificationQueue"), 0);
}

TEST_F(NotifyEngineTest, GivenUpAfterADayWithAUsageLogLineAndAMark) {
  Exec("DELETE FROM DeviceGroupEmail");
  const int down = notify_test::FreePort();
  Exec(QStringLiteral("INSERT INTO DeviceGroupWebhook (GroupID, URL) VALUES (1, 'http://127.0.0.1:%1/ok')").arg(down));
  Exec("INSERT INTO DeviceGroupWebhook (GroupID, URL) VALUES (1, 'http://127.0.0.1:1/moved')");
  const double t = FStart;
  FEngine->Tick({Event(3, "EV1", true, t)}, t);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM NotificationQueue"), 2);
  FEngine->Tick({}, t + 23 * 60 * kMinute);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM NotificationQueue"), 2) << "kept for a day";
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AlarmHistory WHERE GivenUp"), 0);
  FEngine->Tick({}, t + 1.0 + kMinute);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM NotificationQueue"), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AlarmHistory WHERE GivenUp"), 1);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM AlarmNotification WHERE Outcome LIKE 'Given up: Host unreachable: %'"), 2);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM UsageLog WHERE Detail LIKE 'Alarm message to http://127.0.0.1:% given up: %'"), 2);
}

TEST_F(NotifyEngineTest, HistoryListsOpenAlarmsFirstThenTheNewestWithTheirMessages) {
  Exec("DELETE FROM DeviceGroupEmail");
  Server hook(QStringLiteral("http"), FDir.Path("hook"));
  ASSERT_TRUE(hook.Ready());
  Exec(QStringLiteral("INSERT INTO DeviceGroupWebhook (GroupID, URL) VALUES (1, 'http://127.0.0.1:%1/ok')").arg(hook.Port()));
  const double t = FStart;
  TNotifyAlarmEvent odd = Event(2, "EV1", true, t);
  odd.DeviceName = QStringLiteral("Dryer, \"left\"");
  FEngine->Tick({odd}, t);                                                       // open, oldest
  FEngine->Tick({Event(3, "lost", true, t + kMinute)}, t + kMinute);             // cleared, older
  FEngine->Tick({Event(3, "lost", false, t + 2 * kMinute)}, t + 2 * kMinute);
  FEngine->Tick({Event(4, "EV3", true, t + 3 * kMinute)}, t + 3 * kMinute);      // cleared, newest
  FEngine->Tick({Event(4, "EV3", false, t + 4 * kMinute)}, t + 4 * kMinute);
  EXPECT_EQ(AcknowledgeAlarms(0, QString(), QStringLiteral("operator"), t + 5 * kMinute), 1);

  const auto entries = ReadAlarmHistory(*GetDatabase(), t - 1, t + 1);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Controller, odd.DeviceName);
  EXPECT_EQ(entries[1].Controller, QStringLiteral("Kiln 4"));
  EXPECT_EQ(entries[2].Controller, QStringLiteral("Kiln 3"));
  const QStringList cells = AlarmHistoryCells(entries[0]);
  EXPECT_EQ(cells.mid(0, 6), (QStringList{odd.DeviceName, "EV1", "2026-12-01 22:00:00", "still on", "2026-12-01 22:05:00", "operator"}));
  EXPECT_TRUE(cells[6].startsWith(QStringLiteral("2026-12-01 22:00:00 webhook http://127.0.0.1:"))) << cells[6].toStdString();
  EXPECT_TRUE(cells[6].endsWith(QStringLiteral(" raised: Sent to 127.0.0.1"))) << cells[6].toStdString();
  EXPECT_EQ(AlarmHistoryCells(entries[2])[1], QStringLiteral("connection lost"));
  EXPECT_TRUE(ReadAlarmHistory(*GetDatabase(), t + 1, t + 2).empty());

  const QString csv = FDir.Path(QStringLiteral("alarms.csv"));
  EXPECT_EQ(ExportAlarmHistoryCSV(entries, csv), 3);
  const QList<QByteArray> lines = tervox_test::ReadFileBytes(csv).split('\n');
  EXPECT_EQ(lines[0], "Controller,Alarm,Raised,Cleared,Acknowledged,By,Messages\r");
  EXPECT_TRUE(lines[1].startsWith("\"Dryer, \"\"left\"\"\",EV1,2026-12-01 22:00:00,still on,")) << lines[1].constData();
}

} // namespace
