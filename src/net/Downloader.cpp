/*
 * Fetches a URL into a file with libcurl and, on request, keeps the windows responsive while it
 * runs. CurlDownloader::Download writes through a QSaveFile, so the target changes only when
 * commit succeeds. curl's write and progress callbacks share a Transfer that holds the file and
 * the caller's keepGoing. A failure becomes a DownloadResult: curl's or the file's text, a Russian
 * cause from CauseOf or HttpStatusCause, and a sentence only for a refused certificate.
 * DownloadKeepingUiAlive runs any Downloader on a worker thread, and an abandoned flag cuts the
 * transfer short if the event loop ends first.
 */
#include "net/Downloader.h"

#include "net/CurlTls.h"

#include <QEventLoop>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace {

constexpr long ConnectTimeoutSeconds = 15;
// A transfer slower than this many bytes a second for this long counts as stalled.
constexpr long LowSpeedBytes = 1;
// With LowSpeedBytes at 1, less than one byte a second averaged over 30 seconds ends the transfer
// with CURLE_OPERATION_TIMEDOUT, which CauseOf words as "не ответил вовремя".
constexpr long LowSpeedSeconds = 30;

void InitCurlOnce()
{
    static std::once_flag once;
    // call_once runs curl_global_init exactly once, whichever thread downloads first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Both callbacks receive it as their user pointer; it lives on Download's stack for the whole
// curl_easy_perform.
struct Transfer {
    QSaveFile *file;
    const DownloadProgress *keepGoing;
};

size_t WriteChunk(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    // The chunk length is size times count, for example 1 × 16384 = 16384 bytes.
    const qint64 length = qint64(size * count);
    // Anything but the full length makes curl stop with a write error.
    return transfer->file->write(data, length) == length ? size_t(length) : 0;
}

int Progress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(user);
    // An empty keepGoing never aborts; a nonzero return ends the transfer with
    // CURLE_ABORTED_BY_CALLBACK, worded as "загрузка остановлена".
    return (*transfer->keepGoing && !(*transfer->keepGoing)(qint64(received))) ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// One cause for every local file failure: open, write or commit.
const QString WriteFailedCause = QStringLiteral("файл не удалось записать на диск");

DownloadResult Failed(const QString &error, const QString &cause, const QString &sentence = {})
{
    // The brace order matches DownloadResult's fields: ok, error, sentence, cause.
    return {false, error, sentence, cause};
}

// The host of the address curl was at last, after any redirects.
QString LastHost(CURL *curl)
{
    char *url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    // Without an effective URL the host is empty, and CauseOf then names the server as "«»".
    return url ? QUrl(QString::fromUtf8(url)).host() : QString();
}

// What went wrong, in words a user can act on; curl's own text goes behind them.
QString CauseOf(CURLcode code, CURL *curl)
{
    const QString host = QStringLiteral("«") + LastHost(curl) + QStringLiteral("»");
    switch (code) {
    case CURLE_HTTP_RETURNED_ERROR: {
        long status = 0;
        // This case arises only because CURLOPT_FAILONERROR is set; the status comes from the
        // response.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return HttpStatusCause(status);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("сервер ") + host + QStringLiteral(" не найден");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("прокси-сервер не найден");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("сервер ") + host + QStringLiteral(" не принимает соединения");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("сервер ") + host + QStringLiteral(" не ответил вовремя");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("адрес записан неверно");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("сервер закрыл соединение, ничего не ответив");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return QStringLiteral("соединение с сервером прервалось, файл получен не целиком");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("сервер без конца перенаправляет на другие адреса");
    case CURLE_WRITE_ERROR:
        return WriteFailedCause;
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("загрузка остановлена");
    default:
        return IsCertificateRefused(code) ? QStringLiteral("сертификат сайта ") + host + QStringLiteral(" не прошёл проверку")
                                          : QStringLiteral("ошибка сети");
    }
}

// Not owned; null selects the static CurlDownloader.
Downloader *g_downloader = nullptr;

} // namespace

QString HttpStatusCause(long status)
{
    // For example 404 gives "на сервере нет файла по этому адресу (HTTP 404)"; 400 falls through
    // to the last sentence.
    const QString code = QStringLiteral(" (HTTP %1)").arg(status);
    if (status == 404 || status == 410)
        return QStringLiteral("на сервере нет файла по этому адресу") + code;
    if (status == 401 || status == 403)
        return QStringLiteral("сервер не даёт доступа к файлу") + code;
    if (status >= 500)
        return QStringLiteral("на сервере произошла ошибка") + code;
    return QStringLiteral("сервер отказал в файле") + code;
}

DownloadResult CurlDownloader::Download(const QString &url, const QString &path,
                                        const DownloadProgress &keepGoing)
{
    InitCurlOnce();
    const QUrl address(url);
    // Without a scheme curl would guess one and go looking for a host named after the file.
    if (!address.isValid() || address.isRelative())
        return Failed(QString::fromUtf8(curl_easy_strerror(CURLE_URL_MALFORMAT)), QStringLiteral("адрес записан неверно"));
    // The percent-encoded form is what curl is given, for example a space as %20.
    const QByteArray encoded = address.toEncoded();

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return Failed(QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)), QStringLiteral("ошибка сети"));
    curl_slist *headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    std::unique_ptr<curl_slist, ListDeleter> headerList(headers);

    // QSaveFile writes to a temporary file beside the target.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failed(file.errorString(), WriteFailedCause);
    Transfer transfer{&file, &keepGoing};
    // Zeroed, so errorText[0] tells whether curl wrote a message.
    char errorText[CURL_ERROR_SIZE] = {};

    CURL *h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, encoded.constData());
    // Redirects are held to the same four protocols; a redirect elsewhere fails as
    // CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Vitrella");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // An HTTP status of 400 or more fails the transfer, so no error page is saved as the file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, LowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, LowSpeedSeconds);
    // Signals for name look-up time-outs do not mix with threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteChunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this curl never calls Progress, and keepGoing would go unheard.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    UseCertificateStore(h);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // A write error reports the file's own reason when it has one; otherwise curl's detailed
        // buffer, and failing that its generic text.
        const QString error = code == CURLE_WRITE_ERROR && file.error() != QFileDevice::NoError
            ? file.errorString()
            : errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
        // Drops the temporary file, so the target stays as it was.
        file.cancelWriting();
        return Failed(error, CauseOf(code, h), IsCertificateRefused(code) ? CertificateRefusedText(LastHost(h)) : QString());
    }
    // commit can still fail after a complete transfer, and then it is reported like a write
    // failure.
    if (!file.commit())
        return Failed(file.errorString(), WriteFailedCause);
    return {true, {}, {}, {}};
}

Downloader &DefaultDownloader()
{
    static CurlDownloader curl;
    return g_downloader ? *g_downloader : curl;
}

void SetDefaultDownloader(Downloader *downloader) { g_downloader = downloader; }

DownloadResult DownloadKeepingUiAlive(Downloader &downloader, const QString &url, const QString &path,
                                      const DownloadProgress &keepGoing)
{
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::atomic<bool> abandoned{false};
    DownloadResult result;
    // The captured locals outlive the thread because wait() comes before the return.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            // abandoned is checked first, so a quit application stops the transfer at the next
            // progress poll whatever the caller's keepGoing says.
            result = downloader.Download(url, path, [&](qint64 received) { return !abandoned && (!keepGoing || keepGoing(received)); });
        } catch (const std::exception &e) {
            result = Failed(QString::fromUtf8(e.what()), QStringLiteral("ошибка сети"));
        }
        // done is set before quit is posted, so the checks below see it once the loop has
        // returned.
        done = true;
        // Posted, so it also ends the wait when it arrives before the loop has started.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    }));
    worker->start();
    // A download that is already over skips the loop entirely.
    if (!done)
        loop.exec();
    // The loop also ends when the application quits; the download is not wanted then.
    if (!done)
        abandoned = true;
    // Even after abandonment this joins the thread; the next progress poll returns false, so curl
    // stops soon after.
    worker->wait();
    return result;
}
