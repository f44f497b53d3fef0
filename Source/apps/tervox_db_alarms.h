// tervox-db alarms: the alarm history with the messages sent for it.
#pragma once

#include <QStringList>

int RunAlarmsCommand(const QStringList& AArgs);

extern const char* const kAlarmsUsage;
