#include "WebTestSupport.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "web/Tervox_WebInternal.h"

QByteArray TWebAnswer::Header(const QByteArray& AName) const {
  for (const auto& [name, value] : Headers)
    if (name.compare(AName, Qt::CaseInsensitive) == 0) return value;
  return QByteArray();
}

TWebClient::TWebClient(const QString& ABase) : FBase(ABase) {
  FManager.setCookieJar(nullptr);
}

TWebAnswer TWebClient::Send(const QByteArray& AVerb, const QString& APath, const QByteArray& ABody,
                            const QByteArray& AAccept) {
  QNetworkRequest request(QUrl(FBase + APath));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("Accept", AAccept);
  if (!FCookie.isEmpty()) request.setRawHeader("Cookie", FCookie);
  if (AVerb == "POST") request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
  request.setSslConfiguration(ssl);
  QNetworkReply* reply = FManager.sendCustomRequest(request, AVerb, ABody);
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  TWebAnswer answer;
  answer.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.Body = reply->readAll();
  answer.Headers = reply->rawHeaderPairs();
  answer.Error = reply->error();
  const QByteArray setCookie = answer.Header("Set-Cookie");
  const QByteArray token = TervoxWeb::SessionToken(setCookie.split(';').value(0));
  if (!token.isEmpty()) FCookie = QByteArray(TervoxWeb::kCookieName) + '=' + token;
  reply->deleteLater();
  return answer;
}

TWebAnswer TWebClient::Get(const QString& APath, const QByteArray& AAccept) { return Send("GET", APath, QByteArray(), AAccept); }

TWebAnswer TWebClient::Post(const QString& APath, const QByteArray& ABody, const QByteArray& AAccept) {
  return Send("POST", APath, ABody, AAccept);
}

bool TWebClient::Login(const QString& AUser, const QString& APassword) {
  FCookie.clear();
  const QByteArray body = "username=" + QUrl::toPercentEncoding(AUser) + "&password=" + QUrl::toPercentEncoding(APassword);
  const TWebAnswer answer = Post(QStringLiteral("/login"), body);
  return answer.Status == 200 && !FCookie.isEmpty();
}

QList<QByteArray> CsvRowsWithoutStamp(const QByteArray& ACsv) {
  QList<QByteArray> lines = ACsv.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  if (!lines.isEmpty()) lines.removeLast();
  return lines;
}
