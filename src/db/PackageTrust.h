#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

class FbDatabase;
class FbTransaction;
class TDM;

// What a catalogue knows of the packages signed for it, in a one-row table made when
// first needed, so that catalogues made before keep working. The supplier's catalogue
// holds its identity, public key and the number of its last publish; a customer's copy
// holds the same as of the last package it loaded (or of the installer it came from).
struct PackageTrust {
    QString catalogueId;       // a UUID made at the first publish
    QByteArray publicKey;      // Ed25519, 32 bytes
    qint64 sequence = 0;       // the last package published or loaded
    QString published;         // that package's time, ISO 8601 UTC
    // Lines by which earlier keys vouch for later ones, oldest first; every package carries them.
    QByteArray endorsements;
};

// Nothing when the catalogue has no table or no row yet.
std::optional<PackageTrust> ReadPackageTrust(FbTransaction &transaction);

// The same of a catalogue file not open yet, read through an attachment of its own
// that writes nothing: a catalogue closed by the program is read-only in the engine,
// so a package refused on this reading leaves the file as it was, byte for byte.
std::optional<PackageTrust> ReadPackageTrustOfFile(const QString &path);

// Makes the table in a transaction of its own; true when it made it.
bool EnsurePackageTrustTable(FbDatabase &database);
// Drops it again in the data module's write transaction and commits (a first load undone).
void DropPackageTrustTable(TDM &dm);
// Writes the row in the transaction; the table must exist.
void WritePackageTrust(FbTransaction &transaction, const PackageTrust &trust);

// The supplier's record of the SHA-256 of every picture it published, by product code,
// with the picture checksum it was taken at: a picture whose checksum is unchanged
// need not be read again to be listed in the next package.
struct PictureDigest {
    QString checksum;
    QByteArray sha256;
};
bool EnsurePictureDigestTable(FbDatabase &database);
QHash<QString, PictureDigest> ReadPictureDigests(FbTransaction &transaction);
void WritePictureDigests(FbTransaction &transaction, const QHash<QString, PictureDigest> &digests);
