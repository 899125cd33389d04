#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TDM;

// A text of the catalogue as installers write it: data, never code, so every line
// break and control character becomes a blank.
QString InstallerText(const QString &text);

// The catalogue's name in installers: the main window's caption without the
// characters a script or a file name cannot hold, as InstallerText writes it.
QString InstallerApplicationName(const QString &mainCaption);

// The Inno Setup script of the customer's installer, line by line. programDir and
// installerPath end as the program has them (programDir with its separator).
QStringList SetupScriptLines(const QString &applicationName, const QString &companyName, const QString &programDir,
                             const QString &installerPath);

// Gives the catalogue its signing record (identity, the supplier's public key; the key
// made when missing), marks it as a customer's copy with today's price date, closes the
// connection, copies the database file to copyPath, opens the connection again
// (its after-connect handling sees the customer's copy) and marks the catalogue as
// the supplier's again, committed at once. The copy replaces an older one only
// when it is complete. When the copy fails, the catalogue is the supplier's all the
// same and AppError says why.
// A catalogue on a server is never closed nor marked: its copy is a local file made
// through the server's backup and the embedded engine's restore, marked as the
// customer's copy, and the server's catalogue only gets the signing record and the date.
void MakeCustomerCopy(TDM &dm, const QString &copyPath);

// Starts the Inno Setup compiler on "setup.iss" in programDir when one is on the
// PATH, without waiting; false when there is none.
bool StartSetupCompiler(const QString &programDir);

// What the installer command wrote, for its report.
struct InstallerFiles {
    QString linuxInstaller;    // catalog.run
    QString setupScript;       // setup.iss, the Windows installer's script
    QString catalogueCopy;     // Vitrella.bak, the customer's copy the script takes
    QString windowsInstaller;  // catalog.exe; empty when no Inno Setup compiler was started for it
};
// The report of the installer command: one sentence, then every file written with its
// full path, and what becomes of the Windows installer.
QString InstallerReport(const InstallerFiles &files);

// The Debian packages the program needs to run.
QStringList RuntimePackages();

// What the Linux installer carries.
struct LinuxInstallerContent {
    QString applicationName;
    QString programFile;     // the program to install
    QString helpFolder;      // its help pages
    QString catalogueCopy;   // the customer's copy of the catalogue
};
// How far packing the installer's files is: bytes read of all there are. Called on
// the thread that writes the installer.
using InstallerProgress = std::function<void(qint64 done, qint64 total)>;
// Writes a self-contained installer for one user without root: a shell script
// followed by the files it installs. Written atomically; throws AppError. Touches
// only files, so it may run on a thread of its own.
void WriteLinuxInstaller(const QString &path, const LinuxInstallerContent &content,
                         const InstallerProgress &progress = {});
