/*
 * Runs picture recompression for a fixed list of product codes inside a dialog. btnCompressClick
 * carries out the whole run synchronously and pumps events from the progress callback. While it
 * runs, a second click, the "Закрыть" button or the window's close box only set flags, which the
 * callback reads to stop the run. m_running, m_stop and m_closeWhenStopped are shared among those
 * handlers, and a close asked for during the run is carried out once the run has returned. After
 * the run the catalogue file sizes are compared, and compaction is offered when the file grew.
 */
#include "admin/RecompressWindow.h"

#include "admin/PictureRecompression.h"
#include "core/AppError.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"
#include "widgets/WaitWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TCompressForm::TCompressForm(TDM &dm, QStringList codes, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_dm(dm), m_codes(std::move(codes))
{
    setObjectName(u"CompressForm"_s);
    setWindowTitle(u"Пересжатие изображений"_s);
    auto *explanation = new QLabel(u"Изображения товаров, показанных сейчас (%1), будут закодированы заново с выбранным"
                                   " качеством: чем оно ниже, тем меньше места они займут и тем грубее будут выглядеть."_s
                                       .arg(m_codes.size()),
                                   this);
    explanation->setWordWrap(true);
    edtCompressionQuality = new QSpinBox(this);
    edtCompressionQuality->setObjectName(u"edtCompressionQuality"_s);
    edtCompressionQuality->setRange(1, 100);
    edtCompressionQuality->setValue(80);
    btnCompress = new QPushButton(u"Пересжать"_s, this);
    btnCompress->setObjectName(u"btnCompress"_s);
    pbMain = new QProgressBar(this);
    pbMain->setObjectName(u"pbMain"_s);
    // The maximum is at least 1, because a 0..0 range would make QProgressBar show a busy
    // indicator for an empty list.
    pbMain->setRange(0, std::max(int(m_codes.size()), 1));
    pbMain->setValue(0);
    btnClose = new QPushButton(u"Закрыть"_s, this);
    btnClose->setObjectName(u"btnClose"_s);
    // Not auto-default, so pressing Enter in the dialog does not fall on "Закрыть".
    btnClose->setAutoDefault(false);

    auto *quality = new QHBoxLayout;
    quality->addWidget(new QLabel(u"Качество картинок (jpg): "_s, this));
    quality->addWidget(edtCompressionQuality);
    quality->addStretch(1);
    auto *close = new QHBoxLayout;
    close->addStretch(1);
    close->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(quality);
    layout->addWidget(btnCompress);
    layout->addWidget(pbMain);
    layout->addLayout(close);
    setFixedWidth(420);

    connect(btnCompress, &QPushButton::clicked, this, &TCompressForm::btnCompressClick);
    connect(btnClose, &QPushButton::clicked, this, &TCompressForm::reject);
}

void TCompressForm::btnCompressClick()
{
    // This branch is reached re-entrantly through processEvents during a run: the button then
    // reads "Остановить", and only the flag is set, which the callback picks up on its next call.
    if (m_running) {
        m_stop = true;   // "Остановить"
        return;
    }
    m_running = true;
    m_stop = false;
    btnCompress->setText(u"Остановить"_s);
    edtCompressionQuality->setEnabled(false);
    pbMain->setValue(0);
    QString failure, detail;
    RecompressionReport report;
    // Measured before any picture is rewritten, so reportRun can compare the file sizes from
    // before and after the run.
    const qint64 fileBefore = CatalogueFileSize(m_dm);
    try {
        report = RecompressPictures(m_dm, m_codes, edtCompressionQuality->value(), [this](int done) {
            pbMain->setValue(done);
            QApplication::processEvents();   // the window answers, and "Остановить" is heard
            // Returning false asks RecompressPictures to stop.
            return !m_stop;
        });
    } catch (const AppError &e) {
        failure = e.message();
        detail = e.detail();
    }
    m_running = false;
    btnCompress->setText(u"Пересжать"_s);
    edtCompressionQuality->setEnabled(true);
    if (failure.isEmpty())
        reportRun(report, fileBefore);
    else
        ShowErrorWithDetails(failure, detail);
    // A close asked for during the run happens here, after the report or error has been shown.
    if (m_closeWhenStopped)
        QDialog::reject();
}

void TCompressForm::reportRun(const RecompressionReport &report, qint64 fileBefore)
{
    const qint64 fileAfter = CatalogueFileSize(m_dm);
    const QString text = RecompressionReportText(report, fileBefore, fileAfter);
    // The old pictures' space stays inside the file: a file that grew is offered its compaction.
    if (fileAfter <= fileBefore) {
        ShowQueryDialog(QMessageBox::Information, text, u"Сообщение"_s, false, false);
        return;
    }
    if (!ShowQueryDialog(QMessageBox::Question,
                         text + u"\r\n\r\nМесто прежних изображений осталось внутри файла. Сжать файл каталога сейчас?"_s,
                         u"Подтверждение"_s, true, false))
        return;
    ShowWaitMessage(u"Сжатие файла каталога"_s);
    try {
        CompactCatalogue(m_dm);
    } catch (const AppError &e) {
        // The wait message is hidden on both paths before any other dialog is shown.
        HideWaitMessage();
        ShowErrorWithDetails(e.message(), e.detail());
        return;
    }
    HideWaitMessage();
    // "было" is fileAfter, the size just before compaction, not the size from before
    // recompression.
    ShowQueryDialog(QMessageBox::Information,
                    u"Файл каталога сжат: было %1, стало %2."_s.arg(StorageSizeText(fileAfter),
                                                                     StorageSizeText(CatalogueFileSize(m_dm))),
                    u"Сообщение"_s, false, false);
}

void TCompressForm::reject()
{
    // During a run, closing is deferred: btnCompressClick closes the dialog once
    // RecompressPictures returns.
    if (m_running) {
        m_stop = true;
        m_closeWhenStopped = true;
        return;
    }
    QDialog::reject();
}

void TCompressForm::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        m_stop = true;
        m_closeWhenStopped = true;
        // The close event is ignored so the window stays open until the run stops.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
