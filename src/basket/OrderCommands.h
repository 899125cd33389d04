#pragma once

#include "basket/Basket.h"
#include "basket/OrderFile.h"

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

// Shows a written file in the desktop's file manager.
class FileBrowser {
public:
    virtual ~FileBrowser() = default;
    virtual void ShowFile(const QString &path) = 0;
};
// Asks the session's file manager (org.freedesktop.FileManager1) to select the
// file; where there is none, opens the file's folder.
class DesktopFileBrowser : public FileBrowser {
public:
    void ShowFile(const QString &path) override;
};
FileBrowser &DefaultFileBrowser();
// Tests stand in here; nullptr brings back the desktop's. Not owned.
void SetDefaultFileBrowser(FileBrowser *browser);

// Hands the message to the mail handler with every window of the program disabled
// meanwhile. When it cannot, warns "Ошибка при отсылке сообщения" with the reason and
// the first attachment's path (the order file), the handler's words behind the
// details and a button that shows the file in the file manager.
void SendMailWithAttachment(const QString &to, const QString &subject, const QString &body,
                            const QStringList &attachments);
// Asks whether to mail the order, then mails it to the catalogue's ENTERPRISE.EMAIL.
void OfferOrderMail(const QString &partner, const QString &touch, const QString &phone, const QString &path);

// "Сохранить и отправить заказ": details dialog, order file in the format of its
// extension, the file shown in the file manager, the mail offer. True when the
// file was written. basketGrid is where the empty-basket balloon points.
bool SaveAndSendOrder(const std::vector<BasketLine> &lines, QWidget *basketGrid);
// "Открыть заказ": an order file of ours (a text order, or a workbook read through
// readWorkbook) replaces the basket file. True when it did; the caller then reloads
// the basket. A file that is no order of ours leaves the basket file as it was.
bool OpenOrder(bool basketHasLines, const QString &basketPath, const WorkbookReader &readWorkbook);
