#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Uploading the update package (archive and pictures) to a folder of an FTP site.

// The FTP fields of the publishing window, as typed.
struct FtpSettings {
    QString site;       // host, optionally "host:port" (21 when no port is given)
    QString folder;     // folder on the site; empty for the login folder
    QString user;
    QString password;
    bool passive = false;   // passive data connections; active ones otherwise
    QString firewall;   // host of an FTP firewall opened by "OPEN <site>"; empty for a direct connection
    QString port;       // port of that firewall; empty for 21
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

// The texts the publishing window shows for each kind of failure.
QString FtpConnectError(const QString &detail);   // "Невозможно подключиться к серверу FTP.\r\n" + detail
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
    struct Session;
    std::unique_ptr<Session> m_session;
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

// UploadFiles on a worker thread (progress is called there), the windows kept alive.
UploadResult UploadKeepingUiAlive(Uploader &uploader, const FtpSettings &settings, const QStringList &localFiles,
                                  const std::function<bool(int done, int total)> &progress = {});
