/*
 * Builds the About dialog: a logo painted in code at any size, the product name with the version
 * read from the running executable, a tagline, contact links and a rights line, laid out at a
 * fixed size and centred on the desktop. ShowAboutForm runs it modally, and its single button
 * closes it by accepting.
 */
#include "widgets/AboutDialog.h"

#include "widgets/Help.h"
#include "widgets/WindowHelpers.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString MailAddress = QStringLiteral("support@norvanta.example");
const QString SiteAddress = QStringLiteral("https://norvanta.example");

} // namespace

// Every coordinate scales with size, so the logo stays proportional; for size 96 the box is 92 px
// inset by 2, corners have radius 16, the V stroke is about 10.6 px wide and the accent bar sits
// at y 76.8, 53.76 px wide.
QPixmap PaintVitrellaLogo(int size)
{
    QPixmap pixmap(size, size);
    // Transparent so the area outside the rounded corners shows what lies behind the label.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 px inset keeps the antialiased edge inside the pixmap.
    const QRectF box(2, 2, size - 4, size - 4);

    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, BrandTeal);
    fill.setColorAt(1, BrandDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, size / 6.0, size / 6.0);

    // Glass highlight.
    QPainterPath glare;
    // The highlight triangle runs from 12% to 55% of size along the top and left, drawn at alpha
    // 40 over the gradient.
    glare.moveTo(box.left() + size * 0.12, box.top() + size * 0.12);
    glare.lineTo(box.left() + size * 0.55, box.top() + size * 0.12);
    glare.lineTo(box.left() + size * 0.12, box.top() + size * 0.55);
    glare.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawPath(glare);

    QPainterPath v;
    // The V is placed from the pixmap's origin, not from the box.
    v.moveTo(size * 0.25, size * 0.28);
    v.lineTo(size * 0.5, size * 0.74);
    v.lineTo(size * 0.75, size * 0.28);
    // No brush, so the open V path is only stroked; a brush would fill the triangle it encloses.
    p.setBrush(Qt::NoBrush);
    QPen pen(Qt::white, size * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPath(v);

    p.setPen(Qt::NoPen);
    p.setBrush(BrandAccent);
    p.drawRoundedRect(QRectF(size * 0.22, size * 0.8, size * 0.56, size * 0.06), 2, 2);
    return pixmap;
}

// The flags leave only the title and close button and keep the dialog above other windows.
TAboutForm::TAboutForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("О программе..."));
    setModal(true);

    imgLogo = new QLabel(this);
    imgLogo->setPixmap(PaintVitrellaLogo(96));
    imgLogo->setFixedSize(96, 96);

    lblName = new QLabel(
        QStringLiteral("Vitrella ") +
            GetVersionString(QCoreApplication::applicationFilePath(), QStringLiteral("ProductVersion")),
        this);
    lblName->setObjectName(QStringLiteral("lblName"));
    QFont nameFont = lblName->font();
    // Scales the inherited size, e.g. 9 pt becomes 14.4 pt.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    lblName->setFont(nameFont);
    QPalette namePalette = lblName->palette();
    namePalette.setColor(QPalette::WindowText, BrandDeep);
    lblName->setPalette(namePalette);

    auto *lblTagline = new QLabel(QStringLiteral("Электронный каталог продукции"), this);
    lblMaker = new QLabel(QStringLiteral("Разработчик: Норванта"), this);
    lblMail = new TLinkLabel(MailAddress, QUrl(QStringLiteral("mailto:") + MailAddress), this);
    lblMail->setObjectName(QStringLiteral("lblMail"));
    lblSite = new TLinkLabel(SiteAddress, QUrl(SiteAddress), this);
    lblSite->setObjectName(QStringLiteral("lblSite"));
    lblRights = new QLabel(QStringLiteral("© Норванта. Все права защищены."), this);
    // One grey palette serves both the rights line and the tagline.
    QPalette grey = lblRights->palette();
    grey.setColor(QPalette::WindowText, QColor(0x6b, 0x73, 0x7b));
    lblRights->setPalette(grey);
    lblTagline->setPalette(grey);

    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    btnClose->setMinimumWidth(90);
    // Close accepts, so exec returns Accepted; ShowAboutForm ignores the result either way.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto *contacts = new QGridLayout;
    contacts->setHorizontalSpacing(6);
    contacts->setVerticalSpacing(4);
    contacts->addWidget(lblMaker, 0, 0, 1, 2);
    contacts->addWidget(new QLabel(QStringLiteral("Эл. почта: "), this), 1, 0);
    contacts->addWidget(lblMail, 1, 1);
    contacts->addWidget(new QLabel(QStringLiteral("Веб-сайт: "), this), 2, 0);
    contacts->addWidget(lblSite, 2, 1);
    contacts->setColumnStretch(1, 1);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(lblName);
    text->addWidget(lblTagline);
    text->addSpacing(14);
    text->addLayout(contacts);
    text->addSpacing(14);
    text->addWidget(lblRights);

    auto *top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(imgLogo, 0, Qt::AlignTop);
    top->addLayout(text, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnClose);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 14);
    layout->setSpacing(16);
    layout->addLayout(top);
    layout->addLayout(bottom);
    // SetFixedSize pins the dialog to the layout's size hint; activate computes it now so
    // CenterOnDesktop centres the final size.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    layout->activate();
    CenterOnDesktop(this);
}

void ShowAboutForm()
{
    // On the stack: exec blocks until the dialog closes, and the form is destroyed on return.
    TAboutForm form;
    form.exec();
}
