#pragma once

#include "db/ProductData.h"
#include "db/RowVersions.h"

#include <QDialog>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TDM;
class TPictureBox;

// The product dialog: one product's code, name, group, trade mark, numbers,
// barcode, description and pictures. "ОК" checks the record and stores it; the
// caller is told through afterSave (the main window then shows the product).
class TProductForm : public QDialog {
    Q_OBJECT
public:
    explicit TProductForm(TDM &dm, QWidget *parent = nullptr);

    // A new product in defaultGroup, or the product with that code. True when "ОК" stored it.
    bool Execute(bool isNew, const QString &code, qint32 defaultGroup = 0);
    const ProductRow &Record() const { return m_row; }
    std::function<void(const ProductRow &stored)> afterSave;

    void btnOKClick();
    // The picture of a file into the record (F4); false when it could not be read.
    bool LoadPictureFile(const QString &path);

    QLineEdit *edtCode;
    QLineEdit *edtName;
    QComboBox *lkpProductGroups;
    QToolButton *btnGroupOpen;
    QToolButton *btnGroupAdd;
    QComboBox *lkpMaker;
    QLineEdit *edtQuantityPack;
    QLineEdit *edtRest;
    QCheckBox *chkIsOrder;
    QLineEdit *edtPrice;
    QLineEdit *edtBarcode;
    QPlainTextEdit *memolDescription;
    QPushButton *btnLoad;
    TPictureBox *imgProduct;
    QPushButton *btnOK;
    QPushButton *btnClose;
    QAction *actLoadFile;
    QAction *actLoadInternet;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fillGroups(qint32 chosen);
    void showRecord();
    bool readControls();
    void showPicture();
    void openGroup(bool isNew);
    void saveConflict(const EditConflict &conflict);

    TDM &m_dm;
    ProductRow m_row;
    bool m_isNew = false;
    QString m_oldCode;
    RowStamp m_stamp;   // the stored product's version the controls started from
};

// Tests answer the dialog here in place of exec(); empty brings back exec().
using ProductDialogResponder = std::function<int(TProductForm &)>;
void SetProductDialogResponder(ProductDialogResponder responder);
// The picture file chooser of the dialog and the main window; tests stand in here.
using PictureFileChooser = std::function<QString(QWidget *parent)>;
void SetPictureFileChooser(PictureFileChooser chooser);
QString ChoosePictureFile(QWidget *parent);
