#include "admin/RecompressWindow.h"

#include "admin/PictureRecompression.h"
#include "core/AppError.h"
#include "widgets/ErrorDetailsDialog.h"
#include "widgets/MessageDialog.h"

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
    setWindowTitle(u"Сжатие базы данных"_s);
    edtCompressionQuality = new QSpinBox(this);
    edtCompressionQuality->setObjectName(u"edtCompressionQuality"_s);
    edtCompressionQuality->setRange(1, 100);
    edtCompressionQuality->setValue(80);
    btnCompress = new QPushButton(u"Сжать"_s, this);
    btnCompress->setObjectName(u"btnCompress"_s);
    pbMain = new QProgressBar(this);
    pbMain->setObjectName(u"pbMain"_s);
    pbMain->setRange(0, std::max(int(m_codes.size()), 1));
    pbMain->setValue(0);
    btnClose = new QPushButton(u"Закрыть"_s, this);
    btnClose->setObjectName(u"btnClose"_s);
    btnClose->setAutoDefault(false);

    auto *quality = new QHBoxLayout;
    quality->addWidget(new QLabel(u"Качество картинок (jpg): "_s, this));
    quality->addWidget(edtCompressionQuality);
    quality->addStretch(1);
    auto *close = new QHBoxLayout;
    close->addStretch(1);
    close->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(quality);
    layout->addWidget(btnCompress);
    layout->addWidget(pbMain);
    layout->addLayout(close);
    setMinimumWidth(380);

    connect(btnCompress, &QPushButton::clicked, this, &TCompressForm::btnCompressClick);
    connect(btnClose, &QPushButton::clicked, this, &TCompressForm::reject);
}

void TCompressForm::btnCompressClick()
{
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
    try {
        RecompressPictures(m_dm, m_codes, edtCompressionQuality->value(), [this](int done) {
            pbMain->setValue(done);
            QApplication::processEvents();   // the window answers, and "Остановить" is heard
            return !m_stop;
        });
    } catch (const AppError &e) {
        failure = e.message();
        detail = e.detail();
    }
    m_running = false;
    btnCompress->setText(u"Сжать"_s);
    edtCompressionQuality->setEnabled(true);
    if (failure.isEmpty())
        ShowInfoMessage(u"Сжатие завершено"_s);
    else
        ShowErrorWithDetails(failure, detail);
    if (m_closeWhenStopped)
        QDialog::reject();
}

void TCompressForm::reject()
{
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
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
