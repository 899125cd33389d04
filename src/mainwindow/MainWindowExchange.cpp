// The main window's update commands: loading the supplier's package and publishing one.

#include "mainwindow/MainWindow.h"

#include "basket/BasketView.h"
#include "basket/OrderCommands.h"
#include "browse/CardView.h"
#include "browse/ListView.h"
#include "core/AppError.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "exchange/Installer.h"
#include "exchange/LoadUpdateWindow.h"
#include "exchange/PublishWindow.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"

#include <QFileInfo>
#include <QLabel>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <atomic>

void TMainForm::loadUpdates()
{
    TLoadPriceForm form(*m_dm, this);
    form.afterLoad = [this] { RefreshAfterLoad(); };
    form.loadNote = [this] { return BasketReloadChangesText(m_basket.LastReloadChanges()); };
    ShowLoadPriceForm(form);
    if (form.ShowChangedWanted())
        ShowChangedProducts();
}

void TMainForm::readLastLoad()
{
    try {
        m_lastLoad = ReadLastLoadChanges(*m_dm);
    } catch (const AppError &) {
        m_lastLoad.reset();   // the views simply show no marks
    }
    const QHash<QString, ProductChange> prices = m_lastLoad ? m_lastLoad->PriceChanges() : QHash<QString, ProductChange>();
    gtvMainImages->SetPriceChanges(prices);
    gtvMainList->SetPriceChanges(prices);
    gtvBasket->SetPriceChanges(prices);
    const bool changed = m_lastLoad && !m_lastLoad->ChangedCodes().isEmpty();
    chkChangedOnly->setEnabled(changed);
    chkChangedOnly->setToolTip(m_lastLoad ? QStringLiteral("Товар, изменившийся при загрузке обновления ")
                                                + m_lastLoad->loaded.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                          : QStringLiteral("Обновления ещё не загружались"));
    if (!changed && chkChangedOnly->isChecked())
        chkChangedOnly->setChecked(false);
}

void TMainForm::ShowChangedProducts()
{
    if (!chkChangedOnly->isEnabled())
        return;
    if (m_activeGroup == BasketPage)
        SetActiveGroup(CatalogueImages);
    edtFind->clear();
    tvMain->setCurrentItem(tvMain->topLevelItem(0));   // the whole catalogue
    const QSignalBlocker quiet(chkChangedOnly);
    chkChangedOnly->setChecked(true);
    runSearch(false);   // narrowed to the changed products, it is no long list to ask about
    UpdateHeaderCaption();
}

void TMainForm::publishUpdates()
{
    TUnloadProductsForm form(*m_dm, this);
    ShowUnloadProductsForm(form);
}

void TMainForm::makeInstaller()
{
    if (!AskConfirmation(QStringLiteral("Создать установочный файл каталога")))
        return;
    const QString installerPath = JoinPath(DocumentsDir(), QStringLiteral("catalog.exe"));
    const QString linuxInstallerPath = JoinPath(DocumentsDir(), QStringLiteral("catalog.run"));
    const QString applicationName = InstallerApplicationName(m_dm->MainCaption());
    // A catalogue on a server has no folder here: its copy goes with the installers.
    const QString catalogueFolder =
        IsServerAddress(m_dm->DatabaseName) ? DocumentsDir() : QFileInfo(m_dm->DatabaseName).absolutePath();
    const QString copyPath = JoinPath(catalogueFolder, QStringLiteral("Vitrella.bak"));
    InstallerFiles written{linuxInstallerPath, JoinPath(ProgramDir(), QStringLiteral("setup.iss")), copyPath, {}};
    try {
        WriteWin1251Lines(written.setupScript,
                          SetupScriptLines(applicationName, m_dm->qryEnterprise.Row().name, ProgramDir(), installerPath));
        KeepTreePlace([&] { MakeCustomerCopy(*m_dm, copyPath); }, false);
        m_handedOut = true;
        writeStatusBar();
        if (StartSetupCompiler(ProgramDir()))
            written.windowsInstaller = installerPath;
        // Packing a large catalogue takes a while: the window keeps painting and says how far it is.
        const LinuxInstallerContent content{applicationName, JoinPath(ProgramDir(), QStringLiteral("Vitrella")),
                                            HelpFolder(ProgramDir()), copyPath};
        std::atomic<int> percent = 0;
        RunWithWaitMessage([&] { return QStringLiteral("Сжатие установщика: %1 %").arg(percent.load()); },
                           [&] {
                               WriteLinuxInstaller(linuxInstallerPath, content, [&](qint64 done, qint64 total) {
                                   percent = total > 0 ? int(done * 100 / total) : 100;
                               });
                           });
    } catch (const AppError &e) {
        ShowErrorWithDetails(e.message(), e.detail());
        return;
    }
    // The customer's installer is what the supplier hands out next: its folder, with it selected.
    ShowInfoWithAction(InstallerReport(written), QStringLiteral("Открыть папку"),
                       [path = written.linuxInstaller] { DefaultFileBrowser().ShowFile(path); });
}

void TMainForm::RefreshAfterLoad()
{
    writeStatusBar();
    readLastLoad();

    // Where groups went away the position may lie past the end; the root stays chosen then.
    ReopenGroupsAtSamePlace(false);

    FillMakerList(cbMakers->currentText());

    if (m_products->IsOpen() && !m_products->IsEmpty()) {
        const std::vector<int> &visible = m_products->Visible();
        const auto current = std::find(visible.begin(), visible.end(), m_products->Current());
        const qsizetype rowNumber = current == visible.end() ? 0 : current - visible.begin();
        // The user asked for this list already; no question about its size this time.
        runSearch(false);
        if (!m_products->IsEmpty()) {
            const qsizetype row = qMin<qsizetype>(rowNumber, qsizetype(m_products->Visible().size()) - 1);
            const QString code = m_products->Rows()[size_t(m_products->Visible()[size_t(row)])].code;
            gtvMainImages->SetCurrentCode(code);
            gtvMainList->SetCurrentCode(code);
        }
    }

    ReloadBasket();
}
