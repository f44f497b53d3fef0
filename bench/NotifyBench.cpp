// Alarm notifications on the recording of 32 simulated controllers on one
// line, with a real SMTP server and HTTP receiver (tests/notify):
//   Unplug:  the line unplugged; messages each recipient got within a
//            minute (one listing the controllers, not 32), and when.
//   Polling: readings per second of the 32 while four controllers' alarms
//            switch every 3 s, with notifications off, then on; the ratio
//            on/off.
//   build/bin/tervox_bench_notify [--benchmark_filter=Unplug|Polling]
#include "../tests/notify/NotifyTestSupport.h"
#include "core/DqRoutine.h"
#include "notify/Tervox_NotifyEngine.h"
#include "plant/Tervox_Alerts.h"
#include "plant/Tervox_Device.h"
#include "plant/Tervox_Engine.h"
#include "sim/Sim_Controller.h"
#include "sim/Sim_ControllerLine.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

constexpr int kControllers = 32;
const char* const kRecipients[] = {"oncall@plant.example", "boss@plant.example"};

// 32 controllers on one simulated line in one group, whose recipients are
// two addresses and a webhook; the mail server and receiver are real.
struct Station {
  QTemporaryDir Dir;
  std::unique_ptr<TSimControllerLine> Line;
  std::unique_ptr<notify_test::Server> Mail, Hook;

  explicit Station(bool ANotify) {
    std::vector<int> addresses;
    for (int i = 1; i <= kControllers; ++i) addresses.push_back(i);
    Line = std::make_unique<TSimControllerLine>(Dir.filePath(QStringLiteral("BUS1")), addresses, 115200);
    Line->Start();
    SetDatabaseFileName(Dir.filePath(QStringLiteral("bench.db")));
    TSQLiteDatabase* db = GetDatabase();
    TSQLiteParamList params;
    params.SetParamValues(":PortName", Line->LinkPath());
    db->ExecSQL(QStringLiteral("INSERT INTO DevicePort (ID, Name, PortType, PortName, BaudRate, DataBits, StopBits, Parity) "
                               "VALUES (1, 'Bus', 1, :PortName, 115200, 8, 0, 0)"),
                &params);
    db->ExecSQL(QStringLiteral("INSERT INTO DeviceGroup (ID, Name, Enabled) VALUES (1, 'Night shift', -1)"));
    for (int i = 1; i <= kControllers; ++i) {
      db->ExecSQL(QStringLiteral("INSERT INTO Device (ID, Name, DevicePortID, Address, Enabled) VALUES (%1, 'Kiln %1', 1, %1, -1)")
                      .arg(i));
      db->ExecSQL(QStringLiteral("INSERT INTO DeviceGroupItem (GroupID, DeviceID) VALUES (1, %1)").arg(i));
    }
    if (ANotify) {
      Mail = std::make_unique<notify_test::Server>(QStringLiteral("smtp"), Dir.filePath(QStringLiteral("mail")));
      Hook = std::make_unique<notify_test::Server>(QStringLiteral("http"), Dir.filePath(QStringLiteral("hook")));
      db->ExecSQL(QStringLiteral("INSERT OR REPLACE INTO Config (Name, Value) VALUES ('SMTPHost', '127.0.0.1'), "
                                 "('SMTPPort', '%1'), ('SMTPFrom', 'station@plant.example')")
                      .arg(Mail->Port()));
      for (const char* to : kRecipients)
        db->ExecSQL(QStringLiteral("INSERT INTO DeviceGroupEmail (GroupID, Address) VALUES (1, '%1')").arg(QLatin1String(to)));
      db->ExecSQL(QStringLiteral("INSERT INTO DeviceGroupWebhook (GroupID, URL) VALUES (1, 'http://127.0.0.1:%1/ok')")
                      .arg(Hook->Port()));
      FollowRecordingWithNotifications();
    }
    CreateEngineObjects();
  }
  bool Ready() const { return !Mail || (Mail->Ready() && Hook->Ready()); }
  ~Station() {
    FreeEngineObjects();
    Line.reset();
    FreeDatabase();
    SetDatabaseFileName(QString());
  }
  // Messages each e-mail recipient and the webhook got.
  std::map<QString, int> Received() const {
    std::map<QString, int> counts;
    for (const QJsonObject& mail : Mail->Received())
      for (const QJsonValue& to : mail.value(QStringLiteral("to")).toArray()) ++counts[to.toString()];
    counts[QStringLiteral("webhook")] = static_cast<int>(Hook->Received().size());
    return counts;
  }
};

class BenchMain : public TTervoxMainLink {
public:
  void DeviceLost(int) override { TervoxAlerts::SetLossAlertShowing(false); }
  void DeviceAlarm(std::unique_ptr<TTervoxAlarmMessage>) override {}
};

std::int64_t Readings() {
  return GetDatabase()->GetTableValue(QStringLiteral("SELECT count(*) FROM DeviceData WHERE PV <> 32767"));
}

void Unplug(benchmark::State& AState) {
  for (auto _ : AState) {
    Station station(true);
    if (!station.Ready()) {
      FailBench(AState, QStringLiteral("the test mail server or webhook receiver did not start"));
      break;
    }
    BenchMain main;
    SetMainLink(&main);
    TTervoxDevice::StartThread();
    QTest::qWait(5000);
    QElapsedTimer since;
    station.Line->Unplug();
    since.start();
    double first = 0, last = 0;
    int total = 0;
    while (since.elapsed() < 60000) {
      QTest::qWait(250);
      int now = 0;
      for (const auto& [who, count] : station.Received()) now += count;
      if (now > total) {
        if (total == 0) first = since.elapsed() / 1000.0;
        last = since.elapsed() / 1000.0;
        total = now;
      }
    }
    TTervoxDevice::StopThread();
    SetMainLink(nullptr);
    int most = 0;
    for (const auto& [who, count] : station.Received()) {
      std::fprintf(stderr, "%s: %d message(s) within 60 s\n", qPrintable(who), count);
      most = std::max(most, count);
      AState.counters[("messages_" + who.section(QLatin1Char('@'), 0, 0)).toStdString()] = count;
    }
    AState.counters["lost_in_history"] = static_cast<double>(GetDatabase()->GetTableValue(
        QStringLiteral("SELECT count(*) FROM AlarmHistory WHERE Kind = 'lost'")));
    AState.counters["first_message_s"] = first;
    AState.counters["last_message_s"] = last;
    if (most != 1) FailBench(AState, QStringLiteral("%1 messages to one recipient, not 1").arg(most));
  }
}

// Readings per second of all 32 over ASeconds, polling already running.
double Rate(int ASeconds) {
  const std::int64_t before = Readings();
  QElapsedTimer timer;
  timer.start();
  QTest::qWait(ASeconds * 1000);
  return static_cast<double>(Readings() - before) / (timer.nsecsElapsed() / 1e9);
}

double PollingRate(bool ANotify, int* AMessages, int* AAlarms) {
  Station station(ANotify);
  BenchMain main;
  SetMainLink(&main);
  TTervoxDevice::StartThread();
  QTest::qWait(3000);
  // Four controllers' high alarms switch on and off every 3 s in both
  // runs, so that only the notifications differ; with them on the queue
  // always has messages to send.
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int k = 0; !stop; ++k) {
      for (int id = 1; id <= 4; ++id)
        station.Line->WithController(id, [k](TSimController& c) {
          c.SetRegister(1280, 1);
          c.SetRegister(1281, k % 2 ? 0 : 30000);
        });
      for (int i = 0; i < 30 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const double rate = Rate(30);
  stop = true;
  flipper.join();
  TTervoxDevice::StopThread();
  SetMainLink(nullptr);
  if (AAlarms)
    *AAlarms = static_cast<int>(GetDatabase()->GetTableValue(QStringLiteral("SELECT count(*) FROM AlarmHistory")));
  if (AMessages) {
    *AMessages = 0;
    for (const auto& [who, count] : station.Received()) *AMessages += count;
  }
  return rate;
}

void Polling(benchmark::State& AState) {
  for (auto _ : AState) {
    // Off first: the notifications, once attached, follow every recording
    // of the process.
    const double off = PollingRate(false, nullptr, nullptr);
    int messages = 0, alarms = 0;
    const double on = PollingRate(true, &messages, &alarms);
    AState.counters["alarms_recorded_on"] = alarms;
    AState.counters["readings_per_s_off"] = off;
    AState.counters["readings_per_s_on"] = on;
    AState.counters["ratio_on_off"] = off > 0 ? on / off : 0;
    AState.counters["messages_sent_on"] = messages;
    if (messages == 0) FailBench(AState, QStringLiteral("no message was sent while notifications were on"));
  }
}

} // namespace

BENCHMARK(Unplug)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(Polling)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SetUserLocale(QLocale::c());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return BenchFailed() ? 1 : 0;
}
