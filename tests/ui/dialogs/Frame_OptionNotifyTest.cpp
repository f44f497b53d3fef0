// The Notifications options page: what it stores (the password as a
// secret only), what it refuses, and what its test buttons say against a
// real SMTP server and HTTP receiver, while the page stays responsive.
#include "TestSupport.h"
#include "notify/NotifyTestSupport.h"
#include "notify/Tervox_Notify.h"
#include "store/Main_Database.h"
#include "store/Tervox_Config.h"
#include "store/Tervox_Secrets.h"
#include "ui/dialogs/Frame_OptionNotify.h"
#include "ui/UiTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using tervox_test::TestDatabase;

namespace {

TEST(FrameOptionNotify, SaveStoresTheServerAndThePasswordAsASecretOnly) {
  TestDatabase database;
  {
    TFrameOptionNotify page;
    EXPECT_TRUE(page.EditHost()->text().isEmpty());
    EXPECT_EQ(page.EditPort()->value(), 25);
    page.EditHost()->setText(QStringLiteral("mail.plant.example"));
    page.ComboSecurity()->setCurrentIndex(1);
    EXPECT_EQ(page.EditPort()->value(), 587) << "the usual port follows the security";
    page.EditUser()->setText(QStringLiteral("tervox"));
    page.EditPassword()->setText(QStringLiteral("s3cret"));
    // Refused, nothing stored, until the sender's address is right.
    for (const char* from : {"", "tervox@", "tervox@plant.example\r\nBcc: x@y.z"}) {
      page.EditFrom()->setText(QString::fromLatin1(from));
      tervox_test::Click(page.ButtonSave());
      EXPECT_TRUE(page.LabelResult()->text().startsWith(QStringLiteral("Not saved: "))) << from;
      EXPECT_TRUE(Config()->GetValues(QStringLiteral("SMTPHost")).isEmpty());
    }
    page.EditFrom()->setText(QStringLiteral("tervox@plant.example"));
    tervox_test::Click(page.ButtonSave());
    EXPECT_EQ(page.LabelResult()->text(), QStringLiteral("Saved."));
  }
  const TTervoxMailSettings stored = TTervoxMailSettings::Load();
  EXPECT_EQ(stored.Host, QStringLiteral("mail.plant.example"));
  EXPECT_EQ(stored.Port, 587);
  EXPECT_EQ(stored.Security, TMailSecurity::StartTLS);
  EXPECT_EQ(stored.User, QStringLiteral("tervox"));
  EXPECT_EQ(stored.From, QStringLiteral("tervox@plant.example"));
  EXPECT_EQ(TervoxSecrets::Read(GetDatabaseFileName(), QStringLiteral("SMTPPassword")), QStringLiteral("s3cret"));
  EXPECT_EQ(TestDatabase::Count(QStringLiteral("SELECT count(*) FROM Config WHERE Value LIKE '%s3cret%'")), 0);
  // Shown again without the password, which an untouched field keeps.
  TFrameOptionNotify page;
  EXPECT_EQ(page.ComboSecurity()->currentText(), QStringLiteral("starttls"));
  EXPECT_TRUE(page.EditPassword()->text().isEmpty());
  EXPECT_FALSE(page.EditPassword()->placeholderText().isEmpty()) << "says one is stored";
  page.EditHost()->clear();
  tervox_test::Click(page.ButtonSave());
  EXPECT_EQ(page.LabelResult()->text(), QStringLiteral("Saved.")) << "no host: e-mail off";
  EXPECT_EQ(TervoxSecrets::Read(GetDatabaseFileName(), QStringLiteral("SMTPPassword")), QStringLiteral("s3cret"));
}

// The buttons run off the UI thread (the page keeps painting while a
// server thinks) and show the notification's own result text.
TEST(FrameOptionNotify, TestButtonsSayWhatTheServersDid) {
  TestDatabase database;
  tervox_test::TempDir dir;
  notify_test::Server smtp(QStringLiteral("smtp"), dir.Path(QStringLiteral("smtp")),
                           {QStringLiteral("--login"), QStringLiteral("tervox:right")});
  notify_test::Server http(QStringLiteral("http"), dir.Path(QStringLiteral("http")));
  ASSERT_TRUE(smtp.Ready() && http.Ready());
  TFrameOptionNotify page;
  page.show();
  page.EditHost()->setText(QStringLiteral("127.0.0.1"));
  page.EditPort()->setValue(smtp.Port());
  page.EditUser()->setText(QStringLiteral("tervox"));
  page.EditFrom()->setText(QStringLiteral("tervox@plant.example"));
  page.EditTestAddress()->setText(QStringLiteral("oncall@plant.example"));
  auto run = [&](QPushButton* AButton) {
    tervox_test::Click(AButton);
    EXPECT_FALSE(AButton->isEnabled()) << "busy while it runs";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.Testing(); }, 60000));
    EXPECT_TRUE(AButton->isEnabled());
    return page.LabelResult()->text();
  };
  page.EditPassword()->setText(QStringLiteral("wrong"));
  EXPECT_EQ(run(page.ButtonTestMail()), QStringLiteral("Refused: authentication failed"));
  page.EditPassword()->setText(QStringLiteral("right"));
  EXPECT_EQ(run(page.ButtonTestMail()), QStringLiteral("Sent to oncall@plant.example"));
  ASSERT_EQ(smtp.Received().size(), 1u);
  EXPECT_TRUE(smtp.Received()[0].value(QStringLiteral("content")).toString().contains(QStringLiteral("TERVOX test e-mail")));

  page.EditTestUrl()->setText(QStringLiteral("http://127.0.0.1:%1/hook").arg(http.Port()));
  EXPECT_EQ(run(page.ButtonTestWebhook()), QStringLiteral("Sent to 127.0.0.1"));
  ASSERT_EQ(http.Received().size(), 1u);
  EXPECT_TRUE(http.Received()[0].value(QStringLiteral("body")).toString().contains(QStringLiteral("\"event\":\"test\"")));
  // Malformed input is refused before anything is sent.
  page.EditTestUrl()->setText(QStringLiteral("ftp://127.0.0.1/hook"));
  tervox_test::Click(page.ButtonTestWebhook());
  EXPECT_EQ(page.LabelResult()->text(), WebhookUrlProblem(QStringLiteral("ftp://127.0.0.1/hook")));
  EXPECT_FALSE(page.Testing());
}

} // namespace
