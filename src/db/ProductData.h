#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <memory>
#include <optional>

class FbStatement;
class FbTransaction;

// One product with all its columns.
struct ProductRow {
    QString code;
    QString name;
    QString description;
    QByteArray image;           // the large JPEG
    QByteArray smallImage;      // the thumbnail; empty: the product has no picture
    qint32 productGroupCode = 0;
    double price = 0;
    QString maker;
    qint16 isStock = 0;
    qint16 isOrder = 0;
    double quantityPack = 0;
    QString checksum;
    QDate updateDate;
    double rest = 0;
    QString barcode;
    qint16 isNew = 0;
};

// Product rows by code. Changes go into the write transaction without a commit:
// the caller commits (or rolls back) the whole of its work.
class ProductData {
public:
    ProductData(FbTransaction &read, FbTransaction &write);
    ~ProductData();

    std::optional<ProductRow> Read(const QString &code);
    void Insert(const ProductRow &row);
    // Rewrites the product that had oldCode (the code itself may change).
    void Update(const QString &oldCode, const ProductRow &row);
    // The same, only over the row's version read before (ROWVERSION); false, and
    // nothing written, when the row is no longer that version or is gone.
    bool UpdateVersion(const QString &oldCode, const ProductRow &row, qint64 version);
    void Delete(const QString &code);

    void ReleaseStatements();

private:
    FbTransaction &m_read;
    FbTransaction &m_write;
    std::unique_ptr<FbStatement> m_select, m_insert, m_update, m_updateVersion, m_delete;
};
