// The alarm history as the Log page, its export and tervox-db show it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TSQLiteDatabase;

struct TAlarmHistoryEntry {
  std::int64_t ID = 0;
  QString Controller;
  QString Kind; // "EV1", "EV2", "EV3", "lost"
  double RaisedAt = 0;
  double ClearedAt = 0;      // 0: still on
  double AcknowledgedAt = 0; // 0: not acknowledged
  QString AcknowledgedBy;
  bool GivenUp = false; // a message to someone could not be delivered
  // "<time> <channel> <recipient> <step>: <outcome>", oldest first.
  QStringList Notifications;
};

// The alarms raised in [AFrom, ATo): those still on first, then the
// newest first.
std::vector<TAlarmHistoryEntry> ReadAlarmHistory(TSQLiteDatabase& ADatabase, double AFrom, double ATo);
// The columns and one row's cells, as shown and exported.
QStringList AlarmHistoryColumns();
QStringList AlarmHistoryCells(const TAlarmHistoryEntry& AEntry);
// RFC 4180 CSV in UTF-8; returns the rows written. Raises when the file
// cannot be written.
std::int64_t ExportAlarmHistoryCSV(const std::vector<TAlarmHistoryEntry>& AEntries, const QString& AFileName);
