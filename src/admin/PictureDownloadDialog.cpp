/*
 * Downloads a picture from a typed address into a temporary folder, turns it into the product's
 * pictures and, when post was given, stores the product at once. btnOKClick runs the download
 * through DownloadKeepingUiAlive while a timer redraws the status line from the byte count that
 * the download's thread writes into an atomic counter. While m_downloading is set, reject() only
 * raises m_stop; the progress callback then answers false, and btnOKClick closes the dialog itself
 * once the download returns. Execute passes the dialog to the responder set by
 * SetLoadImageFormResponder when there is one, otherwise to exec().
 */
#include "admin/PictureDownloadDialog.h"

#include "admin/ProductEditing.h"
#include "core/AppError.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "net/Downloader.h"
#include "widgets/BalloonHint.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int HintTimeoutMs = 5000;

// A function-local static, built on first use; while it is empty, Execute falls back to exec().
LoadImageFormResponder &responder()
{
    static LoadImageFormResponder instance;
    return instance;
}

} // namespace

void SetLoadImageFormResponder(LoadImageFormResponder standIn) { responder() = std::move(standIn); }

TLoadImageForm::TLoadImageForm(TDM &dm, ProductRow &product, bool post, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_dm(dm), m_product(product), m_post(post)
{
    setObjectName(u"LoadImageForm"_s);
    setWindowTitle(product.code + u" - "_s + product.name);
    // Name and barcode are shown, not edited: their Base colour takes the Window colour, so they
    // look unlike the address field.
    const auto readOnly = [this](const char *name, const QString &text) {
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setReadOnly(true);
        QPalette grey = edit->palette();
        grey.setColor(QPalette::Base, grey.color(QPalette::Window));
        edit->setPalette(grey);
        return edit;
    };
    edtName = readOnly("edtName", product.name);
    edtBarcode = readOnly("edtBarcode", product.barcode);
    edtURL = new QLineEdit(this);
    edtURL->setObjectName(u"edtURL"_s);
    edtURL->setMinimumWidth(420);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName(u"lblInfo"_s);
    lblInfo->setAlignment(Qt::AlignCenter);
    btnOK = new QPushButton(u"ОК"_s, this);
    btnOK->setObjectName(u"btnOK"_s);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(u"Отмена"_s, this);
    btnCancel->setObjectName(u"btnCancel"_s);
    btnCancel->setAutoDefault(false);

    auto *form = new QFormLayout;
    form->addRow(u"Наименование:"_s, edtName);
    form->addRow(u"Штрихкод:"_s, edtBarcode);
    form->addRow(u"Адрес:"_s, edtURL);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblInfo);
    layout->addLayout(buttons);
    // The window takes its layout's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOK, &QPushButton::clicked, this, &TLoadImageForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TLoadImageForm::reject);
}

bool TLoadImageForm::Execute()
{
    const int result = responder() ? responder()(*this) : exec();
    return result == QDialog::Accepted;
}

void TLoadImageForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The barcode gets focus already selected, so it can be copied at once for a search.
    edtBarcode->setFocus();
    edtBarcode->selectAll();
}

void TLoadImageForm::reject()
{
    // A running download stops first; the dialog closes when it has.
    if (m_downloading) {
        // btnOKClick sees the flag when the download returns and closes the dialog then; returning
        // here keeps it open until the transfer has ended.
        m_stop = true;
        return;
    }
    QDialog::reject();
}

QString TLoadImageForm::progressText(qint64 received) const
{
    const QString address = edtURL->text();
    const int room = edtURL->width();
    QString text = u"Загрузка файла "_s;
    // Adds the address four characters at a time while the text plus a reserved " : 00000 Kb" tail
    // still fits the address field's width, and ends with "..." at the first chunk that would not.
    // If the first 12 characters fit but 16 do not, the text holds those 12 and "...".
    for (qsizetype at = 0; at < address.size(); at += 4) {
        const QString next = text + address.mid(at, 4);
        if (lblInfo->fontMetrics().horizontalAdvance(next + u" : 00000 Kb"_s) > room) {
            text += u"..."_s;
            break;
        }
        text = next;
    }
    // Kilobytes are rounded to the nearest: 1536 bytes gives llround(1.5) = 2, shown as "2Kb".
    return text + u" : "_s + QString::number(std::llround(double(received) / 1024)) + u"Kb"_s;
}

void TLoadImageForm::btnOKClick()
{
    const QString address = edtURL->text().trimmed();
    if (address.isEmpty()) {
        ShowControlHint(edtURL, u"Необходимо ввести ссылку на картинку в поле \"Адрес\". "_s,
                        u"Поле \"Адрес\" не заполнено"_s, HintTimeoutMs);
        return;
    }
    // OK is disabled so a second click cannot start another download; restore undoes this and the
    // wait cursor on every way out below.
    btnOK->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = [this] {
        QApplication::restoreOverrideCursor();
        btnOK->setEnabled(true);
    };
    // The download goes to a folder of its own, removed with all it holds.
    QTemporaryDir work(AppDataDir() + u"LoadImage-XXXXXX"_s);
    const QString path = work.filePath(u"LoadImage.jpg"_s);
    // Written by the download's thread through the callback and read by the ticker on this thread,
    // hence atomic.
    std::atomic<qint64> received{0};
    m_stop = false;
    m_downloading = true;
    lblInfo->setText(progressText(0));
    // The progress arrives on the download's thread; the status line follows from here.
    QTimer ticker;
    // Every 100 ms the label is redrawn on this thread from the counter, since widgets are not to
    // be touched from the download's thread.
    connect(&ticker, &QTimer::timeout, this, [&] { lblInfo->setText(progressText(received)); });
    ticker.start(100);
    // The callback answers true to go on; once reject() has set m_stop, it answers false and the
    // transfer is asked to stop.
    const DownloadResult result = DownloadKeepingUiAlive(DefaultDownloader(), address, path, [&](qint64 bytes) {
        received = bytes;
        return !m_stop;
    });
    ticker.stop();
    m_downloading = false;
    // A stop wins over the result: the dialog closes as cancelled, whatever the download returned.
    if (m_stop) {
        restore();
        QDialog::reject();
        return;
    }
    // When the downloader gives no ready sentence, its cause follows a fixed prefix; the error
    // itself goes to the details.
    if (!result.ok) {
        lblInfo->clear();
        restore();
        // Why, in one sentence: the status, the server not found, ...; curl's words behind it.
        ShowErrorWithDetails(result.sentence.isEmpty() ? u"Изображение не загружено: "_s + result.cause
                                                       : result.sentence,
                             result.error);
        return;
    }
    lblInfo->setText(u"Изменение размеров изображения"_s);
    // Declared after work, so it is destroyed first: the file is closed before the temporary
    // folder and its contents are removed.
    QFile file(path);
    ProductPicture picture;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(u"Невозможно открыть файл "_s + path);
        picture = PictureFromBytes(file.readAll(), u"Файл по адресу "_s + address);
        lblInfo->setText(u"Сохранение изображения в базе"_s);
        // The picture goes into a copy; m_product takes it only after SaveProduct has succeeded,
        // so a failed save leaves the caller's product as it was.
        ProductRow changed = m_product;
        ApplyPicture(changed, picture);
        if (m_post)
            SaveProduct(m_dm, m_product.code, changed);
        m_product = changed;
    } catch (const AppError &e) {
        lblInfo->clear();
        restore();
        // One sentence: what was not done, then why ("файл по адресу … не является …").
        const QString why = e.message();
        // The message's first letter is lowered to follow the prefix: "Файл по адресу…" becomes
        // "Изображение не загружено: файл по адресу…".
        ShowErrorWithDetails(u"Изображение не загружено: "_s + why.left(1).toLower() + why.mid(1), e.detail());
        return;
    }
    restore();
    accept();
}
