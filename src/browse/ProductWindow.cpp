#include "browse/ProductWindow.h"

#include "core/AppError.h"
#include "core/Formats.h"
#include "core/Picture.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "net/Downloader.h"
#include "widgets/MessageDialog.h"
#include "widgets/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int DesignWidth = 593;
constexpr int DesignHeight = 505;
constexpr int InfoHeight = 136;
constexpr int InfoMinimumHeight = 90;
// Room between the picture and the window's edges.
constexpr int PictureMargin = 6;

QImage ToImage(const Bitmap &bitmap)
{
    const QImage::Format format = bitmap.channels == 4 ? QImage::Format_RGBX8888 : QImage::Format_RGB888;
    // The bitmap's rows are packed; QImage copies them into its own aligned rows.
    return QImage(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * bitmap.channels, format)
        .copy();
}

// The decoded picture file; AppError with the reason when it cannot be read or decoded.
QImage ReadPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(file.errorString());
    return ToImage(DecodeJpeg(file.readAll()));
}

} // namespace

QString ProductFullDescription(const ProductRow &row)
{
    const QStringList lines{
        u"Код: "_s + row.code,
        u"Наименование: "_s + row.name,
        u"Штрихкод: "_s + row.barcode,
        u"Торговая марка: "_s + row.maker,
        u"Кол-во в упаковке: "_s + FormatQuantity(PackSize(row.quantityPack)),
        u"На складе: "_s + FormatQuantity(row.rest),
        u"Цена: "_s + FormatGroupedMoney(row.price),
        row.description,
    };
    return lines.join(u"\r\n"_s);
}

QString LargePictureFileName(const QString &code) { return StripForbiddenChars(code) + u".jpg"_s; }

// ---------------------------------------------------------------------------

TPictureBox::TPictureBox(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setMinimumSize(1, 1);
}

void TPictureBox::SetPicture(const QImage &picture)
{
    m_picture = picture;
    update();
}

void TPictureBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_picture.isNull()) {
        QFont caption = font();
        caption.setPixelSize(28);
        caption.setBold(true);
        painter.setFont(caption);
        painter.setPen(QColor(0xA0, 0xA0, 0xA0));
        painter.drawText(rect(), Qt::AlignCenter, u"НЕТ ФОТО"_s);
        return;
    }
    const QRect area = rect().adjusted(PictureMargin, PictureMargin, -PictureMargin, -PictureMargin);
    QRect target(QPoint(), m_picture.size().scaled(area.size(), Qt::KeepAspectRatio));
    target.moveCenter(area.center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
}

void TPictureBox::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void TPictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    // A click is a press and a release of the left button over the box.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit clicked();
}

// ---------------------------------------------------------------------------

TImageForm::TImageForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("centeredOnDesktop", true);

    imgPicture = new TPictureBox;
    mmoInfo = new QPlainTextEdit;
    mmoInfo->setReadOnly(true);
    mmoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont(u"Tahoma"_s);
    memoFont.setPixelSize(12);
    mmoInfo->setFont(memoFont);

    pnlBottom = new QWidget;
    pnlBottom->setMinimumHeight(InfoMinimumHeight);
    auto *bottomLayout = new QVBoxLayout(pnlBottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(mmoInfo);

    splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(imgPicture);
    splitter->addWidget(pnlBottom);
    splitter->setChildrenCollapsible(false);
    // A larger window gives its room to the picture.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({DesignHeight - InfoHeight - splitter->handleWidth(), InfoHeight});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(imgPicture, &TPictureBox::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);

    resize(DesignWidth, DesignHeight);
    mmoInfo->setFocus();
    RestoreFormPlacement(this);
}

void TImageForm::OpenProduct(const QString &code)
{
    // A product gone meanwhile shows as an empty one.
    const ProductRow row = DM->qryProduct.Read(code).value_or(ProductRow{});
    setWindowTitle(row.code + u" - "_s + row.name);
    QString info = ProductFullDescription(row);
    mmoInfo->setPlainText(info.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n'));
    imgPicture->SetPicture(QImage());
    // Without a thumbnail the product has no picture, whatever files lie about.
    if (row.smallImage.isEmpty())
        return;
    // The supplier's catalogue holds the large picture itself: what is stored is shown,
    // with no web address needed and no older file of the data folder standing in.
    if (QImage stored; !row.image.isEmpty() && stored.loadFromData(row.image)) {
        imgPicture->SetPicture(stored);
        return;
    }
    const QString fileName = LargePictureFileName(code);
    if (QFile::exists(JoinPath(AppDataDir(), fileName)) || DownloadLargePicture(fileName))
        LoadLargePicture(fileName);
}

void TImageForm::LoadLargePicture(const QString &fileName)
{
    const QString path = JoinPath(AppDataDir(), fileName);
    for (;;) {
        try {
            imgPicture->SetPicture(ReadPicture(path));
            return;
        } catch (const AppError &e) {
            imgPicture->SetPicture(QImage());
            if (!AskConfirmation(u"Файл с изображением поврежден: "_s + e.message() +
                                 u"\r\nПопробовать загрузить изображение еще раз"_s))
                return;
            if (!DownloadLargePicture(fileName))
                return;
        }
    }
}

bool TImageForm::DownloadLargePicture(const QString &fileName)
{
    const QString path = JoinPath(AppDataDir(), fileName);
    // The cache folder may have been cleared away while the program ran.
    QDir().mkpath(AppDataDir());
    // The empty file stays when the download fails, so the next opening finds a
    // damaged picture and offers to try again instead of going quietly to the server.
    QFile placeholder(path);
    if (!placeholder.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    placeholder.close();
    const QString url = DM->qryEnterprise.Row().imageInet + fileName;
    return DownloadKeepingUiAlive(DefaultDownloader(), url, path).ok;
}

void TImageForm::closeEvent(QCloseEvent *event)
{
    SaveFormPlacement(this);
    event->accept();
}

// ---------------------------------------------------------------------------

TImageForm *ShowProductDetail(const QString &code, const QString &name)
{
    const QString caption = code + u" - "_s + name;
    if (ActivateWindowByCaption(caption))
        return qobject_cast<TImageForm *>(FindWindowByCaption(caption));
    auto *form = new TImageForm;
    // No parent, so it is no part of the main window; it goes when the program ends.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, form, [form] { delete form; });
    form->OpenProduct(code);
    form->show();
    return form;
}

QWidget *FindWindowByCaption(const QString &text)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        // Closed but waiting for deletion: hidden after having been shown or hidden on purpose.
        const bool closed = window->isHidden() && window->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (!closed && window->windowTitle() == text)
            return window;
    }
    return nullptr;
}

bool ActivateWindowByCaption(const QString &text)
{
    QWidget *window = FindWindowByCaption(text);
    if (!window)
        return false;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
    return true;
}
