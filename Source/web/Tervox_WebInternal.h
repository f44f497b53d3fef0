// What the files of the web view share: readings as the API gives them and
// the request pieces (route, cookie, form, times) read without a server, so
// that tests and the fuzz target reach them directly.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <cstdint>
#include <vector>

namespace TervoxWeb {

// The session cookie's name and the bytes of a token (256 bits).
inline constexpr const char* kCookieName = "tervox_session";
inline constexpr int kTokenBytes = 32;
// A request larger than this (head and body) is refused.
inline constexpr qint64 kMaxRequestBytes = 16 * 1024;

// A controller's latest reading; values of kNoReading are shown as null.
inline constexpr double kNoReading = 1e300;
struct TReading {
  int ID = 0;
  QString Name;
  double Time = 0; // program date-time of the read, 0 before the first
  double PV = kNoReading, SV = kNoReading, Out1 = kNoReading, Out2 = kNoReading;
  bool EV[3] = {false, false, false};
  int Decimals = 0;
  bool Lost = true;
  bool Run = false, Prg = false, AT = false;
};
// One reading as a JSON object with the MQTT payload's field names (and
// the name, the state flags and the loss).
QByteArray ReadingJson(const TReading& AReading);
// Readings as a JSON array.
QByteArray ReadingsJson(const std::vector<TReading>& AReadings);

enum class TRoute {
  LoginPage,   // GET /login
  Login,       // POST /login
  Logout,      // POST /logout
  Asset,       // GET of a page or its script, style
  Live,        // GET /api/live (the WebSocket's upgrade)
  Controllers, // GET /api/controllers
  Graph,       // GET /api/graph.png
  Profiles,    // GET /api/profiles
  Log,         // GET /api/log
  Report,      // GET /api/report.csv|.xlsx|.pdf
  Station,     // GET /api/station
  NotFound,
  BadMethod,
};
// The route of a request's method ("GET", "POST", ...) and decoded path;
// AResource gets the resource file of an asset (":/web/..."). Only the
// listed paths are served: no path reaches a file of the machine.
TRoute RouteOf(const QByteArray& AMethod, const QString& APath, QString* AResource = nullptr);
bool IsApiPath(const QString& APath);
// The MIME type of a resource file by its suffix.
QByteArray MimeTypeOf(const QString& AResource);

// A query item's value, decoded as browsers encode forms ("+" for a space);
// empty when missing.
QString QueryValue(const QUrlQuery& AQuery, const QString& AName);
// The session token of a Cookie header: 64 lowercase hex digits, or empty.
QByteArray SessionToken(const QByteArray& ACookieHeader);
// username= and password= of an application/x-www-form-urlencoded body;
// false when either is missing or repeated.
bool ParseLoginForm(const QByteArray& ABody, QString& AUsername, QString& APassword);
// ISO 8601 date and time ("2026-03-01T08:00:00", a space for the "T", an
// offset or "Z" allowed; a date alone is midnight) as a program date-time.
bool ParseIsoTime(const QString& AText, double& AValue);
// True when a page of AOrigin ("http://host:port") is one of ours, served
// through AHost (the Host header): another site's page may not read the
// values through the user's cookie.
bool SameOrigin(const QByteArray& AOrigin, const QByteArray& AHost);
// A new random token (hex of kTokenBytes random bytes).
QByteArray NewToken();

} // namespace TervoxWeb
