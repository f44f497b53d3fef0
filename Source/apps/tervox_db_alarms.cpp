#include "tervox_db_alarms.h"

#include "tervox_db_args.h"
#include "notify/Tervox_NotifyHistory.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"

#include <cstdio>

const char* const kAlarmsUsage =
    "  alarms [--from \"YYYY-MM-DD hh:mm:ss\"] [--to \"YYYY-MM-DD hh:mm:ss\"] [--csv FILE]\n"
    "                   the alarms raised in the period, those still on first,\n"
    "                   then the newest, with who acknowledged them and every\n"
    "                   message sent, to standard output or CSV\n";

int RunAlarmsCommand(const QStringList& AArgs) {
  std::map<QString, QString> values;
  QString error;
  if (!ParseOptions(AArgs, {QStringLiteral("--from"), QStringLiteral("--to"), QStringLiteral("--csv")}, values, error))
    return Refuse(error);
  values.emplace(QStringLiteral("--from"), QStringLiteral("1900-01-01"));
  values.emplace(QStringLiteral("--to"), QStringLiteral("9999-12-31"));
  double from = 0, to = 0;
  if (!ReadRange(values, false, from, to, error)) return Refuse(error);
  try {
    const auto entries = ReadAlarmHistory(*GetDatabase(), from, to);
    if (values.count(QStringLiteral("--csv"))) {
      const std::int64_t written = ExportAlarmHistoryCSV(entries, values.at(QStringLiteral("--csv")));
      std::printf("alarms: %lld alarm(s) written to %s\n", static_cast<long long>(written),
                  qPrintable(values.at(QStringLiteral("--csv"))));
    } else {
      for (const TAlarmHistoryEntry& entry : entries)
        std::printf("%s\n", qPrintable(AlarmHistoryCells(entry).join(QLatin1Char('\t'))));
    }
  } catch (const EDqException& e) {
    return Fail(e.Message());
  }
  std::fflush(stdout);
  return 0;
}
