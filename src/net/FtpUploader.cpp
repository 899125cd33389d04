#include "net/FtpUploader.h"

#include "net/CurlTls.h"

#include <QEventLoop>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr long ConnectTimeoutSeconds = 15;
// The server's silence, or a transfer slower than a byte a second, for this long fails.
constexpr long ReadTimeoutSeconds = 60;
constexpr long QuitTimeoutSeconds = 5;
constexpr int DefaultFtpPort = 21;
constexpr int DefaultFtpsPort = 990;
constexpr int DefaultSftpPort = 22;
const QString PartSuffix = u".part"_s;

using Clock = std::chrono::steady_clock;

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

List MakeList(std::initializer_list<QByteArray> lines)
{
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines)
        list = curl_slist_append(list, line.constData());
    return List(list);
}

UploadResult Failed(UploadFailure failure, const QString &error, const QString &detail)
{
    return {false, failure, error, detail};
}

// Empty means the default; anything but a number from 1 to 65535 is refused before
// any connection is tried, rather than ending up on port 0.
bool ParsePort(const QString &text, int defaultPort, int &port, QString &error)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        port = defaultPort;
        return true;
    }
    bool ok = false;
    const uint value = trimmed.toUInt(&ok);
    if (!ok || value == 0 || value > 65535) {
        error = u"Порт «"_s + trimmed + u"» не является числом от 1 до 65535"_s;
        return false;
    }
    port = int(value);
    return true;
}

// The site field: "host", "host:port", "[v6]:port", after "ftp://" (or nothing),
// "ftps://" or "sftp://", with any trailing '/'.
struct Site {
    QString scheme = u"ftp"_s;
    QString address;   // without the scheme
    int defaultPort() const
    {
        return scheme == u"sftp" ? DefaultSftpPort : scheme == u"ftps" ? DefaultFtpsPort : DefaultFtpPort;
    }
    bool isSftp() const { return scheme == u"sftp"; }
};

Site CleanSite(const QString &text)
{
    Site site;
    site.address = text.trimmed();
    for (const QString &scheme : {u"ftp"_s, u"ftps"_s, u"sftp"_s}) {
        if (site.address.startsWith(scheme + u"://"_s, Qt::CaseInsensitive)) {
            site.scheme = scheme;
            site.address = site.address.mid(scheme.size() + 3);
        }
    }
    while (site.address.endsWith(u'/'))
        site.address.chop(1);
    return site;
}

bool SplitSite(const QString &site, int defaultPort, QString &host, int &port, QString &error)
{
    QString portText;
    if (site.startsWith(u'[')) {
        const qsizetype close = site.indexOf(u']');
        const QString rest = close < 0 ? QString() : site.mid(close + 1);
        if (close < 0 || (!rest.isEmpty() && !rest.startsWith(u':'))) {
            error = u"Неверный адрес сайта FTP «"_s + site + u"»"_s;
            return false;
        }
        host = site.mid(1, close - 1);
        portText = rest.mid(1);
    } else if (site.count(u':') == 1) {
        host = site.section(u':', 0, 0);
        portText = site.section(u':', 1);
        if (portText.isEmpty()) {
            error = u"Неверный адрес сайта FTP «"_s + site + u"»"_s;
            return false;
        }
    } else {
        host = site;   // a name, an IPv4 address or a bare IPv6 address
    }
    return ParsePort(portText, defaultPort, port, error);
}

// "scheme://host:port/", host encoded as a URL wants it (IDN, IPv6 brackets).
bool ServerUrl(const QString &scheme, const QString &host, int port, QByteArray &url, QString &error)
{
    QUrl address;
    address.setScheme(scheme);
    address.setHost(host, QUrl::StrictMode);
    address.setPort(port);
    if (host.isEmpty() || !address.isValid() || address.host().isEmpty()) {
        error = u"Неверный адрес сервера «"_s + host + u"»"_s;
        return false;
    }
    url = address.toEncoded() + '/';
    return true;
}

// Each piece percent-encoded; a leading '/' (an absolute folder) becomes %2F, which
// curl reads as the root rather than as the separator after the host.
QByteArray EncodeFolder(const QString &folder)
{
    QString trimmed = folder;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return {};
    QByteArrayList pieces;
    for (const QString &piece : trimmed.split(u'/'))
        pieces.append(QUrl::toPercentEncoding(piece));
    QByteArray encoded = pieces.join('/');
    if (encoded.startsWith('/'))
        encoded = "%2F" + encoded.mid(1);
    return encoded + '/';
}

// SFTP addresses are absolute; "~/" starts from the login folder, as FTP's relative folders do.
QByteArray EncodeSftpFolder(const QString &folder)
{
    const QByteArray encoded = EncodeFolder(folder);
    return encoded.startsWith("%2F") ? encoded.mid(3) : "~/" + encoded;
}

// A path as curl's SFTP commands take it: in quotes, relative to the login folder
// unless it starts with '/'.
QByteArray SftpCommandPath(const QString &folder, const QString &name)
{
    QString path = folder;
    while (path.endsWith(u'/'))
        path.chop(1);
    path = path.isEmpty() && !folder.startsWith(u'/') ? name : path + u'/' + name;
    QByteArray quoted = path.toUtf8();
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

// --- The SSH host key ----------------------------------------------------------
// A site's key must be the one in ~/.ssh/known_hosts, as ssh itself would want; a
// key found nowhere there is refused too (no trust on first use: the user adds it
// by connecting once with ssh), and the window says which of the two it was.

QString KnownHostsFile() { return QDir::homePath() + u"/.ssh/known_hosts"_s; }

int CheckHostKey(CURL *, const curl_khkey *, const curl_khkey *, curl_khmatch match, void *user)
{
    *static_cast<std::optional<curl_khmatch> *>(user) = match;
    return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

QString HostKeyRefusedText(const QString &host, curl_khmatch match)
{
    if (match == CURLKHMATCH_MISMATCH)
        return u"Ключ сервера «"_s + host + u"» не совпадает с записанным в "_s + KnownHostsFile()
            + u": соединение небезопасно"_s;
    return u"Ключ сервера «"_s + host + u"» неизвестен: его нет в "_s + KnownHostsFile()
        + u"; подключитесь к нему один раз программой ssh, проверив ключ"_s;
}

// The key that logs in: the one the settings name, else the first of the usual ones.
QString PrivateKeyFile(const FtpSettings &settings)
{
    if (!settings.privateKey.isEmpty())
        return settings.privateKey;
    for (const QString &name : {u"id_ed25519"_s, u"id_ecdsa"_s, u"id_rsa"_s}) {
        const QString path = QDir::homePath() + u"/.ssh/"_s + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// --- The FTP firewall ----------------------------------------------------------
// curl knows no FTP firewalls. The control connection to the firewall is made
// here instead: read its greeting, ask it for the site with "OPEN <site>" and hand
// the socket to curl, which takes the reply to OPEN as the site's greeting and
// logs in as usual. Data connections are left to curl.

struct Firewall {
    bool used = false;
    quint16 port = 0;
    QByteArray open;                                  // "OPEN <site>\r\n"
    curl_socket_t handedOver = CURL_SOCKET_BAD;       // connected here, curl must not connect again
    QString failure;                                  // why the last handshake failed
    const std::function<bool()> *keepGoing = nullptr;
};

quint16 PortOf(const curl_sockaddr *address)
{
    if (address->family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address->addr)->sin_port);
    if (address->family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address->addr)->sin6_port);
    return 0;
}

// Waits for the socket in slices, so a stop request is heard.
bool WaitFor(int fd, short events, Clock::time_point deadline, const Firewall &firewall, QString &error)
{
    for (;;) {
        if (firewall.keepGoing && *firewall.keepGoing && !(*firewall.keepGoing)()) {
            error = u"Подключение остановлено"_s;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = u"Firewall не отвечает"_s;
            return false;
        }
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, int(std::min<long long>(left, 200)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
}

// One reply, multi-line ones included, read a byte at a time so nothing meant for curl is taken.
bool ReadReply(int fd, const Firewall &firewall, QByteArray &reply, QString &error)
{
    const auto deadline = Clock::now() + std::chrono::seconds(ReadTimeoutSeconds);
    reply.clear();
    QByteArray line;
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline, firewall, error))
            return false;
        char c = 0;
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            error = n == 0 ? u"Firewall закрыл соединение"_s : QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (n < 0)
            continue;
        line.append(c);
        if (c != '\n')
            continue;
        reply.append(line);
        // The last line of a reply is the code followed by a blank.
        const bool last = line.size() >= 4 && line.at(3) == ' ' && line.left(3) == reply.left(3);
        line.clear();
        if (last)
            return true;
    }
}

bool Handshake(int fd, const curl_sockaddr *address, Firewall &firewall)
{
    QString &error = firewall.failure;
    const QString where = u"Firewall: "_s;
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, &address->addr, address->addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = where + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (!WaitFor(fd, POLLOUT, Clock::now() + std::chrono::seconds(ConnectTimeoutSeconds), firewall, error)) {
            error = where + error;
            return false;
        }
        int code = 0;
        socklen_t length = sizeof code;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length);
        if (code != 0) {
            error = where + QString::fromLocal8Bit(std::strerror(code));
            return false;
        }
    }
    QByteArray greeting;
    if (!ReadReply(fd, firewall, greeting, error)) {
        error = where + error;
        return false;
    }
    if (!greeting.startsWith('2')) {
        error = where + QString::fromUtf8(greeting.trimmed());
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(ReadTimeoutSeconds);
    for (qsizetype sent = 0; sent < firewall.open.size();) {
        if (!WaitFor(fd, POLLOUT, deadline, firewall, error)) {
            error = where + error;
            return false;
        }
        const ssize_t n = ::send(fd, firewall.open.constData() + sent, size_t(firewall.open.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            error = where + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        sent += std::max<ssize_t>(n, 0);
    }
    return true;
}

curl_socket_t OpenSocket(void *user, curlsocktype purpose, curl_sockaddr *address)
{
    auto *firewall = static_cast<Firewall *>(user);
    const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    // Data connections never go to the port the control connection uses.
    if (fd == CURL_SOCKET_BAD || purpose != CURLSOCKTYPE_IPCXN || PortOf(address) != firewall->port)
        return fd;
    firewall->failure.clear();
    if (!Handshake(fd, address, *firewall)) {
        close(fd);
        return CURL_SOCKET_BAD;
    }
    firewall->handedOver = fd;
    return fd;
}

int SocketOptions(void *user, curl_socket_t fd, curlsocktype)
{
    auto *firewall = static_cast<Firewall *>(user);
    return fd == firewall->handedOver ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

// --- One transfer -----------------------------------------------------------------

// Lives as long as the handle, so curl's pointers to it never dangle (QUIT on
// clean-up still reports the server's answer).
struct Transfer {
    QFile *file = nullptr;
    std::function<bool()> keepGoing;
    bool stopped = false;
    QByteArrayList replies;   // the server's answers, to tell which command failed
};

size_t ReadChunk(char *buffer, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    if (!transfer->file)
        return 0;
    const qint64 n = transfer->file->read(buffer, qint64(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

// What a transfer brings down (only the listing that checks an SFTP folder) is not wanted.
size_t Discard(char *, size_t size, size_t count, void *) { return size * count; }

size_t KeepReply(char *data, size_t size, size_t count, void *user)
{
    static_cast<Transfer *>(user)->replies.append(QByteArray(data, qsizetype(size * count)));
    return size * count;
}

int Progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(user);
    if (transfer->keepGoing && !transfer->keepGoing())
        transfer->stopped = true;
    return transfer->stopped ? 1 : 0;
}

Uploader *g_uploader = nullptr;

UploadResult UploadFilesWith(Uploader &uploader, const FtpSettings &settings, const QStringList &localFiles,
                             const std::function<bool(int, int)> &progress, const std::function<bool()> &keepGoing)
{
    const int total = int(localFiles.size());
    UploadResult result = uploader.Connect(settings, keepGoing);
    for (int done = 0; result.ok && done <= total; ++done) {
        if (progress && !progress(done, total) && done < total)
            result = Failed(UploadFailure::Stopped, FtpTransferError(), u"Выгрузка остановлена"_s);
        else if (done < total)
            result = uploader.Put(localFiles.at(done), keepGoing);
    }
    uploader.Disconnect();
    return result;
}

} // namespace

QString FtpConnectError(const QString &detail)
{
    return u"Невозможно подключиться к серверу FTP.\r\n"_s + detail;
}

QString FtpFolderError(const QString &folder)
{
    return u"Невозможно на сервере FTP зайти в директорию "_s + folder;
}

QString FtpTransferError()
{
    return u"Выгрузка данных не завершена"_s;
}

struct CurlFtpUploader::Session {
    Site site;
    QString host;         // whose certificate or key is checked
    QByteArray server;    // "ftp://host:port/"
    QString folderText;   // as typed
    QByteArray folder;    // encoded, ending in '/', or empty for the login folder
    Firewall firewall;
    List connectTo;       // through a firewall: the site's address to the firewall's
    std::optional<curl_khmatch> hostKey;   // how the SFTP site's key compared, once seen
    bool plainFallback = false;   // a second try in plain FTP (see Connect)
    Transfer transfer;
    char errorText[CURL_ERROR_SIZE] = {};
    bool connected = false;
    // Last, so it goes first: its clean-up still writes to transfer and errorText.
    std::unique_ptr<CURL, EasyDeleter> curl;

    ~Session()
    {
        // Cleaning up the handle sends QUIT on the open connection; a server gone
        // quiet must not hold the window long.
        if (curl)
            curl_easy_setopt(curl.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, QuitTimeoutSeconds);
    }

    // Runs the prepared request, reading from file (if any); keepGoing is heard only meanwhile.
    CURLcode perform(QFile *file, const std::function<bool()> &keepGoing)
    {
        transfer.file = file;
        transfer.keepGoing = keepGoing;
        transfer.stopped = false;
        transfer.replies.clear();
        firewall.keepGoing = &keepGoing;
        errorText[0] = 0;
        CURL *h = curl.get();
        const CURLcode code = curl_easy_perform(h);
        firewall.keepGoing = nullptr;
        transfer.file = nullptr;
        transfer.keepGoing = {};
        // The lists belong to the caller and are about to go.
        curl_easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
        return code;
    }

    // Fills site's server address, host, firewall and connectTo from the settings.
    bool locate(const FtpSettings &settings, QString &error);
    // Sets TLS (FTP) or the host key check and the login key (SFTP).
    void secure(const FtpSettings &settings);

    // The window's sentence for a failed connection: a secure connection refused, or curl's text.
    QString connectError(CURLcode code) const
    {
        if (code == CURLE_USE_SSL_FAILED)
            return FtpConnectError(u"Сервер не предлагает защищённого соединения"_s);
        if (site.isSftp() && hostKey && *hostKey != CURLKHMATCH_OK)
            return FtpConnectError(HostKeyRefusedText(host, *hostKey));
        if (!site.isSftp() && IsCertificateRefused(code))
            return FtpConnectError(CertificateRefusedText(host));
        return FtpConnectError(describe(code));
    }

    bool folderMissing(CURLcode code) const
    {
        return code == CURLE_REMOTE_ACCESS_DENIED || (site.isSftp() && code == CURLE_REMOTE_FILE_NOT_FOUND);
    }

    QString describe(CURLcode code) const
    {
        // A refused firewall says more than curl's "could not connect".
        if (firewall.used && !firewall.failure.isEmpty() && code == CURLE_COULDNT_CONNECT)
            return firewall.failure;
        QString text = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
        // The server's own words say more than curl's summary ("Timeout was reached" for a 421).
        const QString reply = transfer.replies.isEmpty() ? QString() : QString::fromUtf8(transfer.replies.last().trimmed());
        if (reply.startsWith(u'4') || reply.startsWith(u'5'))
            text += u" ("_s + reply + u")"_s;
        return text;
    }
};

CurlFtpUploader::CurlFtpUploader() = default;

CurlFtpUploader::~CurlFtpUploader() { Disconnect(); }

// Where the session goes: the site's own address, or the firewall's, which is told
// the site by "OPEN <site>". Through a firewall the site's name stays in the address
// where it can be split, so that a TLS certificate is checked against it.
bool CurlFtpUploader::Session::locate(const FtpSettings &settings, QString &error)
{
    const QString firewallHost = settings.firewall.trimmed();
    int port = site.defaultPort();
    if (firewallHost.isEmpty())
        return SplitSite(site.address, site.defaultPort(), host, port, error) &&
               ServerUrl(site.scheme, host, port, server, error);
    if (site.scheme != u"ftp") {
        error = u"Через firewall можно подключиться только к сайту FTP"_s;
        return false;
    }
    int firewallPort = DefaultFtpPort;
    QByteArray firewallUrl;
    if (!ParsePort(settings.port, DefaultFtpPort, firewallPort, error) ||
        !ServerUrl(site.scheme, firewallHost, firewallPort, firewallUrl, error))
        return false;
    firewall.used = true;
    firewall.port = quint16(firewallPort);
    // The site's own address goes to the firewall as typed; it never has to make sense here.
    firewall.open = "OPEN " + site.address.toUtf8() + "\r\n";
    QString unused;
    if (SplitSite(site.address, site.defaultPort(), host, port, unused) &&
        ServerUrl(site.scheme, host, port, server, unused)) {
        const auto hostOf = [](const QByteArray &url) { return QUrl::fromEncoded(url).host(QUrl::FullyEncoded).toUtf8(); };
        connectTo = MakeList({hostOf(server) + ':' + QByteArray::number(port) + ':' + hostOf(firewallUrl) + ':' +
                              QByteArray::number(firewallPort)});
        return true;
    }
    host = firewallHost;
    server = firewallUrl;
    return true;
}

// libcurl 7.87 and 7.88 (Debian 12's) forget TLS on an active data connection after
// PROT P, so servers refuse the transfer (fixed in 8.0).
bool ActiveDataCannotBeSecure(bool passive)
{
    const unsigned version = curl_version_info(CURLVERSION_NOW)->version_num;
    return !passive && version >= 0x075700 && version < 0x080000;
}

long TlsLevel(const FtpSettings &settings, const Site &site, bool plainFallback)
{
    if (plainFallback)
        return CURLUSESSL_NONE;
    const bool required = settings.secureOnly || site.scheme == u"ftps";
    // Where active data connections cannot be secure, the login and commands still are.
    if (ActiveDataCannotBeSecure(settings.passive))
        return CURLUSESSL_CONTROL;
    return required ? CURLUSESSL_ALL : CURLUSESSL_TRY;
}

void CurlFtpUploader::Session::secure(const FtpSettings &settings)
{
    CURL *h = curl.get();
    if (!site.isSftp()) {
        // TLS whenever the server offers it (always for ftps://), and only TLS when asked.
        curl_easy_setopt(h, CURLOPT_USE_SSL, TlsLevel(settings, site, plainFallback));
        // At most TLS 1.2: over TLS 1.3 with a resumed session, a second upload in one
        // session arrived cut short at a server (pyftpdlib) while libcurl 7.88 said done.
        curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        UseCertificateStore(h);
        return;
    }
    const QByteArray knownHosts = QFile::encodeName(KnownHostsFile());
    curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, knownHosts.constData());
    curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, CheckHostKey);
    curl_easy_setopt(h, CURLOPT_SSH_KEYDATA, &hostKey);
    curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PUBLICKEY | CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_AGENT));
    const QString key = PrivateKeyFile(settings);
    if (!key.isEmpty())
        curl_easy_setopt(h, CURLOPT_SSH_PRIVATE_KEYFILE, QFile::encodeName(key).constData());
    // A key kept under a passphrase opens with the password.
    curl_easy_setopt(h, CURLOPT_KEYPASSWD, settings.password.toUtf8().constData());
}

UploadResult CurlFtpUploader::Connect(const FtpSettings &settings, const std::function<bool()> &keepGoing)
{
    UploadResult result = connect(settings, keepGoing, false);
    // TLS required for the login alone (see TlsLevel) leaves no way to try it: a server
    // without it is tried again in plain FTP, unless the settings want TLS.
    if (!result.ok && m_noTlsOffered && !settings.secureOnly && ActiveDataCannotBeSecure(settings.passive))
        result = connect(settings, keepGoing, true);
    return result;
}

UploadResult CurlFtpUploader::connect(const FtpSettings &settings, const std::function<bool()> &keepGoing,
                                      bool plainFallback)
{
    Disconnect();
    InitCurlOnce();
    m_noTlsOffered = false;
    auto session = std::make_unique<Session>();
    session->plainFallback = plainFallback;

    QString error;
    session->site = CleanSite(settings.site);
    if (session->site.address.isEmpty())
        return Failed(UploadFailure::Connect, FtpConnectError(u"Не указан адрес сайта FTP"_s), u"Не указан адрес сайта FTP"_s);
    if (!session->locate(settings, error))
        return Failed(UploadFailure::Connect, FtpConnectError(error), error);
    session->folderText = settings.folder;
    session->folder = session->site.isSftp() ? EncodeSftpFolder(settings.folder) : EncodeFolder(settings.folder);

    session->curl.reset(curl_easy_init());
    if (!session->curl) {
        const QString detail = QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT));
        return Failed(UploadFailure::Connect, FtpConnectError(detail), detail);
    }
    CURL *h = session->curl.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, session->site.scheme.toLatin1().constData());
    // Only the firewall setting may put something between us and the site.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, session->connectTo.get());
    if (!settings.user.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, settings.password.toUtf8().constData());
    }
    session->secure(settings);
    // One "CWD <folder>", as the folder was typed, and no directories made on the way.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(h, CURLOPT_FTPPORT, settings.passive ? nullptr : "-");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, ReadTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ReadTimeoutSeconds);
    // Signals for name look-up time-outs do not mix with threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, session->errorText);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &session->transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, KeepReply);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &session->transfer);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadChunk);
    curl_easy_setopt(h, CURLOPT_READDATA, &session->transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    if (session->firewall.used) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &session->firewall);
        curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, SocketOptions);
        curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &session->firewall);
    }

    // Log in and enter the folder without transferring anything; the connection stays
    // open. SFTP has no folder to enter: listing it tells whether it is there.
    const QByteArray url = session->server + session->folder;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, session->site.isSftp() ? 0L : 1L);
    const CURLcode code = session->perform(nullptr, keepGoing);
    if (code != CURLE_OK) {
        const QString detail = session->describe(code);
        m_noTlsOffered = code == CURLE_USE_SSL_FAILED;
        // Going out of scope closes the connection with QUIT, as after a refused folder.
        if (session->transfer.stopped)
            return Failed(UploadFailure::Stopped, FtpConnectError(detail), detail);
        if (session->folderMissing(code))
            return Failed(UploadFailure::Folder, FtpFolderError(settings.folder), detail);
        return Failed(UploadFailure::Connect, session->connectError(code), detail);
    }
    session->connected = true;
    m_session = std::move(session);
    return {true, UploadFailure::None, {}, {}};
}

bool CurlFtpUploader::IsConnected() const { return m_session && m_session->connected; }

UploadResult CurlFtpUploader::Put(const QString &localFile, const std::function<bool()> &keepGoing)
{
    if (!IsConnected())
        return Failed(UploadFailure::Transfer, FtpTransferError(), u"Нет подключения к серверу FTP"_s);
    const QString name = QFileInfo(localFile).fileName();
    if (name.isEmpty() || name.contains(u'\r') || name.contains(u'\n'))
        return Failed(UploadFailure::Transfer, FtpTransferError(), u"Неверное имя файла «"_s + localFile + u"»"_s);
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return Failed(UploadFailure::Transfer, FtpTransferError(), localFile + u": "_s + file.errorString());

    Session &session = *m_session;
    CURL *h = session.curl.get();
    const QByteArray finalName = name.toUtf8();
    const QByteArray partName = (name + PartSuffix).toUtf8();
    // Under a temporary name first, so a broken upload never leaves a cut-off file
    // where customers look for it.
    const QByteArray url = session.server + session.folder + QUrl::toPercentEncoding(name + PartSuffix);
    const bool sftp = session.site.isSftp();
    const QByteArray sftpPart = SftpCommandPath(session.folderText, name + PartSuffix);
    const QByteArray sftpFinal = SftpCommandPath(session.folderText, name);
    const List rename = sftp ? MakeList({"rename " + sftpPart + ' ' + sftpFinal})
                             : MakeList({"RNFR " + partName, "RNTO " + finalName});
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, rename.get());
    CURLcode code = session.perform(&file, keepGoing);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    const Transfer &transfer = session.transfer;
    bool stopped = transfer.stopped;

    // Some servers (IIS among them, and OpenSSH's SFTP) refuse to rename onto an
    // existing file: once the upload is whole (for FTP: RNFR was accepted with 350),
    // remove the old file and rename again.
    const bool renameRefused = code == CURLE_QUOTE_ERROR &&
        (sftp || std::any_of(transfer.replies.cbegin(), transfer.replies.cend(),
                             [](const QByteArray &reply) { return reply.startsWith("350 "); }));
    if (renameRefused) {
        const QByteArray folderUrl = session.server + session.folder;
        const List replace = sftp ? MakeList({"rm " + sftpFinal, "rename " + sftpPart + ' ' + sftpFinal})
                                  : MakeList({"DELE " + finalName, "RNFR " + partName, "RNTO " + finalName});
        curl_easy_setopt(h, CURLOPT_URL, folderUrl.constData());
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_POSTQUOTE, replace.get());
        code = session.perform(nullptr, keepGoing);
        stopped = transfer.stopped;
    }
    if (code != CURLE_OK) {
        const QString detail = code == CURLE_ABORTED_BY_CALLBACK && file.error() != QFileDevice::NoError
            ? localFile + u": "_s + file.errorString()
            : session.describe(code);
        return Failed(stopped ? UploadFailure::Stopped : UploadFailure::Transfer, FtpTransferError(), detail);
    }
    return {true, UploadFailure::None, {}, {}};
}

void CurlFtpUploader::Disconnect() { m_session.reset(); }

Uploader &DefaultUploader()
{
    static CurlFtpUploader curl;
    return g_uploader ? *g_uploader : curl;
}

void SetDefaultUploader(Uploader *uploader) { g_uploader = uploader; }

UploadResult UploadFiles(Uploader &uploader, const FtpSettings &settings, const QStringList &localFiles,
                         const std::function<bool(int, int)> &progress)
{
    return UploadFilesWith(uploader, settings, localFiles, progress, {});
}

UploadResult RunKeepingUiAlive(const std::function<UploadResult(const std::function<bool()> &keepGoing)> &work)
{
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::atomic<bool> abandoned{false};
    UploadResult result;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            result = work([&] { return !abandoned.load(); });
        } catch (const std::exception &e) {
            const QString detail = QString::fromUtf8(e.what());
            result = Failed(UploadFailure::Transfer, FtpTransferError(), detail);
        }
        done = true;
        // Posted, so it also ends the wait when it arrives before the loop has started.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    }));
    worker->start();
    if (!done)
        loop.exec();
    // The loop also ends when the application quits; the upload is not wanted then.
    if (!done)
        abandoned = true;
    worker->wait();
    return result;
}

UploadResult UploadKeepingUiAlive(Uploader &uploader, const FtpSettings &settings, const QStringList &localFiles,
                                  const std::function<bool(int, int)> &progress)
{
    return RunKeepingUiAlive([&](const std::function<bool()> &keepGoing) {
        return UploadFilesWith(uploader, settings, localFiles, progress, keepGoing);
    });
}

UploadResult RunDirectly(const UploadWork &work) { return work({}); }

UploadResult ConnectForPublishing(Uploader &uploader, const FtpSettings &settings, const UploadRunner &run)
{
    UploadResult result = run([&](const std::function<bool()> &keepGoing) { return uploader.Connect(settings, keepGoing); });
    if (result.ok && !uploader.IsConnected())
        result = Failed(UploadFailure::Connect, u"Невозможно подключиться к серверу FTP"_s, u"Нет подключения"_s);
    return result;
}

std::function<UploadResult(const QString &file)> UploadStep(Uploader &uploader, const UploadRunner &run)
{
    return [&uploader, run](const QString &file) {
        return run([&](const std::function<bool()> &keepGoing) { return uploader.Put(file, keepGoing); });
    };
}

bool FtpSettingsFromUrl(const QString &url, FtpSettings &settings, QString &error)
{
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != u"ftp" && scheme != u"ftps" && scheme != u"sftp")) {
        error = u"Неверный адрес сайта «"_s + url + u"»: нужен ftp://, ftps:// или sftp://пользователь@сайт/папка"_s;
        return false;
    }
    if (!address.password().isEmpty()) {
        error = u"Пароль не указывается в адресе: его берут из переменной VITRELLA_FTP_PASSWORD или спрашивают"_s;
        return false;
    }
    QUrl site;
    site.setScheme(scheme);
    site.setHost(address.host());
    site.setPort(address.port());
    settings.site = site.toString();
    settings.user = address.userName();
    QString folder = address.path();
    if (folder.startsWith(u"/~/"_s))
        folder = folder.mid(3);
    else if (folder.startsWith(u'/'))
        folder = folder.mid(1);
    settings.folder = folder;
    return true;
}
