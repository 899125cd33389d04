#pragma once

#include "core/AppError.h"
#include "core/Money.h"

#include <QString>

#include <memory>
#include <vector>

struct ProductGroupRow;
struct ProductRow;

// The exchange file "vitr.txt" of an update package: Windows-1251, CR LF, the
// header line, the group lines, "###", the product lines. Reading parses the whole
// file into rows first, so a broken file is refused before anything is applied.

struct ExchangeGroup {
    qint32 code = 0;
    qint32 parentCode = 0;
    qint32 sortNumber = 0;
    QString name;
    int line = 0; // 1-based line of the file
};

// Texts as they go into the database: description and name decoded, an empty
// field as a null QString.
struct ExchangeProduct {
    QString code;
    qint32 groupCode = 0;
    QString maker;
    Money quantityPack;
    Money price;
    qint16 isOrder = 0;
    qint16 isStock = 0;
    QString checksum;
    QString description;
    QString name;
    Money rest;
    QString barcode;
    qint16 isNew = 0;
    int line = 0; // 1-based line of the file
};

struct ExchangeData {
    std::vector<ExchangeGroup> groups;
    std::vector<ExchangeProduct> products;
};

// A file that cannot be loaded; message() reads "Строка N: ...".
class ExchangeError : public AppError {
public:
    // The loader warns "not an exchange file" for NoHeader and fails plainly otherwise.
    enum class Reason { NoHeader, NoGroupEnd, BadField };

    ExchangeError(Reason reason, int line, const QString &what);
    Reason reason() const { return m_reason; }
    int line() const { return m_line; }

private:
    Reason m_reason;
    int m_line;
};

// Lines split at CR LF, lone CR or lone LF. Throws ExchangeError.
ExchangeData ParseExchangeText(const QString &text);
// Decodes Windows-1251. Throws AppError when the file cannot be read, ExchangeError when it is broken.
ExchangeData ReadExchangeFile(const QString &path);

// One line each, without the line end.
QString ExchangeGroupLine(const ProductGroupRow &group);
// Throws AppError naming the product when a field cannot be written (see the .cpp).
QString ExchangeProductLine(const ProductRow &product);

// Lines of an exchange file written as they come, so that writing a catalogue of any size
// holds a few hundred kilobytes of it at a time: each line with CR LF, in Windows-1251, into
// a temporary file beside path that commit() puts in its place. A line that cannot be written
// (a character outside the code page, a field the format cannot carry) throws AppError naming
// its group or product; without commit() the old file (or none) stays. The lines go in the
// order they are added: a whole file is header, groups, group end, products, while a part of
// one (the products alone) may be written apart and joined to the rest when packed.
class ExchangeFileWriter {
public:
    explicit ExchangeFileWriter(const QString &path);
    ~ExchangeFileWriter();
    ExchangeFileWriter(const ExchangeFileWriter &) = delete;
    ExchangeFileWriter &operator=(const ExchangeFileWriter &) = delete;

    void addHeader();
    void addGroup(const ProductGroupRow &group);
    void addGroupEnd();
    void addProduct(const ProductRow &product);
    void commit();

private:
    // Whose line it is, for the message when its text cannot be encoded.
    struct Owner {
        bool isProduct = false;
        qint32 group = 0;
        QString product;
    };
    void add(const QString &line, Owner owner);
    void flush();

    struct File;
    std::unique_ptr<File> m_file;
    QString m_text;                // lines not yet encoded
    std::vector<Owner> m_owners;   // of those lines, in their order
};

// The header "VITRELLA1.5", the groups in the given order, "###", the products;
// CR LF after every line, Windows-1251, replaced in one step. A character outside
// the code page throws AppError and leaves the old file (or none) in place.
void WriteExchangeFile(const QString &path, const std::vector<ProductGroupRow> &groups,
                       const std::vector<ProductRow> &products);

// The product's picture file in a package: the code without forbidden characters, ".jpg".
QString PictureFileName(const QString &productCode);
