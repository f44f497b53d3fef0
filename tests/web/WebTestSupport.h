// A client of the web view for the tests: real HTTP requests through
// QNetworkAccessManager, waited for on the test's thread while the server
// answers on its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>

struct TWebAnswer {
  int Status = 0;
  QByteArray Body;
  QList<QPair<QByteArray, QByteArray>> Headers;
  int Error = 0; // QNetworkReply::NetworkError
  QByteArray Header(const QByteArray& AName) const;
};

class TWebClient {
public:
  explicit TWebClient(const QString& ABase);
  TWebAnswer Get(const QString& APath, const QByteArray& AAccept = "application/json");
  TWebAnswer Post(const QString& APath, const QByteArray& ABody, const QByteArray& AAccept = "application/json");
  // Logs in with a form as a script does; true when a session came back.
  bool Login(const QString& AUser, const QString& APassword);
  QByteArray Cookie() const { return FCookie; }
  void SetCookie(const QByteArray& ACookie) { FCookie = ACookie; }
  QString Base() const { return FBase; }

private:
  TWebAnswer Send(const QByteArray& AVerb, const QString& APath, const QByteArray& ABody, const QByteArray& AAccept);
  QString FBase;
  QByteArray FCookie; // "tervox_session=..."
  QNetworkAccessManager FManager;
};

// The lines of a CSV without its last one (the stamp: who exported it and when).
QList<QByteArray> CsvRowsWithoutStamp(const QByteArray& ACsv);
