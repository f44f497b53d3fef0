// The mail server's settings in Config, its password and the webhooks'
// tokens in the secrets file only.
#include "TestSupport.h"
#include "notify/Tervox_Notify.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"
#include "store/Tervox_Config.h"
#include "store/Tervox_Secrets.h"

#include <gtest/gtest.h>

namespace {

class NotifySettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    FreeDatabase();
    SetDatabaseFileName(FDir.Path(QStringLiteral("Tervox.db")));
    GetDatabase();
  }
  void TearDown() override {
    FreeDatabase();
    SetDatabaseFileName(QString());
  }
  tervox_test::TempDir FDir;
};

TEST_F(NotifySettingsTest, SavedSettingsComeBackAndSecretsStayOutOfTheDatabase) {
  TTervoxMailSettings settings;
  settings.Host = QStringLiteral("mail.plant.example");
  settings.Security = TMailSecurity::StartTLS;
  settings.Port = 2587;
  settings.User = QStringLiteral("station");
  settings.Password = QStringLiteral("pa55 \"w\"");
  settings.From = QStringLiteral("station@plant.example");
  settings.Save();
  SetWebhookToken(QStringLiteral("https://chat.example/hook/secret-path"), QStringLiteral("t0k3n"));

  const TTervoxMailSettings loaded = TTervoxMailSettings::Load();
  EXPECT_EQ(loaded.Host, settings.Host);
  EXPECT_EQ(loaded.Security, TMailSecurity::StartTLS);
  EXPECT_EQ(loaded.Port, 2587);
  EXPECT_EQ(loaded.User, settings.User);
  EXPECT_EQ(loaded.Password, settings.Password);
  EXPECT_EQ(loaded.From, settings.From);
  EXPECT_TRUE(loaded.Problem().isEmpty()) << loaded.Problem().toStdString();
  EXPECT_EQ(Config()->GetValues(QStringLiteral("SMTPSecurity")), QStringLiteral("starttls"));
  EXPECT_EQ(WebhookToken(QStringLiteral("https://chat.example/hook/secret-path")), QStringLiteral("t0k3n"));
  EXPECT_TRUE(TervoxSecrets::ConfigNames().contains(QStringLiteral("SMTPPassword")));

  // Neither the password, the token nor the hook's path is in the file.
  FreeDatabase();
  const QByteArray file = tervox_test::ReadFileBytes(FDir.Path(QStringLiteral("Tervox.db")));
  const QByteArray wal = tervox_test::ReadFileBytes(FDir.Path(QStringLiteral("Tervox.db-wal")));
  for (const QByteArray secret : {QByteArray("pa55"), QByteArray("t0k3n"), QByteArray("secret-path")}) {
    EXPECT_FALSE(file.contains(secret)) << secret.constData();
    EXPECT_FALSE(wal.contains(secret)) << secret.constData();
  }
  EXPECT_EQ(tervox_test::FileMode(TervoxSecrets::FileName(FDir.Path(QStringLiteral("Tervox.db")))), 0600);
}

TEST(NotifySettingsProblemTest, UnusableSettingsSayWhy) {
  const struct {
    const char* Host;
    int Port;
    const char* From;
    bool Usable;
  } cases[] = {
      {"mail.plant.example", 25, "a@plant.example", true},
      {"", 25, "a@plant.example", false},
      {"mail plant", 25, "a@plant.example", false},
      {"mail.plant.example", 0, "a@plant.example", false},
      {"mail.plant.example", 25, "", false},
      {"mail.plant.example", 25, "a@plant.example\r\nBcc: x@y.example", false},
  };
  for (const auto& c : cases) {
    TTervoxMailSettings settings;
    settings.Host = QString::fromLatin1(c.Host);
    settings.Port = c.Port;
    settings.From = QString::fromLatin1(c.From);
    EXPECT_EQ(settings.Problem().isEmpty(), c.Usable) << c.Host << " " << c.From;
  }
  EXPECT_EQ(TTervoxMailSettings::DefaultPort(MailSecurityFromName(QStringLiteral("TLS"))), 465);
  EXPECT_EQ(MailSecurityName(MailSecurityFromName(QStringLiteral("starttls"))), QStringLiteral("starttls"));
  EXPECT_EQ(MailSecurityFromName(QStringLiteral("bogus")), TMailSecurity::None);
}

} // namespace
