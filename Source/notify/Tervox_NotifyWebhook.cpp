#include "Tervox_Notify.h"
#include "Tervox_NotifyInternal.h"

#include "core/DqRoutine.h"

#include <QDateTime>
#include <QUrl>

namespace {

void AppendJsonString(QByteArray& AOut, const QString& AText) {
  AOut += '"';
  for (const char c : AText.toUtf8()) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      AOut += '\\';
      AOut += c;
    } else if (byte < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      AOut += "\\u00";
      AOut += kHex[byte >> 4];
      AOut += kHex[byte & 15];
    } else {
      AOut += c;
    }
  }
  AOut += '"';
}

struct TReply {
  QByteArray Location;
  int RetryAfter = 0;
};

size_t ReadHeader(char* ABuffer, size_t ASize, size_t ACount, void* AReply) {
  auto* reply = static_cast<TReply*>(AReply);
  const QByteArray line = QByteArray(ABuffer, static_cast<qsizetype>(ASize * ACount)).trimmed();
  const qsizetype colon = line.indexOf(':');
  if (colon > 0) {
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "location") reply->Location = value;
    if (name == "retry-after") reply->RetryAfter = std::max(0, value.toInt());
  }
  return ASize * ACount;
}

size_t DropBody(char*, size_t ASize, size_t ACount, void*) { return ASize * ACount; }

} // namespace

QByteArray NotifyTimeText(double ADateTime) {
  const QDateTime local = DateTimeToQDateTime(ADateTime);
  return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray WebhookAlarmPayload(const TNotifyAlarm& AAlarm) {
  QByteArray out = "{\"time\":\"" + NotifyTimeText(AAlarm.Time) + "\",\"event\":";
  AppendJsonString(out, AAlarm.Event);
  out += ",\"text\":";
  AppendJsonString(out, AAlarm.Text);
  out += ",\"replayed\":false,\"station\":";
  AppendJsonString(out, AAlarm.Station);
  out += ",\"controller\":";
  AppendJsonString(out, AAlarm.Controllers.join(QStringLiteral(", ")));
  out += ",\"controllers\":[";
  for (qsizetype i = 0; i < AAlarm.Controllers.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, AAlarm.Controllers[i]);
  }
  out += "],\"cleared\":";
  out += AAlarm.Cleared ? "true" : "false";
  out += '}';
  return out;
}

TNotifyResult CallWebhook(const QString& AUrl, const QString& AToken, const QByteArray& AJson,
                          const TNotifyTimeouts& ATimeouts) {
  TNotifyResult result;
  if (const QString bad = WebhookUrlProblem(AUrl); !bad.isEmpty()) {
    result.Text = bad;
    return result;
  }
  if (HeaderSafe(AToken) != AToken || AToken.contains(QLatin1Char(' '))) {
    result.Text = QStringLiteral("Refused: the token holds spaces or line breaks");
    return result;
  }
  char errors[CURL_ERROR_SIZE];
  auto handle = TervoxNotifyCurl::NewHandle(ATimeouts, errors);
  if (!handle) {
    result.Outcome = TNotifyOutcome::Retry;
    result.Text = QStringLiteral("Failed: no transfer handle");
    return result;
  }
  CURL* h = handle.get();
  const QByteArray url = QUrl(AUrl.trimmed()).toEncoded();
  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, AJson.constData());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(AJson.size()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "TERVOX");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue": one round trip, whatever the body's size.
  headers = curl_slist_append(headers, "Expect:");
  const QByteArray bearer = "Authorization: Bearer " + AToken.toUtf8();
  if (!AToken.isEmpty()) headers = curl_slist_append(headers, bearer.constData());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  TReply reply;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DropBody);
  const CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) return TervoxNotifyCurl::Failure(code, errors);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const QString host = QUrl(AUrl.trimmed()).host();
  if (status >= 200 && status < 300) {
    result.Outcome = TNotifyOutcome::Sent;
    result.Text = QStringLiteral("Sent to %1").arg(host);
  } else if (status == 429) {
    result.Outcome = TNotifyOutcome::Retry;
    result.RetryAfter = reply.RetryAfter;
    result.Text = QStringLiteral("Busy: %1 asked to call again later (HTTP 429)").arg(host);
  } else if (status >= 500 || status == 408) {
    result.Outcome = TNotifyOutcome::Retry;
    result.Text = QStringLiteral("Server error: HTTP %1 from %2").arg(status).arg(host);
  } else if (status >= 300 && status < 400) {
    result.Text = QStringLiteral("Refused: %1 redirects to %2 (HTTP %3, not followed)")
                      .arg(host, HeaderSafe(QString::fromUtf8(reply.Location)))
                      .arg(status);
  } else {
    result.Text = QStringLiteral("Refused: HTTP %1 from %2").arg(status).arg(host);
  }
  return result;
}
