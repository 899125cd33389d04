/*
 * Keeps two catalogue tables that are made only on demand. PACKAGETRUST holds one row (ID 1) with
 * the catalogue's identity, key, sequence and endorsements; PICTUREDIGESTS holds one row per
 * product code. EnsureTable creates either table in a write transaction of its own and commits it,
 * and later reads and writes run in the caller's transaction. The public key is stored as Base64
 * text and each SHA-256 as hex text, and both are turned back into bytes when read.
 */
#include "db/PackageTrust.h"

#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"

using namespace Qt::StringLiterals;

namespace {

bool EnsureTable(FbDatabase &database, const QString &name, const QString &create)
{
    FbTransaction transaction(database, FbTransaction::Kind::Write);
    // An existing table returns false without committing anything.
    if (TableExists(transaction, name))
        return false;
    database.executeImmediate(transaction, create);
    transaction.commit();
    return true;
}

} // namespace

std::optional<PackageTrust> ReadPackageTrust(FbTransaction &transaction)
{
    if (!TableExists(transaction, u"PACKAGETRUST"_s))
        return std::nullopt;
    FbStatement query(transaction, u"SELECT CATALOGUEID, PUBLICKEY, SEQUENCENO, PUBLISHED, ENDORSEMENTS FROM PACKAGETRUST WHERE ID = 1"_s);
    query.open(transaction);
    std::optional<PackageTrust> trust;
    if (query.fetch()) {
        trust.emplace();
        trust->catalogueId = query.getText(0);
        // PUBLICKEY holds Base64 text: a 32-byte key takes 44 characters, which fits in
        // VARCHAR(64).
        trust->publicKey = QByteArray::fromBase64(query.getText(1).toLatin1());
        trust->sequence = query.getInt(2);
        trust->published = query.getText(3);
        // A NULL blob reads as empty data, the same way WritePackageTrust stores empty
        // endorsements.
        trust->endorsements = query.isNull(4) ? QByteArray() : query.getBlob(4);
    }
    query.close();
    return trust;
}

std::optional<PackageTrust> ReadPackageTrustOfFile(const QString &path)
{
    FbDatabase database;
    try {
        database.connect(path);
    } catch (const DbError &e) {
        // An attach failure is raised again as CatalogueOpenFailed, carrying the path and the
        // engine's error.
        throw CatalogueOpenFailed(path, e);
    }
    FbTransaction transaction(database, FbTransaction::Kind::Read);
    std::optional<PackageTrust> trust = ReadPackageTrust(transaction);
    // The read transaction is ended before detaching, because disconnect expects every transaction
    // to be ended by its owner first.
    transaction.commit();
    database.disconnect();
    return trust;
}

bool EnsurePackageTrustTable(FbDatabase &database)
{
    return EnsureTable(database, u"PACKAGETRUST"_s,
                       u"CREATE TABLE PACKAGETRUST (ID SMALLINT NOT NULL, CATALOGUEID VARCHAR(40) NOT NULL,"
                       " PUBLICKEY VARCHAR(64) NOT NULL, SEQUENCENO BIGINT NOT NULL, PUBLISHED VARCHAR(30),"
                       " ENDORSEMENTS BLOB SUB_TYPE 0, CONSTRAINT PK_PACKAGETRUST PRIMARY KEY (ID))"_s);
}

void DropPackageTrustTable(TDM &dm)
{
    dm.dbMain.executeImmediate(dm.trWrite, u"DROP TABLE PACKAGETRUST"_s);
    dm.CommitWrite();
}

void WritePackageTrust(FbTransaction &transaction, const PackageTrust &trust)
{
    FbStatement write(transaction, u"UPDATE OR INSERT INTO PACKAGETRUST (ID, CATALOGUEID, PUBLICKEY, SEQUENCENO, PUBLISHED, ENDORSEMENTS)"
                                   " VALUES (1, ?, ?, ?, ?, ?) MATCHING (ID)"_s);
    write.setText(0, trust.catalogueId);
    write.setText(1, QString::fromLatin1(trust.publicKey.toBase64()));
    write.setInt(2, trust.sequence);
    write.setText(3, trust.published);
    if (trust.endorsements.isEmpty())
        write.setNull(4);
    else
        write.setBlob(4, trust.endorsements);
    write.execute(transaction);
}

bool EnsurePictureDigestTable(FbDatabase &database)
{
    return EnsureTable(database, u"PICTUREDIGESTS"_s,
                       u"CREATE TABLE PICTUREDIGESTS (CODE VARCHAR(20) NOT NULL, CHECKSUM VARCHAR(30),"
                       " SHA256 CHAR(64) NOT NULL, CONSTRAINT PK_PICTUREDIGESTS PRIMARY KEY (CODE))"_s);
}

QHash<QString, PictureDigest> ReadPictureDigests(FbTransaction &transaction)
{
    QHash<QString, PictureDigest> digests;
    FbStatement query(transaction, u"SELECT CODE, CHECKSUM, SHA256 FROM PICTUREDIGESTS"_s);
    query.open(transaction);
    while (query.fetch())
        digests.insert(query.getText(0), {query.getText(1), QByteArray::fromHex(query.getText(2).toLatin1())});
    query.close();
    return digests;
}

void WritePictureDigests(FbTransaction &transaction, const QHash<QString, PictureDigest> &digests)
{
    FbStatement write(transaction, u"UPDATE OR INSERT INTO PICTUREDIGESTS (CODE, CHECKSUM, SHA256) VALUES (?, ?, ?) MATCHING (CODE)"_s);
    // One prepared statement is rebound and run for each entry. Codes that are not in digests keep
    // their stored rows, and an empty hash writes nothing.
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        write.setText(0, it.key());
        write.setText(1, it->checksum);
        write.setText(2, QString::fromLatin1(it->sha256.toHex()));
        write.execute(transaction);
    }
}
