#pragma once

#include <QDialog>
#include <QStringList>

class QProgressBar;
class QPushButton;
class QSpinBox;
class TDM;

// "Сжатие базы данных": the pictures of the listed products encoded anew at the
// chosen quality, with progress; "Остановить" and "Закрыть" stop after the
// product at hand.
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
    TDM &m_dm;
    QStringList m_codes;
    bool m_running = false;
    bool m_stop = false;
    bool m_closeWhenStopped = false;
};
