// The web view in a real browser: tervox-recorder records two simulated
// controllers and serves the web view; Debian's chromium, driven by
// tests/web/browser/web-test.js (puppeteer-core), logs in, reads the
// Monitor cards, watches a PV change, draws a graph, downloads a CSV and
// takes a phone-sized screenshot.
#include "StationTestSupport.h"

#include "store/Tervox_Config.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(WebBrowser, MonitorGraphReportAndPhone) {
  if (qEnvironmentVariableIsEmpty("TERVOX_BIN_DIR")) GTEST_SKIP() << "run through ctest";
  const QString browserDir = QStringLiteral(TERVOX_SOURCE_DIR "/tests/web/browser");
  if (!QFileInfo::exists(browserDir + QStringLiteral("/node_modules/puppeteer-core/package.json")) ||
      !QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
    GTEST_SKIP() << "scripts/setup installs chromium and the browser tests' driver";
  tervox_test::TempDir dir;
  tervox_test::SimulatorProcess sim(dir.Path(QStringLiteral("BUS")), QStringLiteral("1,2"));
  ASSERT_TRUE(sim.Started());
  const QString path = dir.Path(QStringLiteral("station.db"));
  SetDatabaseFileName(path);
  tervox_test::WriteStation(sim.LinkPath(), {1, 2});
  Config()->SetValueBool(QStringLiteral("WebEnabled"), true);
  Config()->SetValueInt(QStringLiteral("WebPort"), 0);
  GetDatabase()->ExecSQL(QStringLiteral("INSERT INTO Graph (ID, Name, Size, MinValue, MaxValue) VALUES (1, 'Ovens', 100, 0, 100)"));
  GetDatabase()->ExecSQL(QStringLiteral("INSERT INTO GraphLine (ID, Name, GraphID, DeviceID, ValueTypeID, Color) "
                                        "VALUES (1, 'PV', 1, 1, 1, 255)"));
  FreeDatabase();
  SetDatabaseFileName(QString());

  // Stopped, a controller's PV stays where it is: what the page must show.
  QJsonArray expected;
  for (const int address : {1, 2}) {
    ASSERT_TRUE(sim.Do(QStringLiteral("set %1 390 1").arg(address)));
    const int decimals = sim.Register(address, 1799);
    const int raw = static_cast<std::int16_t>(sim.Register(address, 256));
    expected.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("C%1").arg(address)},
                                {QStringLiteral("address"), address},
                                {QStringLiteral("pv"), QString::number(raw / std::pow(10.0, decimals), 'f', decimals)}});
  }

  tervox_test::RecorderProcess recorder(path);
  ASSERT_TRUE(recorder.WaitFor(QStringLiteral("web view at http://127.0.0.1:"))) << recorder.Journal().toStdString();
  const QString journal = recorder.Journal();
  const qsizetype at = journal.indexOf(QStringLiteral("web view at ")) + 12;
  const QString url = journal.mid(at, journal.indexOf(QLatin1Char('\n'), at) - at).trimmed();

  const QString shots = qEnvironmentVariable("TERVOX_SCREENSHOT_DIR", dir.Root());
  const QString shot = shots + QStringLiteral("/web-phone.png");
  QProcess node;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TERVOX_WEB_URL"), url);
  environment.insert(QStringLiteral("TERVOX_WEB_EXPECT"), QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)));
  environment.insert(QStringLiteral("TERVOX_WEB_CONTROL"), sim.LinkPath() + QStringLiteral(".ctl"));
  environment.insert(QStringLiteral("TERVOX_WEB_SCREENSHOT"), shot);
  environment.insert(QStringLiteral("TERVOX_WEB_PROFILE"), QStringLiteral("Ovens"));
  node.setProcessEnvironment(environment);
  node.setWorkingDirectory(browserDir);
  node.start(QStringLiteral("node"), {QStringLiteral("web-test.js")});
  ASSERT_TRUE(node.waitForFinished(240000));
  const QString said = QString::fromUtf8(node.readAllStandardOutput() + node.readAllStandardError());
  std::printf("%s", qPrintable(said));
  EXPECT_EQ(node.exitCode(), 0) << said.toStdString() << recorder.Journal().toStdString();
  const QImage phone(shot);
  EXPECT_EQ(phone.width(), 390 * 2);
  EXPECT_TRUE(recorder.Running());
  EXPECT_EQ(recorder.Terminate(), 0);
}

} // namespace
