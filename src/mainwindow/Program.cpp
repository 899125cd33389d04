// The program entry: settings and folders, number format, the main window, the
// splash on the first start, the database, then the event loop.

#include "core/AppError.h"
#include "core/NumericLocale.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"
#include "db/Schema.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ServerLoginDialog.h"
#include "widgets/AboutDialog.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"
#include "widgets/HintWindows.h"
#include "widgets/QtTranslations.h"
#include "widgets/SplashWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <csignal>
#include <memory>
#include <thread>

#include <pthread.h>

namespace {

// The folder of the program file, known before the application object exists.
QString programFilePath(char **argv)
{
#ifdef Q_OS_LINUX
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return self.canonicalFilePath();
#endif
    return QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
}

// The general error handler: an error no window caught is shown, and the program goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const AppError &e) {
            ShowErrorWithDetails(e.message(), e.detail());
        } catch (const std::exception &e) {
            ShowErrorMessage(QString::fromLocal8Bit(e.what()));
        }
        return false;
    }
};

// The end of the session (SIGTERM) or Ctrl+C: the main window closes as on an
// ordinary exit, keeping what is pending. A timer on the user-interface thread acts
// on the request once the program has started, so one that comes during start-up
// ends the program as soon as it can.
std::atomic<bool> terminationRequested{false};

// The two signals are blocked in every thread (threads started later inherit that)
// and taken by a thread of their own, so that no library's handler ever runs for
// them: the database engine's would shut the engine down under the program.
void takeTerminationSignals()
{
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGTERM);
    sigaddset(&taken, SIGINT);
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    std::thread([taken] {
        for (;;) {
            int which = 0;
            if (sigwait(&taken, &which) == 0)
                terminationRequested = true;
        }
    }).detach();
}

// Watches from the first moment of the main window on. A dialog that waits for an
// answer (the start's price reminder, say) is answered "no" first, since the window
// under it cannot close while it waits; the main window closes once the start is done.
void watchForTermination(TMainForm &mainForm, const bool &started)
{
    auto *timer = new QTimer(&mainForm);
    QObject::connect(timer, &QTimer::timeout, &mainForm, [&mainForm, &started] {
        if (!terminationRequested)
            return;
        if (QWidget *waiting = QApplication::activeModalWidget()) {
            waiting->close();
            return;   // the next tick goes on
        }
        if (started && terminationRequested.exchange(false))
            mainForm.CloseForSystemShutdown();
    });
    timer->start(100);
}

// "--which-catalogue": the catalogue the program would open and whether it is a
// customer's copy, for whoever installs or supports it; no window is opened.
int printCatalogue(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    UseCNumericLocale();
    QTextStream out(stdout);
    TDM dm;
    dm.DatabaseName = CataloguePath();
    out << dm.DatabaseName << Qt::endl;
    try {
        dm.Connect();
        out << (dm.IsEditable() ? "редактирование" : "покупатель") << Qt::endl;
        dm.Disconnect();
    } catch (const AppError &e) {
        QTextStream(stderr) << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}

// The login window, cancelled by the end of the session or Ctrl+C as the main window
// would be closed by them.
bool askLoginUnlessTerminated(const QString &address)
{
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (QWidget *waiting = QApplication::activeModalWidget(); waiting && terminationRequested)
            waiting->close();
    });
    watch.start(100);
    return AskServerLogin(address);
}

// A program installed for the supplier from the package (its help under the prefix, not
// beside it) has no catalogue of its own at the first start: rather than closing, it offers
// a new empty one in the user's data folder, where it looks for one from then on.
void offerNewCatalogue()
{
    const QString path = CataloguePath();
    const bool installed = HelpFolder(ProgramDir()) != QDir(ProgramDir()).filePath(QStringLiteral("help"));
    if (!installed || path != JoinPath(ProgramDir(), QStringLiteral("Vitrella.fdb")) || QFileInfo::exists(path))
        return;
    const QString created = JoinPath(AppDataDir(), QStringLiteral("Vitrella.fdb"));
    if (!ShowQueryDialog(QMessageBox::Question,
                         QStringLiteral("Каталог ещё не создан. Создать новый пустой каталог в файле ") + created +
                             QStringLiteral("?\r\n\r\nСуществующий каталог открывается так: Vitrella --catalogue ФАЙЛ"),
                         QStringLiteral("Новый каталог"), true, false))
        return;
    try {
        CreateCatalogue(created);
    } catch (const DbError &e) {
        ShowErrorWithDetails(QStringLiteral("Не удалось создать каталог ") + created, e.engineText());
    }
}

// "--catalogue FILE|ADDRESS": the catalogue of this run. A file chosen so puts the server
// catalogue last opened aside, so that the next start follows the usual rules again.
void takeGivenCatalogue(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--catalogue"));
    if (at < 0 || at + 1 >= arguments.size())
        return;
    const QString given = arguments[at + 1];
    SetGivenCatalogue(given);
    if (!IsServerAddress(given)) {
        try {
            AppIni().Remove(QString::fromLatin1(LastServerCatalogue));
        } catch (const AppError &) {
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    PreferRussianDates();   // before anything reads the locale: Qt reads it once
    if (argc == 2 && qstrcmp(argv[1], "--version") == 0) {
        std::printf("Vitrella %s\n", VITRELLA_VERSION);
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], "--which-catalogue") == 0) {
        int result = 1;
        try {
            PrepareAppStorage(programFilePath(argv));
            result = printCatalogue(argc, argv);
        } catch (const AppError &e) {
            QTextStream(stderr) << e.message() << Qt::endl;
        }
        ShutdownDatabaseEngine();
        return result;
    }
    takeTerminationSignals();
    // Settings and folders come first; without the data folder the program cannot run.
    QString preparationError;
    try {
        PrepareAppStorage(programFilePath(argv));
    } catch (const AppError &e) {
        preparationError = e.message();
    }

    TApplication app(argc, argv);
    // The application object took the user's locale for the C library too; numbers
    // that libraries write into files keep their point.
    UseCNumericLocale();
    QApplication::setApplicationName(QStringLiteral("Vitrella"));
    InstallQtTranslations(app);   // Qt's own dialogs speak Russian too
    if (!preparationError.isEmpty()) {
        ShowErrorMessage(preparationError);
        return 1;
    }
    // Dates in the Russian short format; numbers in files and on screen are
    // formatted by the program itself with "." and a blank.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    PrepareBalloonHints();
    LetClicksThroughHints();
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral("vitrella"), QIcon(PaintVitrellaLogo(256))));
    takeGivenCatalogue(app.arguments());
    offerNewCatalogue();
    // A server's catalogue is opened with the user's own login, asked before anything else.
    if (IsServerAddress(CataloguePath()) && !askLoginUnlessTerminated(CataloguePath())) {
        ShutdownDatabaseEngine();
        ReleaseAppStorage();
        return 1;
    }

    int result = 0;
    {
        TMainForm mainForm;
        if (AppIni().ReadBoolDef(QStringLiteral("IsShowSplash"), true)) {
            auto *shown = new TSplashForm;   // frees itself when closed
            shown->show();
            try {
                AppIni().WriteBool(QStringLiteral("IsShowSplash"), false);
            } catch (const AppError &) {
            }
        }
        QObject::connect(&mainForm, &TMainForm::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        bool started = false;
        watchForTermination(mainForm, started);
        mainForm.show();
        mainForm.raise();
        mainForm.activateWindow();
        if (mainForm.RunStartup()) {
            started = true;
            result = app.exec();
        } else {
            mainForm.close();
            result = 1;
        }
    }
    ShutdownDatabaseEngine();
    ReleaseAppStorage();
    return result;
}
