#pragma once

#include "exchange/PriceListImport.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QToolButton;
class TDM;
class TGridFooter;
class PriceListModel;

// "Загрузка из файла Excel": reads chosen columns of a price list's active sheet
// into a preview that tells what an import would do to every row (or why it would not
// import it), lets the supplier tick and correct the rows, and imports the ticked ones.
// The reading and the import are ReadPriceList and ImportPriceList; the window gathers
// the settings, shows the rows and reports. A header row's column numbers are put into
// the fields; the fields are remembered for each file read (the setting
// "InputProductsFileColumns") and come back when that file is named again.
class TInputProductsForm : public QDialog {
    Q_OBJECT
public:
    explicit TInputProductsForm(TDM &dm, QWidget *parent = nullptr);
    ~TInputProductsForm() override;

    // Called after an import in place of reading the groups again, so that the main
    // window can read them, keep its place and show the new prices; also after the
    // product dialog saved.
    std::function<void()> afterImport;

    void btnReadClick();
    void btnSelectAllClick();
    void btnSelectNoneClick();
    void btnInputClick();
    // The double click on a row: the product dialog, or a message when the code is gone.
    void OpenProductOfRow(int row);

    const std::vector<PriceListRow> &Rows() const;
    // What the footer says of the rows and of what an import would change.
    QString FooterText() const;
    // The current row in full under the grid: "Строка 4, код «N-1»: не импортируется: ...".
    QString RowReportLine() const;

    QLabel *lblFileName;
    QLineEdit *edtFileName;
    QToolButton *btnFileName;
    QCheckBox *chkView;
    QLineEdit *edtCode;
    QLineEdit *edtName;
    QLineEdit *edtProductGroup;
    QLineEdit *edtPrice;
    QLineEdit *edtQuantityPack;
    QLineEdit *edtDescription;
    QLineEdit *edtMaker;
    QLineEdit *edtRest;
    QLineEdit *edtBarcode;
    QSpinBox *edtBeginStr;
    QSpinBox *edtEndStr;
    QCheckBox *chkAppend;
    QLabel *lblProductGroups;
    QComboBox *lkpProductGroups;
    QCheckBox *chkIsStock;
    QPushButton *btnRead;
    QLabel *lblReadNote;   // what the last read found beside the rows: the header it took
    QTableView *gridMain;
    TGridFooter *footer;
    QLabel *lblRowReport;
    QLabel *lblEmpty;
    QPushButton *btnSelectAll;
    QPushButton *btnSelectNone;
    QPushButton *btnInput;
    QPushButton *btnClose;
    QPushButton *btnHelp;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Every way of closing ends here: the settings are written.
    void done(int result) override;

private:
    // A column field, the setting that keeps it and its value by default.
    struct ColumnSetting {
        QString name;
        QLineEdit *field;
        QString byDefault;
    };
    std::vector<ColumnSetting> columnSettings() const;
    void chooseFile();
    void fillGroups();
    void readSettings();
    // The column fields and rows as the window keeps them, for a file not read before.
    void readFieldSettings();
    void writeSettings();
    // The nine column texts, the first and the last row.
    QStringList fieldTexts() const;
    void setFieldTexts(const QStringList &texts);
    // Keeps the fields for the file just read.
    void rememberFileFields(const QString &fileName);
    // Brings back the fields of a file read before; for another, the window's own
    // fields take the place of a remembered file's.
    void fileNameChanged(const QString &fileName);
    // The column fields set to what a header row named.
    void showColumns(const PriceListColumns &columns);
    PriceListColumns columns() const;
    // The chosen group for new products; 0: none.
    qint32 newProductGroup() const;
    PriceListImportOptions importOptions() const;
    // What the rows say depends on the options: they are told anew.
    void optionsChanged();
    void setAllTicks(bool ticked);
    void updateFooter();
    void updateRowReport();
    // The active sheet of the file, read apart while the window keeps answering, each row
    // handed to takeRow as it arrives; false when the read was stopped or refused (the
    // refusal is shown), or the window is gone.
    bool readRowsApart(const QString &path, const std::function<void(std::vector<QString> &&)> &takeRow);

    TDM &m_dm;
    PriceListModel *m_model;
    quint64 m_snapshotChanges = 0;   // when the rows took their stored products
    bool m_widthsFitted = false;
    bool m_fieldsFromFile = false;   // the fields are a remembered file's
    bool m_reading = false;
    bool m_stopReading = false;
    bool m_closeAfterRead = false;
};
