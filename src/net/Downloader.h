#pragma once

#include <QString>

#include <functional>

// Fetching a file from the Internet (large pictures of the catalogue).

struct DownloadResult {
    bool ok = false;
    QString error;      // curl's message, the HTTP status for an error answer; empty on success
    QString sentence;   // Russian, for a failure the user must hear of as such (a refused
                        // certificate); empty otherwise, error then being all there is to say
    QString cause;      // Russian, why it failed, to follow "… не загружен: " (the HTTP status
                        // said in words, "сервер «host» не найден", …); empty on success
};

// Why an answer with this HTTP status is no file, in words with the status after them.
QString HttpStatusCause(long status);

// Called while a transfer runs with the bytes received so far; false aborts it.
using DownloadProgress = std::function<bool(qint64 received)>;

// One way of fetching a file; windows get it from DefaultDownloader() so tests can swap it.
class Downloader {
public:
    virtual ~Downloader() = default;
    // Fetches url into the file at path, always anew (no cache). The file is
    // replaced only by a complete download; on failure it stays as it was.
    // keepGoing is polled while the transfer runs (on the calling thread);
    // false aborts it, which counts as a failure.
    virtual DownloadResult Download(const QString &url, const QString &path,
                                    const DownloadProgress &keepGoing = {}) = 0;
};

// libcurl: agent "Vitrella", no-cache headers, redirects followed, the proxy from
// the environment. An HTTP error status, a refused or lost connection, a stalled
// or truncated transfer all fail. An https:// server's certificate is checked (see
// UseCertificateStore); one that fails the check fails the download with the sentence
// CertificateRefusedText names the site by.
class CurlDownloader : public Downloader {
public:
    DownloadResult Download(const QString &url, const QString &path,
                            const DownloadProgress &keepGoing = {}) override;
};

// The program's downloader: a CurlDownloader unless a test has set another one.
Downloader &DefaultDownloader();
// Replaces the program's downloader (not owned); null brings back the CurlDownloader.
void SetDefaultDownloader(Downloader *downloader);

// Runs the download on a worker thread and waits in an event loop, so the
// windows keep working meanwhile. keepGoing is called on the worker thread.
// Should the application quit during the wait, the download is abandoned.
DownloadResult DownloadKeepingUiAlive(Downloader &downloader, const QString &url, const QString &path,
                                      const DownloadProgress &keepGoing = {});
