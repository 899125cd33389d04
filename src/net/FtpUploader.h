#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Uploading the update package (archive and pictures) to a folder of an FTP site,
// over FTP, FTP over TLS or SFTP.
//
// "host[:port]" (or "ftp://host[:port]") is FTP on port 21 that turns to TLS (AUTH TLS)
// whenever the server offers it, and only does so with secureOnly. "ftps://host[:port]"
// is FTP inside TLS from the first byte (implicit TLS, port 990), for the old servers
// that offer only that. With libcurl 7.87 and 7.88 (Debian 12's), which cannot secure
// active data connections, active transfers go in the clear after a login in TLS. Certificates are checked as for downloads (UseCertificateStore
// in CurlTls.h). "sftp://host[:port]" is SFTP (port 22): the site's key must be the one
// ~/.ssh/known_hosts holds for it, and the login is by a key (the settings' or the
// usual ones in ~/.ssh, or ssh-agent's) or by the password.

// The FTP fields of the publishing window, as typed.
struct FtpSettings {
    QString site;       // host, optionally "host:port", and the scheme as above
    QString folder;     // folder on the site; empty for the login folder, "/..." from the root
    QString user;
    QString password;   // also opens an SFTP key kept under a passphrase
    bool passive = false;   // passive data connections; active ones otherwise
    bool secureOnly = false;   // FTP only over TLS: a server that offers none fails to connect
    QString firewall;   // host of an FTP firewall opened by "OPEN <site>"; empty for a direct connection
    QString port;       // port of that firewall; empty for 21
    QString privateKey; // SFTP: the private key file; empty for ~/.ssh/id_ed25519, id_ecdsa or id_rsa
};

enum class UploadFailure {
    None,
    Connect,    // no connection, refused login, a bad setting
    Folder,     // the folder cannot be entered
    Transfer,   // an upload failed
    Stopped,    // keepGoing or progress said stop
};

struct UploadResult {
    bool ok = false;
    UploadFailure failure = UploadFailure::None;
    QString error;    // the text the publishing window shows; empty on success
    QString detail;   // what went wrong, from curl or the file system; empty on success
};

// The texts the publishing window shows for each kind of failure. A connection fails
// with curl's text as the reason, or with a sentence of its own where the connection
// was not safe: "Сервер не предлагает защищённого соединения" (secureOnly), a refused
// certificate (CertificateRefusedText), an SFTP site's key unknown or changed.
QString FtpConnectError(const QString &reason);   // "Невозможно подключиться к серверу FTP.\r\n" + reason
QString FtpFolderError(const QString &folder);    // "Невозможно на сервере FTP зайти в директорию " + folder
QString FtpTransferError();                       // "Выгрузка данных не завершена"

// An FTP session: connect once, upload file after file into the folder, disconnect.
// Windows get it from DefaultUploader() so tests can swap it. Not for use by two
// threads at once, but it may move between threads from one call to the next.
class Uploader {
public:
    virtual ~Uploader() = default;
    // Connects (through the firewall when one is set), logs in and changes to the
    // folder. A folder that cannot be entered fails with UploadFailure::Folder and
    // leaves the session disconnected. keepGoing is polled while waiting; false aborts.
    virtual UploadResult Connect(const FtpSettings &settings, const std::function<bool()> &keepGoing = {}) = 0;
    virtual bool IsConnected() const = 0;
    // Uploads the local file under its own name into the folder, replacing a file
    // of that name. The old file stays whole until the new one is complete.
    virtual UploadResult Put(const QString &localFile, const std::function<bool()> &keepGoing = {}) = 0;
    // Says goodbye to the server; harmless when not connected.
    virtual void Disconnect() = 0;
};

// libcurl. Binary transfers, 15 s to connect, 60 s of silence or a stalled transfer
// fail. No proxy from the environment: the firewall setting is the only detour.
// Each file goes up as "<name>.part" and is renamed when complete.
class CurlFtpUploader : public Uploader {
public:
    CurlFtpUploader();
    ~CurlFtpUploader() override;
    UploadResult Connect(const FtpSettings &settings, const std::function<bool()> &keepGoing = {}) override;
    bool IsConnected() const override;
    UploadResult Put(const QString &localFile, const std::function<bool()> &keepGoing = {}) override;
    void Disconnect() override;

private:
    UploadResult connect(const FtpSettings &settings, const std::function<bool()> &keepGoing, bool plainFallback);

    struct Session;
    std::unique_ptr<Session> m_session;
    bool m_noTlsOffered = false;   // the last connection failed for want of TLS
};

// The program's uploader: a CurlFtpUploader unless a test has set another one.
Uploader &DefaultUploader();
// Replaces the program's uploader (not owned); null brings back the CurlFtpUploader.
void SetDefaultUploader(Uploader *uploader);

// Connects, uploads every file in turn and disconnects, on every path.
// progress(done, total) is called before each file and once after the last;
// false stops before the next file (UploadFailure::Stopped).
UploadResult UploadFiles(Uploader &uploader, const FtpSettings &settings, const QStringList &localFiles,
                         const std::function<bool(int done, int total)> &progress = {});

// Runs work on a worker thread and waits in an event loop, so the windows keep
// working meanwhile. The keepGoing handed to work turns false should the
// application quit during the wait.
UploadResult RunKeepingUiAlive(const std::function<UploadResult(const std::function<bool()> &keepGoing)> &work);

// Work on a session and what runs it: RunKeepingUiAlive in the windows, RunDirectly
// on the command line.
using UploadWork = std::function<UploadResult(const std::function<bool()> &keepGoing)>;
using UploadRunner = std::function<UploadResult(const UploadWork &work)>;
UploadResult RunDirectly(const UploadWork &work);

// Publishing to a site: connects the session through run (one that says it connected
// but is not fails with FtpConnectError too), and the upload step PublishOptions takes,
// which puts each file through that session.
UploadResult ConnectForPublishing(Uploader &uploader, const FtpSettings &settings, const UploadRunner &run);
std::function<UploadResult(const QString &file)> UploadStep(Uploader &uploader, const UploadRunner &run);

// The settings of an address "ftp://user@host[:port]/folder" (also ftps:// and sftp://):
// the folder as the window's field takes it ("/dir": "dir" in the login folder,
// "//dir": "/dir" from the root). No password may be in the address. False, with
// error in Russian, for anything else.
bool FtpSettingsFromUrl(const QString &url, FtpSettings &settings, QString &error);

// UploadFiles on a worker thread (progress is called there), the windows kept alive.
UploadResult UploadKeepingUiAlive(Uploader &uploader, const FtpSettings &settings, const QStringList &localFiles,
                                  const std::function<bool(int done, int total)> &progress = {});
