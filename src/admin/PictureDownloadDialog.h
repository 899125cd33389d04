#pragma once

#include "db/ProductData.h"

#include <QDialog>

#include <atomic>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class TDM;

// "Загрузить изображение из интернета": the picture at an address becomes the
// product's pictures. The address is typed; the barcode is there to be copied
// for a search. "Отмена" also stops a download that is running.
class TLoadImageForm : public QDialog {
    Q_OBJECT
public:
    // post: store the product and commit at once (the main window); otherwise the
    // pictures only go into product, which its own dialog stores later.
    TLoadImageForm(TDM &dm, ProductRow &product, bool post, QWidget *parent = nullptr);

    // Shows the dialog; true when a picture was put into the product.
    bool Execute();
    void btnOKClick();
    bool IsDownloading() const { return m_downloading; }

    QLineEdit *edtName;
    QLineEdit *edtBarcode;
    QLineEdit *edtURL;
    QLabel *lblInfo;
    QPushButton *btnOK;
    QPushButton *btnCancel;

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    // The status line while bytes come in: the address, cut where it would no
    // longer fit, and the kilobytes so far.
    QString progressText(qint64 received) const;

    TDM &m_dm;
    ProductRow &m_product;
    bool m_post;
    bool m_downloading = false;
    std::atomic<bool> m_stop{false};   // read by the download's thread
};

// Tests answer the dialog here in place of exec(); empty brings back exec().
using LoadImageFormResponder = std::function<int(TLoadImageForm &)>;
void SetLoadImageFormResponder(LoadImageFormResponder responder);
