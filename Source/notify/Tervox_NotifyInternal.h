// What the mail and webhook senders share: one libcurl handle set up with
// the time-outs, and its failures said plainly.
#pragma once

#include "Tervox_Notify.h"

#include <curl/curl.h>

#include <memory>

namespace TervoxNotifyCurl {

struct THandleFree {
  void operator()(CURL* AHandle) const { curl_easy_cleanup(AHandle); }
};
using THandle = std::unique_ptr<CURL, THandleFree>;

// A handle with the time-outs, no signals (it runs on worker threads) and
// AErrors (CURL_ERROR_SIZE bytes) as its error buffer.
THandle NewHandle(const TNotifyTimeouts& ATimeouts, char* AErrors);
// A transfer's failure as a result: retried unless the server refused.
TNotifyResult Failure(CURLcode ACode, const char* AErrors);

} // namespace TervoxNotifyCurl
