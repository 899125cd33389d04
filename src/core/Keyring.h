#pragma once

#include <QString>

#include <optional>

class TAppIni;

// The desktop keyring (the Secret Service of GNOME Keyring or KeePassXC, KWallet, the
// Windows credential store) through QtKeychain: where passwords go instead of the
// settings file. Entries belong to the service "Vitrella" and are named by a key.
// QtKeychain answers asynchronously; each call here waits for the answer in a local
// event loop that holds back the user's input, at most DeadlineMs, so that a window
// can call it in line. A failure throws AppError, the keyring's own text as its detail.
class Keyring {
public:
    // Long enough for the user to unlock a locked keyring when the desktop asks.
    static constexpr int DeadlineMs = 60000;

    // Whether there is a keyring service at all: on Linux, the Secret Service or KWallet
    // running on the session bus or startable there. Without one every other call
    // throws before anything is written anywhere.
    static bool IsAvailable();

    // The password kept under key, or nothing when there is none.
    static std::optional<QString> Read(const QString &key);
    // Creates or replaces the entry.
    static void Write(const QString &key, const QString &password);
    // Removing an entry that is not there is no error.
    static void Remove(const QString &key);
};

// The key of an FTP site's password: two sites, or two users of one site, keep two.
QString FtpPasswordKey(const QString &site, const QString &user);

// The settings of the publish window that name the FTP account and its password.
namespace FtpSetting {
inline constexpr char Site[] = "edtFTPSite";
inline constexpr char User[] = "edtFTPUser";
// Whether the password is kept in the keyring (a boolean, off when missing).
inline constexpr char RememberPassword[] = "chkFTPRememberPassword";
// Where earlier versions kept the password itself, as plain text.
inline constexpr char OldPassword[] = "edtFTPPassword";
} // namespace FtpSetting

// Takes the password an earlier version left in the settings out of them: into the
// keyring under the site and user stored beside it, with "remember" switched on, when
// there is a keyring and it takes the password; out of the settings file in any case.
// Does nothing when the settings hold no password. Returns whether the keyring got it.
// Throws AppError only when the settings cannot be written.
bool MoveOldFtpPasswordToKeyring(TAppIni &ini);
