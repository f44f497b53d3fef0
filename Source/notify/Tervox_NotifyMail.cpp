#include "Tervox_Notify.h"
#include "Tervox_NotifyInternal.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <cstring>

namespace {

struct TUpload {
  QByteArray Data;
  qsizetype Offset = 0;
};

size_t ReadUpload(char* ABuffer, size_t ASize, size_t ACount, void* AUpload) {
  auto* upload = static_cast<TUpload*>(AUpload);
  const qsizetype room = static_cast<qsizetype>(ASize * ACount);
  const qsizetype n = std::min(room, upload->Data.size() - upload->Offset);
  if (n <= 0) return 0;
  std::memcpy(ABuffer, upload->Data.constData() + upload->Offset, static_cast<size_t>(n));
  upload->Offset += n;
  return static_cast<size_t>(n);
}

// A header's text: plain when it is printable ASCII, else one encoded word
// (RFC 2047); never a line break.
QByteArray HeaderText(const QString& AText) {
  const QString safe = HeaderSafe(AText);
  bool ascii = true;
  for (const QChar c : safe) ascii = ascii && c.unicode() < 0x7F;
  if (ascii) return safe.toLatin1();
  return "=?UTF-8?B?" + safe.toUtf8().toBase64() + "?=";
}


QByteArray MessageText(const QString& AFrom, const QString& ARecipient, const QString& ASubject,
                       const QString& ABody) {
  const QDateTime now = QDateTime::currentDateTime();
  const int offset = now.offsetFromUtc() / 60;
  const QByteArray zone = QByteArray(offset < 0 ? "-" : "+") +
                          QByteArray::number(std::abs(offset) / 60 * 100 + std::abs(offset) % 60).rightJustified(4, '0');
  const QString domain = AFrom.section(QLatin1Char('@'), 1);
  QByteArray out;
  out += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() + zone + "\r\n";
  out += "From: TERVOX <" + AFrom.toLatin1() + ">\r\n";
  out += "To: <" + ARecipient.toLatin1() + ">\r\n";
  out += "Subject: " + HeaderText(ASubject) + "\r\n";
  out += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" + domain.toLatin1() + ">\r\n";
  out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  QString body = ABody;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  out += body.toUtf8().replace("\n", "\r\n");
  if (!out.endsWith("\r\n")) out += "\r\n";
  return out;
}

// A refusal the server gave with its code: 5xx stays refused, 4xx may pass
// later.
void ClassifyReply(TNotifyResult& AResult, const char* AErrors) {
  static const QRegularExpression reply(QStringLiteral("failed: (\\d)\\d\\d"));
  const auto match = reply.match(QString::fromUtf8(AErrors));
  if (!match.hasMatch()) return;
  AResult.Text = QStringLiteral("Refused: %1").arg(QString::fromUtf8(AErrors).trimmed());
  AResult.Outcome = match.captured(1) == QLatin1String("5") ? TNotifyOutcome::Failed : TNotifyOutcome::Retry;
}

} // namespace

TNotifyResult SendMail(const TTervoxMailSettings& ASettings, const QString& ARecipient, const QString& ASubject,
                       const QString& ABody, const TNotifyTimeouts& ATimeouts) {
  TNotifyResult result;
  const QString problem = ASettings.Problem();
  if (!problem.isEmpty()) {
    result.Text = problem;
    return result;
  }
  if (const QString bad = MailAddressProblem(ARecipient); !bad.isEmpty()) {
    result.Text = bad;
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
  const bool smtps = ASettings.Security == TMailSecurity::TLS;
  const QByteArray url = (smtps ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://")) +
                         ASettings.Host.trimmed().toUtf8() + ':' + QByteArray::number(ASettings.Port);
  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (ASettings.Security == TMailSecurity::StartTLS) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  const QByteArray caFile = ASettings.CAFile.toLocal8Bit();
  if (!caFile.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
  const QByteArray user = ASettings.User.toUtf8();
  const QByteArray password = ASettings.Password.toUtf8();
  if (!user.isEmpty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
  }
  const QByteArray from = "<" + ASettings.From.trimmed().toLatin1() + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
  const QByteArray rcpt = "<" + ARecipient.trimmed().toLatin1() + ">";
  curl_slist* recipients = curl_slist_append(nullptr, rcpt.constData());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients);
  TUpload upload{MessageText(ASettings.From.trimmed(), ARecipient.trimmed(), ASubject, ABody)};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  const CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(recipients);
  if (code == CURLE_OK) {
    result.Outcome = TNotifyOutcome::Sent;
    result.Text = QStringLiteral("Sent to %1").arg(ARecipient.trimmed());
    return result;
  }
  result = TervoxNotifyCurl::Failure(code, errors);
  if (code != CURLE_LOGIN_DENIED) ClassifyReply(result, errors);
  return result;
}
