/*
 * Helpers shared by curl transfers over TLS: an optional CA bundle taken from the environment, a
 * test for a failed certificate check, and the Russian sentence for that failure.
 */
#include "net/CurlTls.h"

using namespace Qt::StringLiterals;

void UseCertificateStore(CURL *curl)
{
    const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    if (!bundle.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.constData());
}

bool IsCertificateRefused(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION;
}

QString CertificateRefusedText(const QString &host)
{
    return u"Сертификат сайта «"_s + host + u"» не прошёл проверку: соединение небезопасно"_s;
}
