#include "exchange/LoadUpdateWindow.h"

#include "core/AppError.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "exchange/PackageSignature.h"
#include "exchange/PackageSource.h"
#include "net/Downloader.h"
#include "widgets/DialogControls.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/Help.h"
#include "widgets/MessageDialog.h"
#include "widgets/WindowHelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString SettingDirectory = u"LoadDirectory"_s;
const QString SettingFromFile = u"rbFileChecked"_s;
const QString SettingImages = u"chkLoadImages"_s;

LoadPriceFormResponder &responder()
{
    static LoadPriceFormResponder instance;
    return instance;
}

// Painting after every line would cost more than the line itself; this often is
// enough to watch the bar move and to hear "Отмена" within the line in progress.
constexpr qint64 RepaintIntervalMs = 40;

} // namespace

TLoadPriceForm::TLoadPriceForm(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      m_dm(dm), m_workFolder(AppDataDir())
{
    setObjectName(u"LoadPriceForm"_s);
    setWindowTitle(u"Загрузка обновлений"_s);
    setModal(true);
    setProperty("helpContext", int(HelpLoadUpdates));

    rbInet = new QRadioButton(u"Из интернета"_s, this);
    rbInet->setObjectName(u"rbInet"_s);
    lblInet = new QLabel(this);
    lblInet->setObjectName(u"lblInet"_s);
    lblInet->setTextFormat(Qt::PlainText);
    lblInet->setTextInteractionFlags(Qt::TextSelectableByMouse);
    showInetAddress();
    rbFile = new QRadioButton(u"Из файла"_s, this);
    rbFile->setObjectName(u"rbFile"_s);
    lblDirectory = new QLabel(u"Каталог для загрузки: "_s, this);
    lblDirectory->setObjectName(u"lblDirectory"_s);
    edtDirectory = new QLineEdit(this);
    edtDirectory->setObjectName(u"edtDirectory"_s);
    edtDirectory->setMinimumWidth(320);
    lblDirectory->setBuddy(edtDirectory);
    btnBrowse = MakeBrowseButton(edtDirectory, u"Выбрать каталог"_s);
    chkLoadImages = new QCheckBox(u"Загружать изображения"_s, this);
    chkLoadImages->setObjectName(u"chkLoadImages"_s);
    pbMain = new QProgressBar(this);
    pbMain->setObjectName(u"pbMain"_s);
    pbMain->setRange(0, 1);
    pbMain->setValue(0);
    pbMain->setTextVisible(false);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName(u"lblInfo"_s);
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setTextFormat(Qt::PlainText);
    // Long download addresses must not widen a fixed window.
    lblInfo->setMinimumWidth(1);
    lblInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    const DialogButtons dialogButtons = MakeDialogButtons(this, "btnLoad", u"Загрузить"_s, "btnClose", u"Отмена"_s);
    btnLoad = dialogButtons.accept;
    btnClose = dialogButtons.close;
    btnHelp = dialogButtons.help;

    auto *source = new QGridLayout;
    source->setHorizontalSpacing(6);
    source->setVerticalSpacing(8);
    source->addWidget(rbInet, 0, 0, 1, 3);
    auto *inetRow = new QHBoxLayout;
    inetRow->setContentsMargins(22, 0, 0, 0);   // under the radio button's text
    inetRow->addWidget(lblInet, 1);
    source->addLayout(inetRow, 1, 0, 1, 3);
    source->addWidget(rbFile, 2, 0, 1, 3);
    source->addWidget(lblDirectory, 3, 0);
    source->addWidget(edtDirectory, 3, 1);
    source->addWidget(btnBrowse, 3, 2);
    source->addWidget(chkLoadImages, 4, 0, 1, 3);
    source->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(10);
    layout->addLayout(source);
    layout->addSpacing(4);
    layout->addWidget(pbMain);
    layout->addWidget(lblInfo);
    layout->addLayout(dialogButtons.row);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    const auto followSource = [this] {
        edtDirectory->setEnabled(rbFile->isChecked());
        btnBrowse->setEnabled(rbFile->isChecked());
    };
    connect(rbFile, &QRadioButton::toggled, this, followSource);
    connect(btnLoad, &QPushButton::clicked, this, &TLoadPriceForm::btnLoadClick);
    connect(btnClose, &QPushButton::clicked, this, &TLoadPriceForm::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic(HelpLoadUpdates); });
    connect(btnBrowse, &QToolButton::clicked, this, [this] { ChooseFolderInto(edtDirectory, u"Каталог для загрузки"_s); });

    edtDirectory->setText(AppIni().ReadStringDef(SettingDirectory, DocumentsDir()));
    (AppIni().ReadBoolDef(SettingFromFile, false) ? rbFile : rbInet)->setChecked(true);
    chkLoadImages->setChecked(AppIni().ReadBoolDef(SettingImages, true));
    followSource();
}

void TLoadPriceForm::done(int result)
{
    // A load never outlives its window: the close waits for the line in progress.
    if (IsLoading()) {
        m_stopped = true;
        m_closeWanted = true;
        return;
    }
    // A settings store that refuses is no reason to complain.
    try {
        AppIni().WriteString(SettingDirectory, edtDirectory->text());
        AppIni().WriteBool(SettingFromFile, rbFile->isChecked());
        AppIni().WriteBool(SettingImages, chkLoadImages->isChecked());
    } catch (const AppError &) {
    }
    QDialog::done(result);
}

void TLoadPriceForm::reject() { done(QDialog::Rejected); }

void TLoadPriceForm::closeEvent(QCloseEvent *event)
{
    if (IsLoading()) {
        event->ignore();
        done(QDialog::Rejected);
        return;
    }
    QDialog::closeEvent(event);
}

void TLoadPriceForm::keyPressEvent(QKeyEvent *event)
{
    if (!ShowHelpOnF1(event, HelpLoadUpdates))
        QDialog::keyPressEvent(event);
}

void TLoadPriceForm::showInetAddress()
{
    // Where the package comes from is the catalogue's option, set in "Параметры".
    const QString address = m_dm.qryEnterprise.Row().inet;
    if (address.trimmed().isEmpty()) {
        lblInet->setText(u"Адрес для загрузки обновлений не указан (окно «Параметры»)"_s);
        lblInet->setToolTip(QString());
        return;
    }
    const QString text = u"Адрес: "_s + address;
    // A long address is cut in the middle, whole in the hint; the window keeps its width.
    lblInet->setText(lblInet->fontMetrics().elidedText(text, Qt::ElideMiddle, 420));
    lblInet->setToolTip(address);
}

void TLoadPriceForm::showInfo(const QString &text)
{
    lblInfo->setText(text);
    lblInfo->repaint();
}

namespace {

// "Загрузка файла <address> : <N>Kb" while a download runs. The progress arrives on
// the download's thread; the label is changed on its own.
DownloadProgress DownloadReport(QLabel *label, const QString &address, const std::atomic<bool> &closeWanted)
{
    auto shownKb = std::make_shared<std::atomic<qint64>>(-1);
    QPointer<QLabel> target(label);
    const auto show = [target, address](qint64 kb) {
        if (target)
            target->setText(u"Загрузка файла "_s + address + u" : "_s + QString::number(kb) + u"Kb"_s);
    };
    show(0);
    return [=, &closeWanted](qint64 received) {
        const qint64 kb = received / 1024;
        if (shownKb->exchange(kb) != kb)
            QMetaObject::invokeMethod(target.data(), [show, kb] { show(kb); }, Qt::QueuedConnection);
        return !closeWanted.load();
    };
}

// What the load's message adds of the package's signature: pictures refused, a key learnt.
// Whole sentences after the counts: the counts' sentence gets its full stop here, and the
// last one leaves its own to the message, which ends every text with one.
QString SignatureNote(const PackageVerdict &verdict, int refusedPictures)
{
    QStringList sentences;
    if (refusedPictures > 0)
        sentences << RefusedPicturesText(refusedPictures);
    if (verdict.adoptsKey)
        sentences << AdoptedKeyText(verdict);
    if (sentences.isEmpty())
        return {};
    QString note = u".\r\n\r\n"_s + sentences.join(u"\r\n\r\n"_s);
    note.chop(1);
    return note;
}

} // namespace

QString TLoadPriceForm::findArchive()
{
    if (rbFile->isChecked())
        return JoinPath(edtDirectory->text(), PackageArchiveName);
    const QString address = m_dm.qryEnterprise.Row().inet + PackageArchiveName;
    const QString archive = JoinPath(m_workFolder, PackageArchiveName);
    const DownloadResult result = DownloadKeepingUiAlive(DefaultDownloader(), address, archive,
                                                         DownloadReport(lblInfo, address, m_closeWanted));
    if (m_closeWanted)
        return {};
    if (!result.ok) {
        showInfo(QString());
        // A refused certificate is said as such; curl's words stay behind the details.
        const PackageError failure = ArchiveNotDownloaded(result);
        ShowErrorWithDetails(failure.message(), failure.detail());
        return {};
    }
    return archive;
}

QString TLoadPriceForm::findSignature()
{
    if (rbFile->isChecked())
        return JoinPath(edtDirectory->text(), PackageSignatureName);
    const QString address = m_dm.qryEnterprise.Row().inet + PackageSignatureName;
    const QString signature = JoinPath(m_workFolder, PackageSignatureName);
    // A download replaces the file only when it succeeds: one of an earlier load must not stand in.
    QFile::remove(signature);
    DownloadKeepingUiAlive(DefaultDownloader(), address, signature, DownloadReport(lblInfo, address, m_closeWanted));
    return signature;
}

std::optional<QByteArray> TLoadPriceForm::fetchPicture(const QString &pictureName)
{
    // Read afresh at every picture: the choice may change while the load runs.
    if (!chkLoadImages->isChecked())
        return std::nullopt;
    std::optional<QByteArray> bytes;
    if (rbFile->isChecked()) {
        bytes = ReadFolderPicture(edtDirectory->text(), pictureName, m_workFolder);
    } else {
        const QString address = m_dm.qryEnterprise.Row().imageInet;
        bytes = DownloadPicture(DefaultDownloader(), address, pictureName, m_workFolder,
                                DownloadReport(lblInfo, address + pictureName, m_closeWanted));
    }
    if (bytes)
        showInfo(u"Загрузка изображения "_s + pictureName);
    return bytes;
}

bool TLoadPriceForm::reportProgress(const LoadProgress &progress)
{
    if (pbMain->maximum() != progress.maximum)
        pbMain->setMaximum(progress.maximum);
    pbMain->setValue(qMin(progress.position, progress.maximum));
    if (lblInfo->text() != progress.step)
        lblInfo->setText(progress.step);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastPaint >= RepaintIntervalMs) {
        m_lastPaint = now;
        QApplication::processEvents();
    }
    return !m_stopped;
}

void TLoadPriceForm::loadFailed(const AppError &error)
{
    m_stopped = true;
    btnLoad->setEnabled(true);
    // The sentence names the package's line and what is wrong with it; the engine's text goes behind it.
    ShowErrorWithDetails(LoadFailedSentence + u"\r\n"_s + error.message(), error.detail());
}

void TLoadPriceForm::btnLoadClick()
{
    if (IsLoading())
        return;
    m_busy = true;
    m_closeWanted = false;
    const auto idle = qScopeGuard([this] {
        m_busy = false;
        m_stopped = true;
        btnLoad->setEnabled(true);
        // "Отмена" during a download or after a failure still closes the window.
        if (m_closeWanted)
            done(QDialog::Rejected);
    });

    const QString archive = findArchive();
    if (archive.isEmpty())
        return;
    // The signature is checked before anything is unpacked.
    PackageVerdict verdict;
    try {
        verdict = CheckPackageFiles(m_dm, archive, findSignature());
    } catch (const PackageError &e) {
        showInfo(QString());
        ShowErrorWithDetails(e.message(), e.detail());
        return;
    }
    if (m_closeWanted)
        return;
    showInfo(u"Распаковка данных о товаре"_s);
    const QString exchangeFile = JoinPath(m_workFolder, PackageFileName);
    ExchangeData package;
    try {
        // A downloaded package is named by its address, not by where it was saved.
        const QString shown = rbInet->isChecked() ? m_dm.qryEnterprise.Row().inet + PackageArchiveName : archive;
        package = UnpackPackage(archive, m_workFolder, shown);
    } catch (const PackageError &e) {
        showInfo(QString());
        ShowErrorWithDetails(e.message(), e.detail());
        return;
    } catch (const ExchangeError &e) {
        // An empty file is no exchange file either, but only a file with a wrong first line is called so.
        if (e.reason() == ExchangeError::Reason::NoHeader && QFileInfo(exchangeFile).size() > 0)
            ShowWarningMessage(u"Файл "_s + QuotedFileName(exchangeFile) + u" не является файлом обмена"_s);
        loadFailed(e);
        return;
    } catch (const AppError &e) {
        loadFailed(e);
        return;
    }

    m_stopped = false;
    m_summary = {};
    m_showChanged = false;
    btnLoad->setEnabled(false);
    pbMain->setRange(0, int(package.groups.size() + package.products.size()) + 2);
    pbMain->setValue(0);
    LoadOptions options;
    options.loadImages = true;   // the box is read at every picture
    int refusedPictures = 0;
    options.fetchPicture = SignedPictureFetch(verdict, [this](const QString &name) { return fetchPicture(name); },
                                              &refusedPictures);
    if (verdict.manifest)
        options.trust = verdict.record;
    options.progress = [this](const LoadProgress &progress) { return reportProgress(progress); };
    try {
        m_summary = LoadPackage(m_dm, package, options);
    } catch (const AppError &e) {
        loadFailed(e);
        return;
    }
    if (afterLoad)
        afterLoad();
    if (m_summary.completed) {
        pbMain->setValue(pbMain->maximum());
        showInfo(u"Загрузка завершена"_s);
        ShowInfoMessage(u"Загрузка успешно завершена.\r\n\r\nВсего обработано позиций: "_s
                        + QString::number(m_summary.processed) + u".\r\nИз них новых позиций: "_s
                        + QString::number(m_summary.added) + u".\r\nОбновлено изображений: "_s
                        + QString::number(m_summary.pictures) + u".\r\n\r\nЧто изменилось: "_s
                        + ChangeCountsText(m_summary.changes) + (loadNote ? loadNote() : QString())
                        + SignatureNote(verdict, refusedPictures));
        if (!m_summary.changes.ChangedCodes().isEmpty())
            m_showChanged = AskConfirmation(u"Показать товары, изменившиеся при обновлении"_s);
    }
    m_closeWanted = false;
    m_busy = false;
    m_stopped = true;
    done(QDialog::Accepted);
}

int ShowLoadPriceForm(TLoadPriceForm &form)
{
    if (responder())
        return responder()(form);
    return form.exec();
}

void SetLoadPriceFormResponder(LoadPriceFormResponder r) { responder() = std::move(r); }
