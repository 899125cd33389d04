#pragma once

#include "widgets/LinkLabel.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>

// The program's logo, a shop window with a "V" in it (the installed icon is its drawing).
QPixmap PaintVitrellaLogo(int size);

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
