#include "Tervox_NotifyEngine.h"

#include "core/DqRoutine.h"
#include "plant/Tervox_Device.h"
#include "plant/Tervox_RecordingFollower.h"
#include "store/DqSQLite.h"
#include "store/Main_Database.h"

#include <QSysInfo>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

class TNotifyFollower : public TTervoxRecordingFollower {
public:
  ~TNotifyFollower() override { RecordingStopping(); }
  void RecordingStarted() override {
    std::lock_guard<std::mutex> guard(FMutex);
    if (FThread.joinable()) return;
    FStop = false;
    FThread = std::thread([this] { Run(); });
  }
  void RecordingStopping() override {
    {
      std::lock_guard<std::mutex> guard(FMutex);
      if (!FThread.joinable()) return;
      FStop = true;
    }
    FWake.notify_all();
    // A send in progress ends at once.
    FThread.join();
  }
  void EventChanged(const TTervoxDevice& ADevice, int AIndex, bool AOn, int AMode) override {
    Push({ADevice.ID(), ADevice.DeviceName(), QStringLiteral("EV%1").arg(AIndex + 1),
          AOn ? ADevice.AlarmText(AMode, AIndex) : QString(), AOn, Now()});
  }
  void ConnectionChanged(const TTervoxDevice& ADevice, bool ALost) override {
    Push({ADevice.ID(), ADevice.DeviceName(), QStringLiteral("lost"), QString(), ALost, Now()});
  }

private:
  void Push(TNotifyAlarmEvent AEvent) {
    {
      std::lock_guard<std::mutex> guard(FMutex);
      FEvents.push_back(std::move(AEvent));
    }
    FWake.notify_all();
  }

  void Run() {
    std::unique_ptr<TSQLiteDatabase> database;
    std::unique_ptr<TNotifyEngine> engine;
    for (;;) {
      std::vector<TNotifyAlarmEvent> events;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FWake.wait_for(lock, std::chrono::seconds(1), [this] { return FStop.load() || !FEvents.empty(); });
        if (FStop) return;
        events.swap(FEvents);
      }
      try {
        if (!engine) {
          database = OpenTervoxDatabase(GetDatabaseFileName());
          engine = std::make_unique<TNotifyEngine>(*database);
          engine->Station = QSysInfo::machineHostName();
          engine->Timeouts.Cancel = &FStop;
        }
        engine->Tick(events, Now());
      } catch (const EDqException& e) {
        // Tried again at the next turn; the events already taken are in
        // the history unless the file refused them.
        qWarning("TERVOX: alarm notifications: %s", qPrintable(e.Message()));
      }
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::atomic<bool> FStop{false};
  std::vector<TNotifyAlarmEvent> FEvents;
  std::thread FThread;
};

} // namespace

void FollowRecordingWithNotifications() {
  static TNotifyFollower follower;
  AttachRecordingFollower(&follower);
}
