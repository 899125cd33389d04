#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <memory>

class FbStatement;
class FbTransaction;

// The single row of company data and catalogue options.
struct EnterpriseRow {
    QDate datePrices;
    QString name;
    QByteArray image;
    QString address;
    QString phone;
    QString inn;
    QString email;
    QString www;
    QString workingTime;
    QString comment;
    qint32 readOnly = 0;
    QString inet;
    qint32 formatOrder = 0;
    qint32 showChildGroupProducts = 0;
    QString imageInet;
};

// The ENTERPRISE row as the program reads and writes it. Post does not commit:
// the change waits in the write transaction for the next commit (at the latest,
// disconnecting commits it).
class EnterpriseData {
public:
    EnterpriseData(FbTransaction &read, FbTransaction &write);
    ~EnterpriseData();

    // Reads the first row (an empty row when the table has none).
    void Open();
    bool IsOpen() const { return m_open; }
    const EnterpriseRow &Row() const { return m_row; }
    // Rewrites the single row (inserts it when the table has none).
    void Post(const EnterpriseRow &row);
    // Rewrites the row only while it is still at version (ROWVERSION); false, and
    // nothing written, when someone changed it since.
    bool PostVersion(const EnterpriseRow &row, qint64 version);

    // Customer's details entered before printing an order; held in memory only.
    QString PartnerFullName() const { return m_partnerFullName; }
    QString PartnerTouch() const { return m_partnerTouch; }
    QString PartnerPhone() const { return m_partnerPhone; }
    void SetPartner(const QString &fullName, const QString &touch, const QString &phone);

    void ReleaseStatements();

private:
    FbTransaction &m_read;
    FbTransaction &m_write;
    std::unique_ptr<FbStatement> m_select, m_update, m_updateVersion, m_insert;
    EnterpriseRow m_row;
    bool m_open = false;
    bool m_rowExists = false;
    QString m_partnerFullName, m_partnerTouch, m_partnerPhone;
};
