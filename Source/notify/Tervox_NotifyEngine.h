// The alarm notifications: every alarm event becomes a row of the alarm
// history, and each step of it (raised after the group's delay, repeated
// while unacknowledged, escalated, cleared) a row of the delivery queue per
// recipient, gathered so that many controllers at once make one message.
// The queue lives in the database: what a server did not take is tried
// again with back-off (also after a restart) and given up after a day.
#pragma once

#include "Tervox_Notify.h"

#include <QString>

#include <functional>
#include <vector>

class TSQLiteDatabase;

struct TNotifyAlarmEvent {
  int DeviceID = 0;
  QString DeviceName;
  QString Kind; // "EV1", "EV2", "EV3", "lost"
  QString Text; // the alarm window's text, when it has one
  bool On = false;
  double Time = 0; // day count
};

// Acknowledges the open, unacknowledged alarms of ADeviceID (0: of every
// controller) and AKind (empty: every kind) for AUser at ANow; returns how
// many. Repeats and escalations of them stop. ADatabase: the program's
// connection when null.
int AcknowledgeAlarms(int ADeviceID, const QString& AKind, const QString& AUser, double ANow,
                      TSQLiteDatabase* ADatabase = nullptr);
// The same, stamped now, written on a thread of its own (a window's
// button never waits on the file); a failure goes to stderr.
void PostAlarmAcknowledgement(int ADeviceID, const QString& AKind, const QString& AUser);
// Waits until every acknowledgement posted so far is written (tests).
void FlushAlarmAcknowledgements();

class TNotifyEngine {
public:
  explicit TNotifyEngine(TSQLiteDatabase& ADatabase);

  // Messages of a step due within this many seconds of each other go to a
  // recipient as one.
  int GatherSeconds = 20;
  TNotifyTimeouts Timeouts;
  QString Station;
  using TMailSender = std::function<TNotifyResult(const TTervoxMailSettings&, const QString&, const QString&,
                                                  const QString&, const TNotifyTimeouts&)>;
  using TWebhookCaller = std::function<TNotifyResult(const QString&, const QString&, const QByteArray&, const TNotifyTimeouts&)>;
  TMailSender Mail;
  TWebhookCaller Webhook;

  // Records AEvents, queues the steps due at ANow and sends what is due.
  // Blocks up to the sends' time-outs: run it on a thread of its own.
  void Tick(const std::vector<TNotifyAlarmEvent>& AEvents, double ANow);

private:
  void Record(const TNotifyAlarmEvent& AEvent);
  void Schedule(double ANow);
  bool TakeStep(std::int64_t AAlarmID, int AGroupID, const QString& AStep);
  void Enqueue(std::int64_t AAlarmID, int AGroupID, const QString& AStep, double ANow);
  void Put(const QString& AChannel, const QString& ARecipient, const QString& AStep, std::int64_t AAlarmID, double ANow);
  void SendDue(double ANow);

  TSQLiteDatabase& FDatabase;
  TTervoxMailSettings FMail;
};

// Makes the notifications follow the recording of this process: the
// engine runs on a thread of its own while polling runs, and line workers
// only hand it their events. Every process that records calls it once.
void FollowRecordingWithNotifications();
