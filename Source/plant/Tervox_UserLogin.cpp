// Logins as the station's doors check them (the recorder's socket, the web
// view): one reading of the Users row, one wait after failures.
#include "Tervox_User.h"

#include "store/DqSQLite.h"

#include <algorithm>

const QString SeededPassword = QStringLiteral("9372");

QString CheckUserLogin(TSQLiteDatabase& ADatabase, const QString& AUsername, const QString& APassword,
                       TTervoxUser& AUser) {
  TSQLiteTable table(&ADatabase);
  table.SetSQL(QStringLiteral("SELECT * FROM Users WHERE Username = :Username"));
  table.SetParamValues(":Username", AUsername);
  table.Open();
  if (table.Eof() || AUsername.isEmpty()) return QStringLiteral("unknown user");
  AUser.LoadFromDB(&table);
  if (!CheckPassword(AUser.Password, APassword)) return QStringLiteral("wrong password");
  if (AUser.Disabled) return QStringLiteral("disabled user");
  return QString();
}

std::chrono::milliseconds LoginFailureDelay(int AFailures) {
  if (AFailures <= 0) return std::chrono::milliseconds{0};
  return std::min<std::chrono::milliseconds>(kFirstLoginFailureDelay * (1LL << std::min(AFailures - 1, 16)),
                                             kLastLoginFailureDelay);
}

bool AnyUserHasSeededPassword(TSQLiteDatabase& ADatabase) {
  TSQLiteTable table(&ADatabase);
  table.SetSQL(QStringLiteral("SELECT Password FROM Users"));
  table.Open();
  for (; !table.Eof(); table.Next())
    if (CheckPassword(table.GetFields(0)->AsString(), SeededPassword)) return true;
  return false;
}
