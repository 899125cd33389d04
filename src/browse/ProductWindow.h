#pragma once

#include "db/ProductData.h"

#include <QImage>
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QSplitter;

// The product's details as lines separated by "\r\n": "Код: ", "Наименование: ",
// "Штрихкод: ", "Торговая марка: ", "Кол-во в упаковке: ", "На складе: ", "Цена: "
// each followed by its value, then the description on the lines after them.
// Quantities in the general format: up to 15 significant digits, "." as the
// decimal point, no trailing zeros (6 -> "6", 0.25 -> "0.25").
QString ProductFullDescription(const ProductRow &row);

// The large picture's file name in the data folder: the code without the characters
// a file name may not hold, plus ".jpg". The same name is asked of the picture server.
QString LargePictureFileName(const QString &code);

// A picture scaled into the box keeping its proportions and centred, or "НЕТ ФОТО"
// in grey when the box holds none. Reports a click.
class TPictureBox : public QWidget {
    Q_OBJECT
public:
    explicit TPictureBox(QWidget *parent = nullptr);

    // A null image empties the box.
    void SetPicture(const QImage &picture);
    const QImage &Picture() const { return m_picture; }
    bool HasPicture() const { return !m_picture.isNull(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage m_picture;
    bool m_pressed = false;
};

// The product detail window: the large picture above, the product's details in a
// memo below. Closed by a click on the picture, Esc or the close box.
class TImageForm : public QWidget {
    Q_OBJECT
public:
    explicit TImageForm(QWidget *parent = nullptr);

    // Reads the product: caption, details and, for a product with a thumbnail,
    // the large picture from the data folder, downloading it when it is missing.
    void OpenProduct(const QString &code);
    // Shows the picture file of the data folder; a file that cannot be decoded
    // offers to download it again.
    void LoadLargePicture(const QString &fileName);
    // Empties the file in the data folder at once, then fetches IMAGEINET + fileName
    // into it; false when the download fails (the file stays empty then).
    bool DownloadLargePicture(const QString &fileName);

    TPictureBox *imgPicture;
    QSplitter *splitter;
    QWidget *pnlBottom;
    QPlainTextEdit *mmoInfo;

protected:
    void closeEvent(QCloseEvent *event) override;
};

// Brings the product's window to the front when one is open; otherwise opens a new
// one, independent of the main window, and shows it. Returns the window (null when
// a window of another kind had that caption).
TImageForm *ShowProductDetail(const QString &code, const QString &name);

// The first top-level window with exactly this caption; a window closed but not
// yet deleted does not count.
QWidget *FindWindowByCaption(const QString &text);
// Restores that window when minimised, brings it to the front and activates it;
// false when there is none.
bool ActivateWindowByCaption(const QString &text);
