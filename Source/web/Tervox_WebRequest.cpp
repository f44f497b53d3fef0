#include "Tervox_WebInternal.h"

#include "core/DqRoutine.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <map>

namespace TervoxWeb {

namespace {

void AppendNumber(QByteArray& AOut, double AValue, int ADecimals) {
  if (AValue == kNoReading || !std::isfinite(AValue))
    AOut += "null";
  else
    AOut += QByteArray::number(AValue, 'f', std::clamp(ADecimals, 0, 6));
}

void AppendString(QByteArray& AOut, const QString& AText) {
  AOut += '"';
  for (const char c : AText.toUtf8()) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      AOut += '\\';
      AOut += c;
    } else if (byte < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      AOut += "\\u00";
      AOut += kHex[byte >> 4];
      AOut += kHex[byte & 15];
    } else {
      AOut += c;
    }
  }
  AOut += '"';
}

// The pages and their pieces, by the path they are asked by.
const std::map<QString, QString>& Assets() {
  static const std::map<QString, QString> assets = {
      {QStringLiteral("/"), QStringLiteral(":/web/index.html")},
      {QStringLiteral("/index.html"), QStringLiteral(":/web/index.html")},
      {QStringLiteral("/app.js"), QStringLiteral(":/web/app.js")},
      {QStringLiteral("/app.css"), QStringLiteral(":/web/app.css")},
      {QStringLiteral("/login.js"), QStringLiteral(":/web/login.js")},
  };
  return assets;
}

} // namespace

QByteArray ReadingJson(const TReading& AReading) {
  QByteArray out;
  out.reserve(260);
  out += "{\"id\":" + QByteArray::number(AReading.ID) + ",\"name\":";
  AppendString(out, AReading.Name);
  out += ",\"time\":";
  if (AReading.Time > 0) {
    const QDateTime local = DateTimeToQDateTime(AReading.Time);
    out += '"' + local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1() + '"';
  } else {
    out += "null";
  }
  out += ",\"pv\":";
  AppendNumber(out, AReading.PV, AReading.Decimals);
  out += ",\"sv\":";
  AppendNumber(out, AReading.SV, AReading.Decimals);
  out += ",\"out1\":";
  AppendNumber(out, AReading.Out1, 1);
  out += ",\"out2\":";
  AppendNumber(out, AReading.Out2, 1);
  for (int k = 0; k < 3; ++k) {
    out += ",\"ev";
    out += char('1' + k);
    out += "\":";
    out += AReading.EV[k] ? "true" : "false";
  }
  out += ",\"decimals\":" + QByteArray::number(AReading.Decimals);
  out += ",\"lost\":";
  out += AReading.Lost ? "true" : "false";
  out += ",\"run\":";
  out += AReading.Run ? "true" : "false";
  out += ",\"prg\":";
  out += AReading.Prg ? "true" : "false";
  out += ",\"at\":";
  out += AReading.AT ? "true" : "false";
  out += '}';
  return out;
}

QByteArray ReadingsJson(const std::vector<TReading>& AReadings) {
  QByteArray out = "[";
  for (std::size_t i = 0; i < AReadings.size(); ++i) {
    if (i) out += ',';
    out += ReadingJson(AReadings[i]);
  }
  out += ']';
  return out;
}

bool IsApiPath(const QString& APath) { return APath.startsWith(QLatin1String("/api/")); }

TRoute RouteOf(const QByteArray& AMethod, const QString& APath, QString* AResource) {
  const bool get = AMethod == "GET" || AMethod == "HEAD";
  const bool post = AMethod == "POST";
  struct TFixed {
    const char* Path;
    TRoute Route;
    bool Post;
  };
  static const TFixed kFixed[] = {
      {"/login", TRoute::LoginPage, false},     {"/logout", TRoute::Logout, true},
      {"/api/live", TRoute::Live, false},       {"/api/controllers", TRoute::Controllers, false},
      {"/api/graph.png", TRoute::Graph, false}, {"/api/profiles", TRoute::Profiles, false},
      {"/api/log", TRoute::Log, false},
      {"/api/report.csv", TRoute::Report, false}, {"/api/report.xlsx", TRoute::Report, false},
      {"/api/report.pdf", TRoute::Report, false}, {"/api/station", TRoute::Station, false},
  };
  if (APath == QLatin1String("/login") && post) return TRoute::Login;
  for (const TFixed& fixed : kFixed) {
    if (APath != QLatin1String(fixed.Path)) continue;
    if (fixed.Post ? !post : !get) return TRoute::BadMethod;
    return fixed.Route;
  }
  const auto asset = Assets().find(APath);
  if (asset == Assets().end()) return TRoute::NotFound;
  if (!get) return TRoute::BadMethod;
  if (AResource) *AResource = asset->second;
  return TRoute::Asset;
}

QByteArray MimeTypeOf(const QString& AResource) {
  if (AResource.endsWith(QLatin1String(".html"))) return "text/html; charset=utf-8";
  if (AResource.endsWith(QLatin1String(".js"))) return "text/javascript; charset=utf-8";
  if (AResource.endsWith(QLatin1String(".css"))) return "text/css; charset=utf-8";
  if (AResource.endsWith(QLatin1String(".png"))) return "image/png";
  return "application/octet-stream";
}

QString QueryValue(const QUrlQuery& AQuery, const QString& AName) {
  QByteArray value = AQuery.queryItemValue(AName, QUrl::FullyEncoded).toLatin1();
  value.replace('+', "%20");
  return QUrl::fromPercentEncoding(value);
}

QByteArray SessionToken(const QByteArray& ACookieHeader) {
  const QByteArray name = QByteArray(kCookieName) + '=';
  QByteArray found;
  for (QByteArray part : ACookieHeader.split(';')) {
    part = part.trimmed();
    if (!part.startsWith(name)) continue;
    const QByteArray value = part.mid(name.size());
    if (value.size() != kTokenBytes * 2) continue;
    bool hex = true;
    for (const char c : value) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (hex) found = value;
  }
  return found;
}

bool ParseLoginForm(const QByteArray& ABody, QString& AUsername, QString& APassword) {
  int users = 0, passwords = 0;
  for (const QByteArray& pair : ABody.split('&')) {
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0) continue;
    QByteArray value = pair.mid(equals + 1);
    value.replace('+', ' ');
    const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    const QByteArray key = pair.left(equals);
    if (key == "username") {
      AUsername = text;
      ++users;
    } else if (key == "password") {
      APassword = text;
      ++passwords;
    }
  }
  return users == 1 && passwords == 1;
}

bool ParseIsoTime(const QString& AText, double& AValue) {
  QString text = AText.trimmed();
  if (text.size() < 10 || text.size() > 40) return false;
  if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid() || time.date().year() < 1900 || time.date().year() > 9999) return false;
  AValue = DateTimeFromQDateTime(time.toLocalTime());
  return true;
}

bool SameOrigin(const QByteArray& AOrigin, const QByteArray& AHost) {
  return !AHost.isEmpty() && (AOrigin == "http://" + AHost || AOrigin == "https://" + AHost);
}

QByteArray NewToken() {
  QByteArray bytes(kTokenBytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), kTokenBytes / 4);
  return bytes.toHex();
}

} // namespace TervoxWeb
