// The recorder hosts the web view when it is enabled, and tells the
// journal where it serves or why it does not.
#include "TestSupport.h"
#include "plant/Tervox_Engine.h"
#include "plant/Tervox_User.h"
#include "station/Tervox_Recorder.h"
#include "store/Tervox_StationLock.h"
#include "store/Main_Database.h"
#include "store/Tervox_Config.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <mutex>

#include <gtest/gtest.h>

namespace {

class RecorderWeb : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.Path(QStringLiteral("station.db"));
    SetDatabaseFileName(path);
    Config()->SetValueBool(QStringLiteral("WebEnabled"), true);
    Config()->SetValueInt(QStringLiteral("WebPort"), 0);
    CreateUserObjects();
    CreateEngineObjects();
  }
  void TearDown() override {
    FreeEngineObjects();
    FreeDatabase();
    FreeUserObjects();
    SetDatabaseFileName(QString());
  }
  // The journal of a recorder started and stopped with the settings as
  // they are.
  QStringList Run(const std::function<void(const QStringList&)>& AWhileRunning = {}) {
    QStringList journal;
    std::mutex lock;
    TTervoxRecorder recorder([&](int, const QString& AText) {
      std::lock_guard<std::mutex> guard(lock);
      journal << AText;
    });
    QString error;
    EXPECT_TRUE(recorder.Start(TTervoxStationLock::SocketFileName(path), &error)) << error.toStdString();
    if (AWhileRunning) {
      std::lock_guard<std::mutex> guard(lock);
      AWhileRunning(journal);
    }
    recorder.Stop();
    return journal;
  }

  tervox_test::TempDir dir;
  QString path;
};

TEST_F(RecorderWeb, ServesOnLoopbackAndSaysWhyNotElsewhere) {
  Run([](const QStringList& AJournal) {
    const QStringList at = AJournal.filter(QStringLiteral("web view at http://127.0.0.1:"));
    ASSERT_EQ(at.size(), 1) << AJournal.join(QLatin1Char('\n')).toStdString();
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(at.first().section(QLatin1Char(' '), 3) + QStringLiteral("login"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete reply;
  });
  Config()->SetValues(QStringLiteral("WebAddress"), QStringLiteral("0.0.0.0"));
  QStringList journal = Run();
  EXPECT_EQ(journal.filter(QStringLiteral("web view not started: The web view serves plain HTTP on a loopback address only")).size(), 1)
      << journal.join(QLatin1Char('\n')).toStdString();
  Config()->SetValueBool(QStringLiteral("WebEnabled"), false);
  journal = Run();
  EXPECT_TRUE(journal.filter(QStringLiteral("web view")).isEmpty());
}

} // namespace
