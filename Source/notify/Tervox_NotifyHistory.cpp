#include "Tervox_NotifyHistory.h"

#include "core/DqRoutine.h"
#include "store/DqSQLite.h"
#include "store/DqSQLiteStatement.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QSaveFile>

#include <map>

namespace {

const TSQLiteStatement::TErrors kErrors{QStringLiteral("The alarm history cannot be read"),
                                        QStringLiteral("The alarm history cannot be read"), true};

QString Text(const TSQLiteStatement& AStatement, int AIndex) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(AStatement.Stmt(), AIndex));
  return text ? QString::fromUtf8(text) : QString();
}

QString TimeText(double AValue) {
  return AValue > 0 ? DateTimeToQDateTime(AValue).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QString CsvField(const QString& AText) {
  if (!AText.contains(QLatin1Char(',')) && !AText.contains(QLatin1Char('"')) && !AText.contains(QLatin1Char('\n')) &&
      !AText.contains(QLatin1Char('\r')))
    return AText;
  QString quoted = AText;
  return QLatin1Char('"') + quoted.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

std::vector<TAlarmHistoryEntry> ReadAlarmHistory(TSQLiteDatabase& ADatabase, double AFrom, double ATo) {
  std::vector<TAlarmHistoryEntry> entries;
  std::map<std::int64_t, size_t> index;
  {
    TSQLiteStatement select(kErrors, ADatabase,
                            QStringLiteral("SELECT ID, DeviceName, Kind, RaisedAt, COALESCE(ClearedAt, 0), "
                                           "COALESCE(AcknowledgedAt, 0), COALESCE(AcknowledgedBy, ''), GivenUp "
                                           "FROM AlarmHistory WHERE RaisedAt >= ?1 AND RaisedAt < ?2 "
                                           "ORDER BY ClearedAt IS NOT NULL, RaisedAt DESC, ID DESC"));
    select.Bind(1, AFrom);
    select.Bind(2, ATo);
    while (select.Step()) {
      TAlarmHistoryEntry entry;
      entry.ID = sqlite3_column_int64(select.Stmt(), 0);
      entry.Controller = Text(select, 1);
      entry.Kind = Text(select, 2);
      entry.RaisedAt = sqlite3_column_double(select.Stmt(), 3);
      entry.ClearedAt = sqlite3_column_double(select.Stmt(), 4);
      entry.AcknowledgedAt = sqlite3_column_double(select.Stmt(), 5);
      entry.AcknowledgedBy = Text(select, 6);
      entry.GivenUp = sqlite3_column_int(select.Stmt(), 7) != 0;
      index[entry.ID] = entries.size();
      entries.push_back(std::move(entry));
    }
  }
  if (entries.empty()) return entries;
  TSQLiteStatement notes(kErrors, ADatabase,
                         QStringLiteral("SELECT n.AlarmID, n.SentAt, n.Channel, n.Recipient, n.Step, n.Outcome FROM "
                                        "AlarmNotification n JOIN AlarmHistory a ON a.ID = n.AlarmID WHERE "
                                        "a.RaisedAt >= ?1 AND a.RaisedAt < ?2 ORDER BY n.SentAt, n.ID"));
  notes.Bind(1, AFrom);
  notes.Bind(2, ATo);
  while (notes.Step()) {
    const auto it = index.find(sqlite3_column_int64(notes.Stmt(), 0));
    if (it == index.end()) continue;
    entries[it->second].Notifications << QStringLiteral("%1 %2 %3 %4: %5")
                                             .arg(TimeText(sqlite3_column_double(notes.Stmt(), 1)), Text(notes, 2),
                                                  Text(notes, 3), Text(notes, 4), Text(notes, 5));
  }
  return entries;
}

QStringList AlarmHistoryColumns() {
  return {QStringLiteral("Controller"), QStringLiteral("Alarm"),        QStringLiteral("Raised"),
          QStringLiteral("Cleared"),    QStringLiteral("Acknowledged"), QStringLiteral("By"),
          QStringLiteral("Messages")};
}

QStringList AlarmHistoryCells(const TAlarmHistoryEntry& AEntry) {
  QString messages = AEntry.Notifications.join(QStringLiteral("; "));
  if (AEntry.GivenUp) messages = QStringLiteral("(not all delivered) ") + messages;
  return {AEntry.Controller,
          AEntry.Kind == QLatin1String("lost") ? QStringLiteral("connection lost") : AEntry.Kind,
          TimeText(AEntry.RaisedAt),
          AEntry.ClearedAt > 0 ? TimeText(AEntry.ClearedAt) : QStringLiteral("still on"),
          TimeText(AEntry.AcknowledgedAt),
          AEntry.AcknowledgedBy,
          messages};
}

std::int64_t ExportAlarmHistoryCSV(const std::vector<TAlarmHistoryEntry>& AEntries, const QString& AFileName) {
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly))
    throw EDqException(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, file.errorString()));
  auto line = [&](const QStringList& ACells) {
    QStringList fields;
    for (const QString& cell : ACells) fields << CsvField(cell);
    file.write(fields.join(QLatin1Char(',')).toUtf8() + "\r\n");
  };
  line(AlarmHistoryColumns());
  for (const TAlarmHistoryEntry& entry : AEntries) line(AlarmHistoryCells(entry));
  if (!file.commit()) throw EDqException(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, file.errorString()));
  return static_cast<std::int64_t>(AEntries.size());
}
