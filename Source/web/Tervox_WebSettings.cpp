#include "Tervox_WebServer.h"

#include "store/Tervox_Config.h"

#include <QHostAddress>

TTervoxWebSettings TTervoxWebSettings::Load() {
  TTervoxWebSettings settings;
  TTervoxConfig* config = Config();
  settings.Enabled = config->GetValueBoolDef(QStringLiteral("WebEnabled"), false);
  const QString address = config->GetValues(QStringLiteral("WebAddress")).trimmed();
  if (!address.isEmpty()) settings.Address = address;
  settings.Port = config->GetValueIntDef(QStringLiteral("WebPort"), settings.Port);
  settings.CertFile = config->GetValues(QStringLiteral("WebTLSCertFile")).trimmed();
  settings.KeyFile = config->GetValues(QStringLiteral("WebTLSKeyFile")).trimmed();
  settings.SessionMinutes = config->GetValueIntDef(QStringLiteral("WebSessionMinutes"), settings.SessionMinutes);
  return settings;
}

void TTervoxWebSettings::Save() const {
  TTervoxConfig* config = Config();
  config->SetValueBool(QStringLiteral("WebEnabled"), Enabled);
  config->SetValues(QStringLiteral("WebAddress"), Address);
  config->SetValueInt(QStringLiteral("WebPort"), Port);
  config->SetValues(QStringLiteral("WebTLSCertFile"), CertFile);
  config->SetValues(QStringLiteral("WebTLSKeyFile"), KeyFile);
  config->SetValueInt(QStringLiteral("WebSessionMinutes"), SessionMinutes);
}

bool IsLoopbackAddress(const QString& AAddress) {
  const QString text = AAddress.trimmed();
  if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(text);
  return !address.isNull() && address.isLoopback();
}

QString WebServeRefusal(const TTervoxWebSettings& ASettings, bool ASeededPassword) {
  const QHostAddress address(ASettings.Address.trimmed());
  if (!IsLoopbackAddress(ASettings.Address) && address.isNull())
    return QStringLiteral("The web view address \"%1\" is not an IP address.").arg(ASettings.Address);
  if (ASettings.Port < 0 || ASettings.Port > 65535)
    return QStringLiteral("The web view port %1 is not between 1 and 65535.").arg(ASettings.Port);
  if (ASettings.SessionMinutes < 1 || ASettings.SessionMinutes > 24 * 60)
    return QStringLiteral("The web view's session length must be 1 to 1440 minutes.");
  if (ASettings.Tls() && (ASettings.CertFile.isEmpty() || ASettings.KeyFile.isEmpty()))
    return QStringLiteral("The web view needs both a TLS certificate file and its key file.");
  if (IsLoopbackAddress(ASettings.Address)) return QString();
  if (!ASettings.Tls())
    return QStringLiteral("The web view serves plain HTTP on a loopback address only: %1 needs a TLS certificate "
                          "and key (or serve on 127.0.0.1 behind a reverse proxy).")
        .arg(ASettings.Address);
  if (ASeededPassword)
    return QStringLiteral("The web view does not serve on %1 while a user still has the password the database "
                          "was created with: change it under Tools > Users first.")
        .arg(ASettings.Address);
  return QString();
}
