#pragma once

#include "widgets/LinkLabel.h"

#include <QDialog>
#include <QLabel>

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *parent = nullptr);

    QLabel *imgLogo;
    QLabel *lblName;
    QLabel *lblMaker;
    TLinkLabel *lblMail;
    TLinkLabel *lblSite;
    QLabel *lblRights;
    QPushButton *btnClose;
};

// The about box, modal.
void ShowAboutForm();
