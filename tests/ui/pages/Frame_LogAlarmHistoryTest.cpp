// The Log page's alarm history: the alarms of the period, those still on
// first and then the newest, with who acknowledged them and the messages
// sent, drawn as pages and exported.
#include "notify/Tervox_NotifyHistory.h"
#include "ui/pages/Frame_Log.h"
#include "ui/UiTestSupport.h"
#include "widgets/DqPageView.h"
#include "widgets/TextCapture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>

#include <gtest/gtest.h>

using tervox_test::TestDatabase;

namespace {

TEST(FrameLogAlarmHistory, ListsOpenAlarmsFirstThenTheNewestAndExports) {
  TestDatabase database;
  const double day = EncodeDateTime(2026, 12, 5, 0, 0);
  // ID, controller, kind, raised, cleared, acknowledged (hours into the day).
  TestDatabase::Exec(QStringLiteral(
      "INSERT INTO AlarmHistory (ID, DeviceID, DeviceName, Kind, RaisedAt, ClearedAt, AcknowledgedAt, AcknowledgedBy) VALUES "
      "(1, 3, 'Oven', 'EV1', %1 + 8/24.0, %1 + 9/24.0, %1 + 8.5/24.0, 'op1'), "
      "(2, 4, 'Kiln', 'lost', %1 + 10/24.0, NULL, NULL, NULL), "
      "(3, 3, 'Oven', 'EV2', %1 + 12/24.0, %1 + 13/24.0, NULL, NULL), "
      "(4, 3, 'Oven', 'EV1', %1 - 40, %1 - 39, NULL, NULL)")
                         .arg(day, 0, 'f', 8));
  TestDatabase::Exec(QStringLiteral("INSERT INTO AlarmNotification (AlarmID, Channel, Recipient, Step, SentAt, Outcome) VALUES "
                                    "(1, 'email', 'oncall@plant.example', 'raised', %1 + 8.01/24.0, "
                                    "'Sent to oncall@plant.example')")
                         .arg(day, 0, 'f', 8));
  tervox_test::FixedClock clock(day + 0.75);

  TFrameLog page;
  page.resize(1000, 700);
  page.show();
  page.ComboShow()->setCurrentIndex(page.ComboShow()->findText(QStringLiteral("Alarm history")));
  EXPECT_TRUE(page.ShowsAlarmHistory());
  EXPECT_TRUE(page.DateFrom()->isVisible());
  EXPECT_FALSE(page.ComboUser()->isVisible()) << "by period only";
  EXPECT_FALSE(page.CheckBoxEV(0)->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Counting(); }, 20000));
  QStringList order;
  for (const TAlarmHistoryEntry& alarm : page.AlarmHistory()) order << alarm.Controller + QLatin1Char(' ') + alarm.Kind;
  EXPECT_EQ(order, (QStringList{"Kiln lost", "Oven EV2", "Oven EV1"})) << "the month before's alarm is out of the period";
  EXPECT_EQ(page.AlarmHistory().back().AcknowledgedBy, QStringLiteral("op1"));
  EXPECT_EQ(page.PageView()->PageCount(), 1);
  tervox_test::TextCapture capture(page.PageView()->PaintBox()->size());
  page.PageView()->PaintBox()->render(&capture);
  const QStringList texts = capture.TextsIn(QRect(QPoint(0, 0), page.PageView()->PaintBox()->size()));
  EXPECT_TRUE(texts.contains(QStringLiteral("Kiln"))) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("still on"))) << texts.join('|').toStdString();

  tervox_test::TempDir dir;
  const QString csv = dir.Path(QStringLiteral("alarms.csv"));
  EXPECT_EQ(page.ExportAlarmHistory(csv), 3);
  const QList<QByteArray> lines = tervox_test::ReadFileBytes(csv).split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_TRUE(lines[0].startsWith("Controller,Alarm,Raised,Cleared,Acknowledged,By,Messages")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("Kiln,")) << lines[1].toStdString();
  EXPECT_TRUE(lines[3].contains("Sent to oncall@plant.example")) << lines[3].toStdString();
  const QString pdf = dir.Path(QStringLiteral("alarms.pdf"));
  EXPECT_EQ(page.ExportAlarmHistory(pdf), 3);
  EXPECT_TRUE(tervox_test::ReadFileBytes(pdf).startsWith("%PDF"));

  // A period from October brings the older alarm in, last.
  page.DateFrom()->setDate(QDate(2026, 10, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Counting() && page.AlarmHistory().size() == 4; }, 20000));
  EXPECT_EQ(page.AlarmHistory().back().RaisedAt, day - 40);
}

} // namespace
