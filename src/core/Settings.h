#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The program's per-user settings: QSettings("Norvanta", "Vitrella"), which is the
// registry key \SOFTWARE\Norvanta\Vitrella on Windows. Booleans and integers are
// stored as integers (a boolean 1 or 0), texts as strings. Nothing is cached: a
// value written by one window is read back by the next.
// A settings file is its owner's alone (mode 0600): made so before its first write,
// and one that an earlier version left readable by others is tightened on opening.
class TAppIni {
public:
    TAppIni();
    // Settings kept in the given file (INI format), for tools and tests.
    explicit TAppIni(const QString &fileName);

    // The stored value when it exists, else def. A "Def" read never writes.
    // A stored value that is not a number throws AppError.
    bool ReadBoolDef(const QString &name, bool def) const;
    int ReadIntegerDef(const QString &name, int def) const;
    QString ReadStringDef(const QString &name, const QString &def) const;
    bool ValueExists(const QString &name) const;

    // Create or overwrite the value; throws AppError when it cannot be stored.
    void WriteBool(const QString &name, bool value);
    void WriteInteger(const QString &name, int value);
    void WriteString(const QString &name, const QString &value);
    // Removes the value when there is one; throws AppError when that cannot be stored.
    void Remove(const QString &name);

private:
    void write(const QString &name, const QVariant &value);
    void store(const QString &name);
    void keepPrivate(bool makeFile) const;

    std::unique_ptr<QSettings> m_settings;
};

// Prepares the settings and the three folders before the application starts:
// ProgramDir (the program file's folder), DocumentsDir (the user's documents)
// and AppDataDir (the user's data folder + "Norvanta/Vitrella/"), creating the
// last with its parents. Throws AppError "Невозможно создать каталог " + path.
void PrepareAppStorage(const QString &programFilePath);
// The same with the folders given, for tools and tests.
void PrepareAppStorage(const QString &programDir, const QString &documentsDir, const QString &dataDir,
                       std::unique_ptr<TAppIni> settings);
void ReleaseAppStorage();

TAppIni &AppIni();
// Each ends with the native separator.
const QString &ProgramDir();
const QString &DocumentsDir();
const QString &AppDataDir();

// The catalogue the program opens: the one given for this run (SetGivenCatalogue), else
// the server's catalogue last opened (LastServerCatalogue), else "Vitrella.fdb" beside
// the program when it is there, else the one a customer's installer put into the data
// folder when that is there, else the one beside the program (whose absence start-up reports).
QString CataloguePath();
// The catalogue named on the command line (a file or a server's address), for this run.
void SetGivenCatalogue(const QString &pathOrAddress);
// The setting that keeps the address of the server's catalogue last opened.
inline constexpr char LastServerCatalogue[] = "ServerCatalogue";

// Where the program's own files are: beside it in a build folder, under the installation
// prefix (the program in PREFIX/bin) once installed. programDir is the program's folder.
// The help pages: programDir/help, else PREFIX/share/vitrella/help.
QString HelpFolder(const QString &programDir);
// A helper program the program starts: programDir/name, else PREFIX/libexec/vitrella/name.
QString HelperProgram(const QString &programDir, const QString &name);

// folder + separator + name, adding the separator only when the folder does not
// already end with one (an empty folder gets one too).
QString JoinPath(const QString &folder, const QString &name);
