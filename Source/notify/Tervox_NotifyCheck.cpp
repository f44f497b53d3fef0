#include "Tervox_Notify.h"

#include <QRegularExpression>
#include <QUrl>

QString HeaderSafe(const QString& AText) {
  QString out = AText;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029 || u == 0x85) c = QLatin1Char(' ');
  }
  return out;
}

QString MailAddressProblem(const QString& AAddress) {
  // One plain address: no display name, comments, lists or routes, which
  // a recipient line could be made to carry further.
  static const QRegularExpression address(QStringLiteral(
      "^[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
  const QString text = AAddress.trimmed();
  if (text.isEmpty()) return QStringLiteral("Enter an e-mail address.");
  if (text.size() > 254 || !address.match(text).hasMatch() || text.startsWith(QLatin1Char('.')) ||
      text.contains(QStringLiteral("..")) || text.section(QLatin1Char('@'), 0, 0).endsWith(QLatin1Char('.')))
    return QStringLiteral("\"%1\" is not an e-mail address (name@example.com).").arg(HeaderSafe(text));
  return QString();
}

QString WebhookUrlProblem(const QString& AUrl) {
  const QString text = AUrl.trimmed();
  if (text.isEmpty()) return QStringLiteral("Enter the webhook's URL.");
  for (const QChar c : text)
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
      return QStringLiteral("A webhook URL holds no spaces or line breaks.");
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return QStringLiteral("\"%1\" is not a webhook URL (https://host/path).").arg(text);
  if (!url.userInfo().isEmpty()) return QStringLiteral("Put no user name or password in the URL: use the token.");
  return QString();
}
