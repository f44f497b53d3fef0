// The Web options page: what it shows of the stored settings, what it
// stores, and why the web view would not start with them.
#include "TestSupport.h"
#include "store/Main_Database.h"
#include "store/Tervox_Config.h"
#include "store/DqSQLite.h"
#include "plant/Tervox_User.h"
#include "ui/dialogs/Frame_OptionWeb.h"
#include "ui/UiTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using tervox_test::TestDatabase;

namespace {

TEST(FrameOptionWeb, ShowsAndStoresTheSettings) {
  TestDatabase database;
  {
    TFrameOptionWeb page;
    EXPECT_FALSE(page.CheckEnabled()->isChecked());
    EXPECT_EQ(page.EditAddress()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page.EditPort()->value(), 8080);
    EXPECT_EQ(page.EditSessionMinutes()->value(), 30);
    page.CheckEnabled()->setChecked(true);
    page.EditPort()->setValue(8443);
    page.EditSessionMinutes()->setValue(15);
    QTest::mouseClick(page.ButtonSave(), Qt::LeftButton);
    EXPECT_EQ(page.LabelResult()->text(), QStringLiteral("Saved."));
  }
  const struct {
    const char* Name;
    const char* Value;
  } stored[] = {{"WebEnabled", "-1"}, {"WebAddress", "127.0.0.1"}, {"WebPort", "8443"}, {"WebSessionMinutes", "15"}};
  for (const auto& s : stored) EXPECT_EQ(Config()->GetValues(QString::fromLatin1(s.Name)), QString::fromLatin1(s.Value)) << s.Name;
  TFrameOptionWeb again;
  EXPECT_TRUE(again.CheckEnabled()->isChecked());
  EXPECT_EQ(again.EditPort()->value(), 8443);
}

TEST(FrameOptionWeb, SaysWhyTheWebViewWouldNotStart) {
  TestDatabase database;
  TFrameOptionWeb page;
  page.CheckEnabled()->setChecked(true);
  page.EditAddress()->setText(QStringLiteral("192.168.1.20"));
  QTest::mouseClick(page.ButtonSave(), Qt::LeftButton);
  EXPECT_TRUE(page.LabelResult()->text().contains(QStringLiteral("plain HTTP on a loopback address only")))
      << page.LabelResult()->text().toStdString();
  page.EditCertFile()->setText(QStringLiteral("/etc/tervox/web.crt"));
  page.EditKeyFile()->setText(QStringLiteral("/etc/tervox/web.key"));
  QTest::mouseClick(page.ButtonSave(), Qt::LeftButton);
  EXPECT_TRUE(page.LabelResult()->text().contains(QStringLiteral("still has the password the database was created with")))
      << page.LabelResult()->text().toStdString();
  TSQLiteParamList row;
  row.SetParamValues(":Password", HashPassword(QStringLiteral("changed")));
  GetDatabase()->ExecSQL(QStringLiteral("UPDATE Users SET Password = :Password"), &row);
  QTest::mouseClick(page.ButtonSave(), Qt::LeftButton);
  EXPECT_EQ(page.LabelResult()->text(), QStringLiteral("Saved."));
  EXPECT_EQ(Config()->GetValues(QStringLiteral("WebTLSCertFile")), QStringLiteral("/etc/tervox/web.crt"));
}

} // namespace
