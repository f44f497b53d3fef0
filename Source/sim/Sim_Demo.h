// The demonstration's devices, as `tervox --demo` shows them: three
// controllers of different builds on the line ttyDEMO0 (slave addresses 1,
// 2 and 5, two of them running programs) and a GSM modem on ttyGSM0, both
// linked in one folder. tervox-sim demo serves them. Once the Kiln is
// first polled (a window has logged in, or a recorder runs) its low alarm
// trips for a while, so the alarm window, sound, log and history show one.
#pragma once

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TSimControllerLine;
class TSimModem;

class TSimDemo {
public:
  explicit TSimDemo(const QString& ADir);
  ~TSimDemo();
  TSimDemo(const TSimDemo&) = delete;
  TSimDemo& operator=(const TSimDemo&) = delete;

  // Starts the line with its controllers set up, then the modem. False
  // with AError when either cannot start.
  bool Start(QString* AError = nullptr);
  void Stop();

  TSimControllerLine& Line() const { return *FLine; }
  TSimModem& Modem() const { return *FModem; }

  // The links' names in the folder.
  static QString LineName();
  static QString ModemName();

  // The Kiln's alarm: seconds after its first poll it trips, and how long
  // it stays on.
  static constexpr int kAlarmAfterSeconds = 15;
  static constexpr int kAlarmForSeconds = 30;

private:
  void RunAlarmScene();
  std::thread FScene;
  std::mutex FSceneMutex;
  std::condition_variable FSceneWake;
  bool FSceneStop = false;
  std::unique_ptr<TSimControllerLine> FLine;
  std::unique_ptr<TSimModem> FModem;
};
