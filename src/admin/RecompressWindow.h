#pragma once

#include "admin/PictureRecompression.h"

#include <QDialog>
#include <QStringList>

class QProgressBar;
class QPushButton;
class QSpinBox;
class TDM;

// "Пересжатие изображений": the pictures of the listed products encoded anew at the
// chosen quality, with progress; "Остановить" and "Закрыть" stop after the
// product at hand. The end reports the pictures done, their bytes and the file's
// size before and after, and offers to compact a file that grew.
class TCompressForm : public QDialog {
    Q_OBJECT
public:
    TCompressForm(TDM &dm, QStringList codes, QWidget *parent = nullptr);

    void btnCompressClick();
    bool IsRunning() const { return m_running; }

    QSpinBox *edtCompressionQuality;
    QPushButton *btnCompress;
    QProgressBar *pbMain;
    QPushButton *btnClose;

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void reportRun(const RecompressionReport &report, qint64 fileBefore);

    TDM &m_dm;
    QStringList m_codes;
    bool m_running = false;
    bool m_stop = false;
    bool m_closeWhenStopped = false;
};
