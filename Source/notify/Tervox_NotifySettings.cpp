#include "Tervox_Notify.h"

#include "store/DqSQLite.h"
#include "store/Main_Database.h"
#include "store/Tervox_Config.h"
#include "store/Tervox_Secrets.h"

#include <QCryptographicHash>

namespace {

const QString kPasswordName = QStringLiteral("SMTPPassword");

} // namespace

QString MailSecurityName(TMailSecurity ASecurity) {
  switch (ASecurity) {
  case TMailSecurity::StartTLS:
    return QStringLiteral("starttls");
  case TMailSecurity::TLS:
    return QStringLiteral("tls");
  case TMailSecurity::None:
    break;
  }
  return QStringLiteral("none");
}

TMailSecurity MailSecurityFromName(const QString& AName) {
  const QString name = AName.trimmed().toLower();
  if (name == QLatin1String("starttls")) return TMailSecurity::StartTLS;
  if (name == QLatin1String("tls")) return TMailSecurity::TLS;
  return TMailSecurity::None;
}

int TTervoxMailSettings::DefaultPort(TMailSecurity ASecurity) {
  switch (ASecurity) {
  case TMailSecurity::StartTLS:
    return 587;
  case TMailSecurity::TLS:
    return 465;
  case TMailSecurity::None:
    break;
  }
  return 25;
}

TTervoxMailSettings TTervoxMailSettings::Load(TSQLiteDatabase* ADatabase) {
  TTervoxConfig own(ADatabase);
  TTervoxConfig* config = ADatabase ? &own : Config();
  TTervoxMailSettings settings;
  settings.Host = config->GetValues(QStringLiteral("SMTPHost")).trimmed();
  settings.Security = MailSecurityFromName(config->GetValues(QStringLiteral("SMTPSecurity")));
  settings.Port = config->GetValueIntDef(QStringLiteral("SMTPPort"), DefaultPort(settings.Security));
  settings.User = config->GetValues(QStringLiteral("SMTPUser"));
  settings.From = config->GetValues(QStringLiteral("SMTPFrom")).trimmed();
  settings.CAFile = config->GetValues(QStringLiteral("SMTPCAFile"));
  settings.Password = TervoxSecrets::Read((ADatabase ? ADatabase : GetDatabase())->FileName(), kPasswordName);
  return settings;
}

void TTervoxMailSettings::Save() const {
  // The password first: when its file cannot be written nothing is saved.
  TervoxSecrets::Write(GetDatabase()->FileName(), kPasswordName, Password);
  TervoxSecrets::DropFromConfig(*GetDatabase(), kPasswordName);
  TTervoxConfig* config = Config();
  config->SetValues(QStringLiteral("SMTPHost"), Host.trimmed());
  config->SetValueInt(QStringLiteral("SMTPPort"), Port);
  config->SetValues(QStringLiteral("SMTPSecurity"), MailSecurityName(Security));
  config->SetValues(QStringLiteral("SMTPUser"), User);
  config->SetValues(QStringLiteral("SMTPFrom"), From.trimmed());
  config->SetValues(QStringLiteral("SMTPCAFile"), CAFile);
}

QString TTervoxMailSettings::Problem() const {
  if (Host.trimmed().isEmpty()) return QStringLiteral("No mail server is set.");
  for (const QChar c : Host.trimmed())
    if (c.unicode() <= 0x20 || c == QLatin1Char('/') || c == QLatin1Char('@'))
      return QStringLiteral("\"%1\" is not a host name.").arg(HeaderSafe(Host.trimmed()));
  if (Port < 1 || Port > 65535) return QStringLiteral("The mail server's port must be 1-65535.");
  if (From.trimmed().isEmpty()) return QStringLiteral("Enter the sender's address (From).");
  if (const QString bad = MailAddressProblem(From); !bad.isEmpty()) return bad;
  if (User.contains(QLatin1Char('\n')) || User.contains(QLatin1Char('\r')) || Password.contains(QLatin1Char('\n')) ||
      Password.contains(QLatin1Char('\r')))
    return QStringLiteral("The user name and password hold no line breaks.");
  return QString();
}

QString WebhookTokenName(const QString& AUrl) {
  // Named by a digest: the URL itself (its path may be secret) stays out.
  return QStringLiteral("WebhookToken.") +
         QString::fromLatin1(QCryptographicHash::hash(AUrl.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString WebhookToken(const QString& AUrl) { return TervoxSecrets::Read(GetDatabase()->FileName(), WebhookTokenName(AUrl)); }

void SetWebhookToken(const QString& AUrl, const QString& AToken) {
  TervoxSecrets::Write(GetDatabase()->FileName(), WebhookTokenName(AUrl), AToken);
}
