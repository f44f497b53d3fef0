// The web view's request pieces, fed what any client could send: a method,
// a path, a query, a Cookie header and a login form (the input's lines).
// No input may crash them, and what they accept keeps their promises.
#include "web/Tervox_WebInternal.h"

#include <QUrl>
#include <QUrlQuery>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using namespace TervoxWeb;
  const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize)).split('\n');
  const QByteArray method = parts.value(0);
  const QByteArray target = parts.value(1);
  const QByteArray cookie = parts.value(2);
  const QByteArray form = parts.value(3);

  // The path as the server decodes it: only listed ones lead anywhere, and
  // an asset only to a compiled-in resource.
  const QUrl url = QUrl::fromEncoded(target);
  const QString path = url.path(QUrl::FullyDecoded);
  QString resource;
  const TRoute route = RouteOf(method, path, &resource);
  if (route == TRoute::Asset && !resource.startsWith(QLatin1String(":/web/"))) __builtin_trap();
  if (route == TRoute::Asset && (path.contains(QLatin1String("..")) || path.contains(QLatin1Char('\\')))) __builtin_trap();
  (void)MimeTypeOf(resource);
  (void)IsApiPath(path);

  const QUrlQuery query(url);
  for (const char* name : {"from", "to", "profile", "controller", "period", "width", "height"}) {
    const QString value = QueryValue(query, QString::fromLatin1(name));
    double time = 0;
    if (ParseIsoTime(value, time) && !(time > -700000 && time < 3000000)) __builtin_trap();
  }

  // A token is 64 lowercase hex digits taken from the header, or nothing.
  const QByteArray token = SessionToken(cookie);
  if (!token.isEmpty()) {
    if (token.size() != kTokenBytes * 2 || !cookie.contains(token)) __builtin_trap();
    for (const char c : token)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
  }
  (void)SameOrigin(cookie, form);

  QString user, password;
  if (ParseLoginForm(form, user, password) && (!form.contains("username=") || !form.contains("password=")))
    __builtin_trap();
  return 0;
}
