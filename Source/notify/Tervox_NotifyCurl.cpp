#include "Tervox_NotifyInternal.h"

#include <mutex>

namespace TervoxNotifyCurl {

namespace {

int CheckCancel(void* ACancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(ACancel)->load() ? 1 : 0;
}

} // namespace

THandle NewHandle(const TNotifyTimeouts& ATimeouts, char* AErrors) {
  // Once per process, before any thread makes a handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  THandle handle(curl_easy_init());
  if (!handle) return handle;
  CURL* h = handle.get();
  AErrors[0] = 0;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, AErrors);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ATimeouts.ConnectMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ATimeouts.TotalMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ATimeouts.LowSpeedTime);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (ATimeouts.Cancel) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckCancel);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(ATimeouts.Cancel));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  return handle;
}

TNotifyResult Failure(CURLcode ACode, const char* AErrors) {
  const QString detail = QString::fromUtf8(AErrors[0] ? AErrors : curl_easy_strerror(ACode)).trimmed();
  TNotifyResult result;
  result.Outcome = TNotifyOutcome::Retry;
  switch (ACode) {
  case CURLE_LOGIN_DENIED:
    result.Text = QStringLiteral("Refused: authentication failed");
    break;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_USE_SSL_FAILED:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
    result.Text = QStringLiteral("TLS error: %1").arg(detail);
    break;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_COULDNT_RESOLVE_PROXY:
    result.Text = QStringLiteral("Host unreachable: %1").arg(detail);
    break;
  case CURLE_OPERATION_TIMEDOUT:
    result.Text = QStringLiteral("Timed out: %1").arg(detail);
    break;
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
    result.Text = QStringLiteral("Connection lost: %1").arg(detail);
    break;
  case CURLE_URL_MALFORMAT:
  case CURLE_UNSUPPORTED_PROTOCOL:
    result.Outcome = TNotifyOutcome::Failed;
    result.Text = QStringLiteral("Refused: %1").arg(detail);
    break;
  default:
    result.Text = QStringLiteral("Failed: %1").arg(detail);
    break;
  }
  return result;
}

} // namespace TervoxNotifyCurl
