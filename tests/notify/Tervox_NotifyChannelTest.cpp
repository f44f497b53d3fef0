// E-mail and webhooks against real servers started by the tests: what is
// delivered, and how each fault reads (refused, down, silent, hung up, TLS
// mismatch, 500, 429, redirect to another host).
#include "NotifyTestSupport.h"
#include "TestSupport.h"
#include "core/DqRoutine.h"
#include "notify/Tervox_Notify.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using notify_test::Server;

namespace {

// Short time-outs: the silent servers are given up quickly.
TNotifyTimeouts Quick() {
  TNotifyTimeouts timeouts;
  timeouts.ConnectMs = 3000;
  timeouts.TotalMs = 3000;
  timeouts.LowSpeedTime = 3;
  return timeouts;
}

TTervoxMailSettings MailTo(int APort, TMailSecurity ASecurity = TMailSecurity::None) {
  TTervoxMailSettings settings;
  settings.Host = QStringLiteral("127.0.0.1");
  settings.Port = APort;
  settings.Security = ASecurity;
  settings.From = QStringLiteral("station@plant.example");
  return settings;
}

// ---------------------------------------------------------------- fields

TEST(NotifyFieldsTest, AddressesAndUrlsAreCheckedAtTheField) {
  const struct {
    const char* Text;
    bool Address, Url;
  } cases[] = {
      {"oncall@plant.example", true, false},
      {"first.last+kiln@mail.plant-1.example", true, false},
      {"https://chat.example/hooks/abc?x=1", false, true},
      {"http://10.0.0.5:8080/alarm", false, true},
      {"", false, false},
      {"no-at-sign", false, false},
      {"two@@plant.example", false, false},
      {"a@b.example\r\nBcc: evil@x.example", false, false},
      {"Name <a@b.example>", false, false},
      {"a@b.example, c@d.example", false, false},
      {".a@b.example", false, false},
      {"a..b@b.example", false, false},
      {"a@-b.example", false, false},
      {"ftp://files.example/x", false, false},
      {"https://", false, false},
      {"https://user:pw@chat.example/x", false, false},
      {"https://chat.example/x\r\nX-Injected: 1", false, false},
      {"https://chat.example/a b", false, false},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.Text);
    EXPECT_EQ(MailAddressProblem(text).isEmpty(), c.Address) << c.Text;
    EXPECT_EQ(WebhookUrlProblem(text).isEmpty(), c.Url) << c.Text;
  }
  EXPECT_FALSE(MailAddressProblem(QStringLiteral("x")).isEmpty());
  EXPECT_EQ(HeaderSafe(QStringLiteral("Kiln\r\nBcc: x\u2028y")), QStringLiteral("Kiln  Bcc: x y"));
}

TEST(NotifyFieldsTest, WebhookPayloadCarriesTheAlarmFieldsEscaped) {
  TNotifyAlarm alarm;
  alarm.Time = EncodeDateTime(2026, 12, 1, 8, 30, 15, 250);
  alarm.Event = QStringLiteral("EV1");
  alarm.Text = QStringLiteral("EV1 on \"high\"");
  alarm.Station = QStringLiteral("Line 3");
  alarm.Controllers = {QStringLiteral("Kiln\r\nX: 1"), QStringLiteral("Dryer")};
  const QJsonObject json = QJsonDocument::fromJson(WebhookAlarmPayload(alarm)).object();
  EXPECT_EQ(json.value("time").toString().left(23), QStringLiteral("2026-12-01T08:30:15.250"));
  EXPECT_EQ(json.value("event").toString(), QStringLiteral("EV1"));
  EXPECT_EQ(json.value("text").toString(), alarm.Text);
  EXPECT_EQ(json.value("station").toString(), QStringLiteral("Line 3"));
  EXPECT_EQ(json.value("controller").toString(), QStringLiteral("Kiln\r\nX: 1, Dryer"));
  EXPECT_EQ(json.value("controllers").toArray().size(), 2);
  EXPECT_FALSE(json.value("replayed").toBool(true));
  EXPECT_FALSE(json.value("cleared").toBool(true));
}

// ---------------------------------------------------------------- e-mail

TEST(NotifyMailTest, DeliveredInPlainStartTlsAndTlsWithLogin) {
  tervox_test::TempDir dir;
  ASSERT_TRUE(notify_test::MakeCertificate(dir.Root(), QStringLiteral("127.0.0.1")));
  const QStringList tls{QStringLiteral("--cert"), dir.Path("cert.pem"), QStringLiteral("--key"), dir.Path("key.pem")};
  const QStringList login{QStringLiteral("--login"), QStringLiteral("station:s3cret")};
  const struct {
    const char* Name;
    TMailSecurity Security;
  } cases[] = {{"none", TMailSecurity::None}, {"starttls", TMailSecurity::StartTLS}, {"tls", TMailSecurity::TLS}};
  for (const auto& c : cases) {
    Server server(QStringLiteral("smtp"), dir.Path(QString::fromLatin1(c.Name)),
                  tls + login + QStringList{QStringLiteral("--security"), QString::fromLatin1(c.Name)});
    ASSERT_TRUE(server.Ready()) << c.Name;
    TTervoxMailSettings settings = MailTo(server.Port(), c.Security);
    settings.User = QStringLiteral("station");
    settings.Password = QStringLiteral("s3cret");
    settings.CAFile = dir.Path("cert.pem");
    // A subject trying to add a header line stays one line.
    const TNotifyResult result = SendMail(settings, QStringLiteral("oncall@plant.example"),
                                          QStringLiteral("Alarm: Kiln\r\nBcc: evil@x.example"),
                                          QStringLiteral("EV1 on\n.\nKiln at 08:30"), Quick());
    EXPECT_TRUE(result.Sent()) << c.Name << ": " << result.Text.toStdString();
    EXPECT_EQ(result.Text, QStringLiteral("Sent to oncall@plant.example"));
    const auto mails = server.Received();
    ASSERT_EQ(mails.size(), 1u) << c.Name;
    const QJsonObject mail = mails[0];
    EXPECT_EQ(mail.value("to").toArray().size(), 1);
    EXPECT_EQ(mail.value("to").toArray()[0].toString(), QStringLiteral("oncall@plant.example"));
    EXPECT_EQ(mail.value("tls").toBool(), c.Security != TMailSecurity::None) << c.Name;
    const QString content = mail.value("content").toString();
    EXPECT_TRUE(content.contains(QStringLiteral("Subject: Alarm: Kiln  Bcc: evil@x.example\r\n"))) << content.toStdString();
    EXPECT_FALSE(content.contains(QStringLiteral("\nBcc:")));
    // The lone dot line is not the end of the message.
    EXPECT_TRUE(content.contains(QStringLiteral("EV1 on\r\n.\r\nKiln at 08:30"))) << content.toStdString();
  }
}

TEST(NotifyMailTest, FaultsAreSaidPlainlyAndRetriedUnlessRefusedForGood) {
  tervox_test::TempDir dir;
  ASSERT_TRUE(notify_test::MakeCertificate(dir.Root(), QStringLiteral("mail.other.example")));
  Server withLogin(QStringLiteral("smtp"), dir.Path("login"), {QStringLiteral("--login"), QStringLiteral("station:s3cret")});
  Server tlsOther(QStringLiteral("smtp"), dir.Path("tls"),
                  {QStringLiteral("--security"), QStringLiteral("tls"), QStringLiteral("--cert"), dir.Path("cert.pem"),
                   QStringLiteral("--key"), dir.Path("key.pem")});
  Server plain(QStringLiteral("smtp"), dir.Path("plain"));
  Server silent(QStringLiteral("silent"), dir.Path("silent"));
  Server hangup(QStringLiteral("hangup"), dir.Path("hangup"));
  for (const Server* s : {&withLogin, &tlsOther, &plain, &silent, &hangup}) ASSERT_TRUE(s->Ready());
  const int down = notify_test::FreePort();

  struct Case {
    const char* Name;
    TTervoxMailSettings Settings;
    const char* Recipient;
    TNotifyOutcome Outcome;
    const char* Starts;
  };
  TTervoxMailSettings wrongPassword = MailTo(withLogin.Port());
  wrongPassword.User = QStringLiteral("station");
  wrongPassword.Password = QStringLiteral("wrong");
  TTervoxMailSettings mismatch = MailTo(tlsOther.Port(), TMailSecurity::TLS);
  mismatch.CAFile = dir.Path("cert.pem");
  TTervoxMailSettings plainAsTls = MailTo(plain.Port(), TMailSecurity::StartTLS);
  const Case cases[] = {
      {"wrong password", wrongPassword, "a@plant.example", TNotifyOutcome::Retry, "Refused: authentication failed"},
      {"certificate of another host", mismatch, "a@plant.example", TNotifyOutcome::Retry, "TLS error: "},
      {"no STARTTLS offered", plainAsTls, "a@plant.example", TNotifyOutcome::Retry, "TLS error: "},
      {"server down", MailTo(down), "a@plant.example", TNotifyOutcome::Retry, "Host unreachable: "},
      {"never answers", MailTo(silent.Port()), "a@plant.example", TNotifyOutcome::Retry, "Timed out: "},
      {"hangs up", MailTo(hangup.Port()), "a@plant.example", TNotifyOutcome::Retry, "Connection lost: "},
      {"recipient refused", MailTo(plain.Port()), "nobody@plant.example", TNotifyOutcome::Failed, "Refused: "},
      {"malformed recipient", MailTo(plain.Port()), "a@b\r\nRCPT TO:<x@y>", TNotifyOutcome::Failed, "\""},
  };
  for (const Case& c : cases) {
    const TNotifyResult result = SendMail(c.Settings, QString::fromLatin1(c.Recipient), QStringLiteral("Alarm"),
                                          QStringLiteral("EV1 on"), Quick());
    EXPECT_EQ(result.Outcome, c.Outcome) << c.Name << ": " << result.Text.toStdString();
    EXPECT_TRUE(result.Text.startsWith(QString::fromLatin1(c.Starts))) << c.Name << ": " << result.Text.toStdString();
  }
  EXPECT_TRUE(withLogin.Received().empty());
  EXPECT_TRUE(plain.Received().empty());
}

// ---------------------------------------------------------------- webhooks

TEST(NotifyWebhookTest, DeliveredWithTokenAndJson) {
  tervox_test::TempDir dir;
  Server receiver(QStringLiteral("http"), dir.Path("http"));
  ASSERT_TRUE(receiver.Ready());
  const QByteArray json = "{\"event\":\"EV1\"}";
  const QString url = QStringLiteral("http://127.0.0.1:%1/ok").arg(receiver.Port());
  const TNotifyResult result = CallWebhook(url, QStringLiteral("t0k3n"), json, Quick());
  EXPECT_TRUE(result.Sent()) << result.Text.toStdString();
  EXPECT_EQ(result.Text, QStringLiteral("Sent to 127.0.0.1"));
  const auto calls = receiver.Received();
  ASSERT_EQ(calls.size(), 1u);
  const QJsonObject headers = calls[0].value("headers").toObject();
  EXPECT_EQ(headers.value("authorization").toString(), QStringLiteral("Bearer t0k3n"));
  EXPECT_EQ(headers.value("content-type").toString(), QStringLiteral("application/json"));
  EXPECT_EQ(calls[0].value("body").toString().toUtf8(), json);

  // No token, no header; a token with a line break is never sent.
  EXPECT_TRUE(CallWebhook(url, QString(), json, Quick()).Sent());
  EXPECT_FALSE(receiver.Received().at(1).value("headers").toObject().contains("authorization"));
  const TNotifyResult injected = CallWebhook(url, QStringLiteral("t\r\nX-Injected: 1"), json, Quick());
  EXPECT_EQ(injected.Outcome, TNotifyOutcome::Failed);
  EXPECT_EQ(receiver.Received().size(), 2u);
}

TEST(NotifyWebhookTest, FaultsAreSaidPlainlyAndRedirectsNeverFollowed) {
  tervox_test::TempDir dir;
  Server receiver(QStringLiteral("http"), dir.Path("http"));
  ASSERT_TRUE(receiver.Ready());
  const int down = notify_test::FreePort();
  const struct {
    const char* Path;
    int Port;
    TNotifyOutcome Outcome;
    const char* Starts;
    int RetryAfter;
  } cases[] = {
      {"/fail", receiver.Port(), TNotifyOutcome::Retry, "Server error: HTTP 500", 0},
      {"/busy", receiver.Port(), TNotifyOutcome::Retry, "Busy: ", 7},
      {"/moved", receiver.Port(), TNotifyOutcome::Failed, "Refused: 127.0.0.1 redirects to http://localhost:", 0},
      {"/gone", receiver.Port(), TNotifyOutcome::Failed, "Refused: HTTP 404", 0},
      {"/hang", receiver.Port(), TNotifyOutcome::Retry, "Timed out: ", 0},
      {"/ok", down, TNotifyOutcome::Retry, "Host unreachable: ", 0},
  };
  for (const auto& c : cases) {
    const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(c.Port).arg(QString::fromLatin1(c.Path));
    const TNotifyResult result = CallWebhook(url, QString(), "{}", Quick());
    EXPECT_EQ(result.Outcome, c.Outcome) << c.Path << ": " << result.Text.toStdString();
    EXPECT_TRUE(result.Text.startsWith(QString::fromLatin1(c.Starts))) << c.Path << ": " << result.Text.toStdString();
    EXPECT_EQ(result.RetryAfter, c.RetryAfter) << c.Path;
  }
  // Each path called once: the redirect's target never was.
  QStringList paths;
  for (const QJsonObject& call : receiver.Received()) paths << call.value("path").toString();
  EXPECT_EQ(paths, (QStringList{"/fail", "/busy", "/moved", "/gone", "/hang"}));
}

} // namespace
