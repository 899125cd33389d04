#pragma once

#include "exchange/Loader.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <atomic>
#include <functional>

class TDM;

// "Загрузка обновлений": takes the supplier's update package from a folder or from
// the web addresses of the catalogue and loads it. The load itself is LoadPackage;
// the window finds the package, shows progress, hears "Отмена" and reports.
class TLoadPriceForm : public QDialog {
    Q_OBJECT
public:
    explicit TLoadPriceForm(TDM &dm, QWidget *parent = nullptr);

    // Called after a load that completed or was stopped (the catalogue then holds
    // the load's changes and the new price date), before the window reports and closes.
    std::function<void()> afterLoad;
    // What the load did beyond the catalogue (to the basket), asked after afterLoad
    // and added to the counts of the load's message.
    std::function<QString()> loadNote;

    // "Загрузить": one load, start to end; nothing while one runs.
    void btnLoadClick();
    bool IsLoading() const { return m_busy; }
    // The counts of the last load that got to its end or was stopped.
    const LoadSummary &Summary() const { return m_summary; }
    // The user asked, after the load, to see the products it changed.
    bool ShowChangedWanted() const { return m_showChanged; }

    void done(int result) override;
    void reject() override;

    QRadioButton *rbInet;
    QLabel *lblInet;   // the address the web load takes the package from
    QRadioButton *rbFile;
    QLabel *lblDirectory;
    QLineEdit *edtDirectory;
    QToolButton *btnBrowse;
    QCheckBox *chkLoadImages;
    QProgressBar *pbMain;
    QLabel *lblInfo;
    QPushButton *btnLoad;
    QPushButton *btnClose;
    QPushButton *btnHelp;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The archive to load from, downloaded first for a web load; empty when there is none.
    QString findArchive();
    // Where the package's signature is, downloaded first for a web load (missing when it has none).
    QString findSignature();
    std::optional<QByteArray> fetchPicture(const QString &pictureName);
    bool reportProgress(const LoadProgress &progress);
    void showInetAddress();
    void showInfo(const QString &text);
    void loadFailed(const AppError &error);

    TDM &m_dm;
    QString m_workFolder;
    bool m_stopped = true;   // idle; cleared while a load runs
    bool m_busy = false;     // a click on "Загрузить" is being handled, downloads included
    std::atomic<bool> m_closeWanted = false;   // read by the download threads too
    qint64 m_lastPaint = 0;
    LoadSummary m_summary;
    bool m_showChanged = false;
};

// Shows the window modally, or hands it to the test responder; returns its result.
int ShowLoadPriceForm(TLoadPriceForm &form);
using LoadPriceFormResponder = std::function<int(TLoadPriceForm &)>;
void SetLoadPriceFormResponder(LoadPriceFormResponder responder);
