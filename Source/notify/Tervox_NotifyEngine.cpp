#include "Tervox_NotifyEngine.h"

#include "core/DqRoutine.h"
#include "plant/Tervox_Alerts.h"
#include "store/DqSQLite.h"
#include "store/DqSQLiteStatement.h"
#include "store/Main_Database.h"
#include "store/Tervox_Secrets.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMinute = 60.0 * kSecond;
// What a server keeps refusing is given up after a day.
constexpr double kGiveUpAfter = 1.0;
constexpr int kMostBackOff = 60; // seconds

const TSQLiteStatement::TErrors kErrors{QStringLiteral("The alarm history cannot be read"),
                                        QStringLiteral("The alarm history cannot be written"), true};

QString Column(const TSQLiteStatement& AStatement, int AIndex) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(AStatement.Stmt(), AIndex));
  return text ? QString::fromUtf8(text) : QString();
}
double Real(const TSQLiteStatement& AStatement, int AIndex) { return sqlite3_column_double(AStatement.Stmt(), AIndex); }
bool IsNull(const TSQLiteStatement& AStatement, int AIndex) {
  return sqlite3_column_type(AStatement.Stmt(), AIndex) == SQLITE_NULL;
}
std::int64_t Integer(const TSQLiteStatement& AStatement, int AIndex) {
  return sqlite3_column_int64(AStatement.Stmt(), AIndex);
}

QString KindText(const QString& AKind, bool ACleared) {
  if (AKind == QLatin1String("lost")) return ACleared ? QStringLiteral("connection back") : QStringLiteral("connection lost");
  return AKind + (ACleared ? QStringLiteral(" off") : QStringLiteral(" on"));
}

QString StepTitle(const QString& AStep) {
  if (AStep == QLatin1String("repeat")) return QStringLiteral("Alarm (reminder)");
  if (AStep == QLatin1String("escalation")) return QStringLiteral("Alarm (escalated)");
  if (AStep == QLatin1String("cleared")) return QStringLiteral("Cleared");
  return QStringLiteral("Alarm");
}

struct TQueued {
  std::int64_t ID = 0;
  QString Channel, Recipient, Step, AlarmIDs;
  double CreatedAt = 0;
  int Tries = 0;
};

struct TAlarmRow {
  std::int64_t ID = 0;
  int DeviceID = 0;
  QString Name, Text, Kind;
  double RaisedAt = 0;
  bool Cleared = false, Acknowledged = false;
};

} // namespace

int AcknowledgeAlarms(int ADeviceID, const QString& AKind, const QString& AUser, double ANow, TSQLiteDatabase* ADatabase) {
  TSQLiteDatabase& database = ADatabase ? *ADatabase : *GetDatabase();
  TSQLiteStatement update(kErrors, database,
                          QStringLiteral("UPDATE AlarmHistory SET AcknowledgedAt = ?1, AcknowledgedBy = ?2 "
                                         "WHERE AcknowledgedAt IS NULL AND ClearedAt IS NULL AND (?3 = 0 OR DeviceID = ?3) "
                                         "AND (?4 = '' OR Kind = ?4)"));
  update.Bind(1, ANow);
  update.Bind(2, AUser);
  update.Bind(3, ADeviceID);
  update.Bind(4, AKind);
  update.Run();
  return sqlite3_changes(database.Handle());
}

namespace {

// The acknowledgements of this process's windows, written in order by one
// thread of their own.
class TAcknowledgements {
public:
  ~TAcknowledgements() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }
  void Post(std::function<void()> AWork) {
    std::lock_guard<std::mutex> guard(FLock);
    FQueue.push_back(std::move(AWork));
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    FWake.notify_all();
  }
  void Flush() {
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [this] { return FQueue.empty() && !FBusy; });
  }

private:
  void Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
      if (FQueue.empty()) return;
      auto work = std::move(FQueue.front());
      FQueue.pop_front();
      FBusy = true;
      lock.unlock();
      work();
      lock.lock();
      FBusy = false;
      FDone.notify_all();
    }
  }
  std::mutex FLock;
  std::condition_variable FWake, FDone;
  std::deque<std::function<void()>> FQueue;
  bool FBusy = false, FStop = false;
  std::thread FThread;
};

TAcknowledgements& Acknowledgements() {
  static TAcknowledgements acknowledgements;
  return acknowledgements;
}

} // namespace

void PostAlarmAcknowledgement(int ADeviceID, const QString& AKind, const QString& AUser) {
  const double now = Now();
  const QString file = GetDatabaseFileName();
  Acknowledgements().Post([=] {
    // A window's database that is gone (a test's, removed) is not made anew.
    if (!QFileInfo::exists(file)) return;
    try {
      TSQLiteDatabase database;
      database.SetFileName(file);
      database.SetHeader(QStringLiteral("TERVOX_SQLITE"));
      database.SetTimeout(10000);
      database.Open();
      AcknowledgeAlarms(ADeviceID, AKind, AUser, now, &database);
    } catch (const EDqException& e) {
      qWarning("TERVOX: alarm not acknowledged in its history: %s", qPrintable(e.Message()));
    }
  });
}

void FlushAlarmAcknowledgements() { Acknowledgements().Flush(); }

TNotifyEngine::TNotifyEngine(TSQLiteDatabase& ADatabase) : Mail(SendMail), Webhook(CallWebhook), FDatabase(ADatabase) {}

void TNotifyEngine::Tick(const std::vector<TNotifyAlarmEvent>& AEvents, double ANow) {
  for (const TNotifyAlarmEvent& event : AEvents) Record(event);
  FMail = TTervoxMailSettings::Load(&FDatabase);
  Schedule(ANow);
  SendDue(ANow);
}

void TNotifyEngine::Record(const TNotifyAlarmEvent& AEvent) {
  if (AEvent.On) {
    // One open row per controller and kind: a restart reading the event
    // on again adds none.
    TSQLiteStatement insert(kErrors, FDatabase,
                            QStringLiteral("INSERT INTO AlarmHistory (DeviceID, DeviceName, Text, Kind, RaisedAt) "
                                           "SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM AlarmHistory "
                                           "WHERE DeviceID = ?1 AND Kind = ?4 AND ClearedAt IS NULL)"));
    insert.Bind(1, AEvent.DeviceID);
    insert.Bind(2, AEvent.DeviceName);
    insert.Bind(3, AEvent.Text);
    insert.Bind(4, AEvent.Kind);
    insert.Bind(5, AEvent.Time);
    insert.Run();
  } else {
    TSQLiteStatement update(kErrors, FDatabase,
                            QStringLiteral("UPDATE AlarmHistory SET ClearedAt = ?1 WHERE DeviceID = ?2 AND Kind = ?3 "
                                           "AND ClearedAt IS NULL"));
    update.Bind(1, AEvent.Time);
    update.Bind(2, AEvent.DeviceID);
    update.Bind(3, AEvent.Kind);
    update.Run();
  }
}

void TNotifyEngine::Schedule(double ANow) {
  struct TDue {
    std::int64_t AlarmID;
    int GroupID;
    double RaisedAt, ClearedAt;
    bool Cleared, Acknowledged;
    int Delay, Repeat, Escalate;
    bool SendCleared;
  };
  std::vector<TDue> rows;
  {
    TSQLiteStatement select(
        kErrors, FDatabase,
        QStringLiteral("SELECT a.ID, i.GroupID, a.RaisedAt, a.ClearedAt, a.AcknowledgedAt IS NOT NULL, "
                       "COALESCE(e.DelaySeconds, 0), COALESCE(e.RepeatMinutes, 0), COALESCE(e.EscalateMinutes, 0), "
                       "COALESCE(e.SendCleared, 0) FROM AlarmHistory a "
                       "JOIN DeviceGroupItem i ON i.DeviceID = a.DeviceID "
                       "JOIN DeviceGroup g ON g.ID = i.GroupID AND g.Enabled "
                       "LEFT JOIN DeviceGroupEscalation e ON e.GroupID = i.GroupID "
                       "WHERE a.ClearedAt IS NULL OR a.ClearedAt > ?1"));
    select.Bind(1, ANow - kGiveUpAfter);
    while (select.Step())
      rows.push_back({Integer(select, 0), static_cast<int>(Integer(select, 1)), Real(select, 2), Real(select, 3),
                      !IsNull(select, 3), Integer(select, 4) != 0, static_cast<int>(Integer(select, 5)),
                      static_cast<int>(Integer(select, 6)), static_cast<int>(Integer(select, 7)), Integer(select, 8) != 0});
  }
  for (const TDue& row : rows) {
    const double first = row.RaisedAt + row.Delay * kSecond;
    // Cleared within the delay: a blip, nothing is sent.
    const bool blip = row.Cleared && row.ClearedAt < first;
    const bool open = !row.Cleared && !row.Acknowledged;
    if (!blip && (row.Cleared || ANow >= first) && TakeStep(row.AlarmID, row.GroupID, QStringLiteral("raised")))
      Enqueue(row.AlarmID, row.GroupID, QStringLiteral("raised"), ANow);
    if (open && row.Repeat > 0 && ANow >= first + row.Repeat * kMinute) {
      const auto n = static_cast<int>(std::floor((ANow - first) / (row.Repeat * kMinute) + 1e-9));
      if (TakeStep(row.AlarmID, row.GroupID, QStringLiteral("repeat%1").arg(n)))
        Enqueue(row.AlarmID, row.GroupID, QStringLiteral("repeat"), ANow);
    }
    if (open && row.Escalate > 0 && ANow >= row.RaisedAt + row.Escalate * kMinute &&
        TakeStep(row.AlarmID, row.GroupID, QStringLiteral("escalation")))
      Enqueue(row.AlarmID, row.GroupID, QStringLiteral("escalation"), ANow);
    if (row.Cleared && !blip && row.SendCleared && TakeStep(row.AlarmID, row.GroupID, QStringLiteral("cleared")))
      Enqueue(row.AlarmID, row.GroupID, QStringLiteral("cleared"), ANow);
  }
}

bool TNotifyEngine::TakeStep(std::int64_t AAlarmID, int AGroupID, const QString& AStep) {
  TSQLiteStatement insert(kErrors, FDatabase,
                          QStringLiteral("INSERT OR IGNORE INTO AlarmNotificationStep (AlarmID, GroupID, Step) VALUES (?1, ?2, ?3)"));
  insert.Bind(1, AAlarmID);
  insert.Bind(2, AGroupID);
  insert.Bind(3, AStep);
  insert.Run();
  return sqlite3_changes(FDatabase.Handle()) == 1;
}

void TNotifyEngine::Enqueue(std::int64_t AAlarmID, int AGroupID, const QString& AStep, double ANow) {
  const QString sql = AStep == QLatin1String("escalation")
                          ? QStringLiteral("SELECT Channel, Recipient FROM DeviceGroupEscalationRecipient WHERE GroupID = ?1")
                          : QStringLiteral("SELECT 'email', Address FROM DeviceGroupEmail WHERE GroupID = ?1 "
                                           "UNION ALL SELECT 'webhook', URL FROM DeviceGroupWebhook WHERE GroupID = ?1");
  std::vector<std::pair<QString, QString>> recipients;
  {
    TSQLiteStatement select(kErrors, FDatabase, sql);
    select.Bind(1, AGroupID);
    while (select.Step()) recipients.emplace_back(Column(select, 0), Column(select, 1));
  }
  for (const auto& [channel, recipient] : recipients) {
    // A channel is on when it is set up.
    if (channel == QLatin1String("email") && !FMail.Enabled()) continue;
    Put(channel, recipient, AStep, AAlarmID, ANow);
  }
}

void TNotifyEngine::Put(const QString& AChannel, const QString& ARecipient, const QString& AStep, std::int64_t AAlarmID,
                        double ANow) {
  const QString id = QString::number(AAlarmID);
  {
    // Joins a message of the same step still gathering for this recipient.
    TSQLiteStatement select(kErrors, FDatabase,
                            QStringLiteral("SELECT ID, AlarmIDs FROM NotificationQueue WHERE Channel = ?1 AND "
                                           "Recipient = ?2 AND Step = ?3 AND Tries = 0 AND NextTry > ?4 LIMIT 1"));
    select.Bind(1, AChannel);
    select.Bind(2, ARecipient);
    select.Bind(3, AStep);
    select.Bind(4, ANow);
    if (select.Step()) {
      const std::int64_t row = Integer(select, 0);
      QStringList ids = Column(select, 1).split(QLatin1Char(','));
      select.Reset();
      if (ids.contains(id)) return;
      ids << id;
      TSQLiteStatement update(kErrors, FDatabase, QStringLiteral("UPDATE NotificationQueue SET AlarmIDs = ?1 WHERE ID = ?2"));
      update.Bind(1, ids.join(QLatin1Char(',')));
      update.Bind(2, row);
      update.Run();
      return;
    }
  }
  TSQLiteStatement insert(kErrors, FDatabase,
                          QStringLiteral("INSERT INTO NotificationQueue (Channel, Recipient, Step, AlarmIDs, CreatedAt, NextTry) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  insert.Bind(1, AChannel);
  insert.Bind(2, ARecipient);
  insert.Bind(3, AStep);
  insert.Bind(4, id);
  insert.Bind(5, ANow);
  insert.Bind(6, ANow + GatherSeconds * kSecond);
  insert.Run();
}

void TNotifyEngine::SendDue(double ANow) {
  std::vector<TQueued> due;
  {
    TSQLiteStatement select(kErrors, FDatabase,
                            QStringLiteral("SELECT ID, Channel, Recipient, Step, AlarmIDs, CreatedAt, Tries FROM "
                                           "NotificationQueue WHERE NextTry <= ?1 ORDER BY NextTry, ID"));
    select.Bind(1, ANow);
    while (select.Step())
      due.push_back({Integer(select, 0), Column(select, 1), Column(select, 2), Column(select, 3), Column(select, 4),
                     Real(select, 5), static_cast<int>(Integer(select, 6))});
  }
  for (const TQueued& item : due) {
    std::vector<TAlarmRow> alarms;
    {
      // The IDs are this engine's own digits and commas.
      TSQLiteStatement select(kErrors, FDatabase,
                              QStringLiteral("SELECT ID, DeviceID, DeviceName, Text, Kind, RaisedAt, ClearedAt IS NOT NULL, "
                                             "AcknowledgedAt IS NOT NULL FROM AlarmHistory WHERE ID IN (SELECT value "
                                             "FROM json_each('[' || ?1 || ']')) ORDER BY RaisedAt, ID"));
      select.Bind(1, item.AlarmIDs);
      while (select.Step())
        alarms.push_back({Integer(select, 0), static_cast<int>(Integer(select, 1)), Column(select, 2), Column(select, 3),
                          Column(select, 4), Real(select, 5), Integer(select, 6) != 0, Integer(select, 7) != 0});
    }
    const bool reminder = item.Step == QLatin1String("repeat") || item.Step == QLatin1String("escalation");
    // Reminders of what was acknowledged or cleared meanwhile are dropped.
    if (reminder)
      alarms.erase(std::remove_if(alarms.begin(), alarms.end(), [](const TAlarmRow& a) { return a.Cleared || a.Acknowledged; }),
                   alarms.end());
    auto remove = [&] {
      TSQLiteStatement drop(kErrors, FDatabase, QStringLiteral("DELETE FROM NotificationQueue WHERE ID = ?1"));
      drop.Bind(1, item.ID);
      drop.Run();
    };
    if (alarms.empty()) {
      remove();
      continue;
    }
    const bool cleared = item.Step == QLatin1String("cleared");
    QStringList names;
    for (const TAlarmRow& a : alarms) names << a.Name;
    const bool oneKind = std::all_of(alarms.begin(), alarms.end(), [&](const TAlarmRow& a) { return a.Kind == alarms[0].Kind; });
    QString subject = QStringLiteral("TERVOX %1: ").arg(StepTitle(item.Step));
    if (alarms.size() == 1)
      subject += alarms[0].Name + QLatin1Char(' ') + KindText(alarms[0].Kind, cleared);
    else
      subject += QStringLiteral("%1 controllers").arg(alarms.size()) +
                 (oneKind ? QStringLiteral(" ") + KindText(alarms[0].Kind, cleared) : QString());
    QString body = QStringLiteral("Station: %1\n\n").arg(Station);
    for (const TAlarmRow& a : alarms)
      body += QStringLiteral("%1  %2  %3%4\n")
                  .arg(AlarmDateText(a.RaisedAt), a.Name, KindText(a.Kind, false),
                       a.Text.isEmpty() ? QString() : QStringLiteral("  (") + a.Text.trimmed() + QLatin1Char(')'));
    if (!cleared) body += QStringLiteral("\nAcknowledge the alarm in TERVOX to stop reminders.\n");

    TNotifyResult result;
    if (item.Channel == QLatin1String("email")) {
      result = Mail(FMail, item.Recipient, subject, body, Timeouts);
    } else {
      TNotifyAlarm alarm;
      alarm.Time = alarms[0].RaisedAt;
      alarm.Event = alarms[0].Kind;
      alarm.Text = subject;
      alarm.Station = Station;
      alarm.Controllers = names;
      alarm.Cleared = cleared;
      result = Webhook(item.Recipient, TervoxSecrets::Read(FDatabase.FileName(), WebhookTokenName(item.Recipient)),
                       WebhookAlarmPayload(alarm), Timeouts);
    }
    const bool givenUp = !result.Sent() && (result.Outcome == TNotifyOutcome::Failed || ANow - item.CreatedAt >= kGiveUpAfter);
    if (result.Outcome == TNotifyOutcome::Retry && !givenUp) {
      const int wait = std::min(kMostBackOff, std::max(1 << std::min(item.Tries, 6), result.RetryAfter));
      TSQLiteStatement update(kErrors, FDatabase,
                              QStringLiteral("UPDATE NotificationQueue SET Tries = Tries + 1, NextTry = ?1, LastOutcome = ?2 "
                                             "WHERE ID = ?3"));
      update.Bind(1, ANow + wait * kSecond);
      update.Bind(2, result.Text);
      update.Bind(3, item.ID);
      update.Run();
      continue;
    }
    remove();
    const QString outcome = givenUp ? QStringLiteral("Given up: ") + result.Text : result.Text;
    for (const TAlarmRow& a : alarms) {
      TSQLiteStatement insert(kErrors, FDatabase,
                              QStringLiteral("INSERT INTO AlarmNotification (AlarmID, Channel, Recipient, Step, SentAt, Outcome) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
      insert.Bind(1, a.ID);
      insert.Bind(2, item.Channel);
      insert.Bind(3, item.Recipient);
      insert.Bind(4, item.Step);
      insert.Bind(5, ANow);
      insert.Bind(6, outcome);
      insert.Run();
      if (givenUp) {
        TSQLiteStatement mark(kErrors, FDatabase, QStringLiteral("UPDATE AlarmHistory SET GivenUp = 1 WHERE ID = ?1"));
        mark.Bind(1, a.ID);
        mark.Run();
      }
    }
    if (givenUp) {
      try {
        AddUsageLog(QStringLiteral("Alarm message to %1 given up: %2").arg(HeaderSafe(item.Recipient), result.Text),
                    alarms[0].DeviceID, QString(), 0, 0);
      } catch (const EDqException& e) {
        qWarning("TERVOX: %s", qPrintable(e.Message()));
      }
    }
  }
}
