#pragma once

#include <QString>

#include <curl/curl.h>

// What the downloads and the uploads share about secure connections.

// Certificates are checked against the system's store (curl's default, never
// turned off), or against the bundle file named by CURL_CA_BUNDLE when it is set,
// as the curl tool honours it: that is how a test trusts a CA of its own.
void UseCertificateStore(CURL *curl);

// Whether curl failed because the server's certificate did not pass the check
// (an unknown authority, a name that does not match, an expired certificate).
bool IsCertificateRefused(CURLcode code);

// "Сертификат сайта «host» не прошёл проверку: соединение небезопасно"
QString CertificateRefusedText(const QString &host);
