// Alarms by e-mail (SMTP) and webhook (an HTTP POST of JSON), through
// libcurl. Every send blocks its caller up to its time-outs: it runs on the
// delivery thread or a test button's thread, never on the user-interface
// thread or a line worker.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

class TSQLiteDatabase;

enum class TMailSecurity { None, StartTLS, TLS };

// The mail server of Options -> Notifications, stored in Config (the
// password in the secrets file).
struct TTervoxMailSettings {
  QString Host; // empty: e-mail is off
  int Port = 25;
  TMailSecurity Security = TMailSecurity::None;
  QString User; // empty: no login
  QString Password;
  QString From;
  QString CAFile; // empty: the system's certificate authorities

  // From ADatabase's Config (the program's connection when null), the
  // password from the secrets file beside it.
  static TTervoxMailSettings Load(TSQLiteDatabase* ADatabase = nullptr);
  void Save() const;
  bool Enabled() const { return !Host.trimmed().isEmpty(); }
  // Empty when the settings can be used, else what is wrong with them.
  QString Problem() const;
  static int DefaultPort(TMailSecurity ASecurity);
};
QString MailSecurityName(TMailSecurity ASecurity); // "none", "starttls", "tls"
TMailSecurity MailSecurityFromName(const QString& AName);

// A webhook's bearer token, kept in the secrets file under a name of its
// URL's own.
QString WebhookTokenName(const QString& AUrl);
QString WebhookToken(const QString& AUrl);
void SetWebhookToken(const QString& AUrl, const QString& AToken);

// How long a send may take; a server that stops answering mid-way is given
// up after LowSpeedTime seconds below one byte a second.
struct TNotifyTimeouts {
  long ConnectMs = 10000;
  long TotalMs = 60000;
  long LowSpeedTime = 20;
  // Set: the send in progress ends at once (the program is stopping).
  const std::atomic<bool>* Cancel = nullptr;
};

enum class TNotifyOutcome {
  Sent,
  Retry, // the server may take it later: down, busy, timed out
  Failed // it never will as it stands (refused, redirected, malformed)
};

struct TNotifyResult {
  TNotifyOutcome Outcome = TNotifyOutcome::Failed;
  // "Sent to …", "Refused: authentication failed", "TLS error: …",
  // "Host unreachable: …", …
  QString Text;
  int RetryAfter = 0; // seconds the server asked to wait (429); 0: none
  bool Sent() const { return Outcome == TNotifyOutcome::Sent; }
};

// One message.
struct TNotifyMessage {
  QString Subject;
  QString Body;
  QByteArray Json; // the webhook's body
};

TNotifyResult SendMail(const TTervoxMailSettings& ASettings, const QString& ARecipient, const QString& ASubject,
                       const QString& ABody, const TNotifyTimeouts& ATimeouts = {});
// POSTs AJson to AUrl with "Authorization: Bearer AToken" when a token is
// given. Redirects are never followed.
TNotifyResult CallWebhook(const QString& AUrl, const QString& AToken, const QByteArray& AJson,
                          const TNotifyTimeouts& ATimeouts = {});

// ----- what the fields accept

// Empty when AAddress is one plain address (name@example.com), else the
// message shown at the field.
QString MailAddressProblem(const QString& AAddress);
// Empty when AUrl is an absolute http or https URL with a host.
QString WebhookUrlProblem(const QString& AUrl);
// AText on one line: line breaks and other control characters become
// spaces, so that names never add header lines.
QString HeaderSafe(const QString& AText);

// ----- the alarm as it is sent

struct TNotifyAlarm {
  double Time = 0; // day count
  QString Event;   // "EV1", "EV2", "EV3", "lost", "back", "test"
  QString Text;
  QString Station;
  QStringList Controllers;
  bool Cleared = false;
};
// {"time":...,"event":...,"text":...,"replayed":false,"station":...,
//  "controller":"A, B","controllers":["A","B"],"cleared":...}
QByteArray WebhookAlarmPayload(const TNotifyAlarm& AAlarm);
// "2026-12-01T08:00:00.250+07:00".
QByteArray NotifyTimeText(double ADateTime);
