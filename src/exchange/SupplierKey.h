#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The supplier's Ed25519 key, with which every update package is signed. It lives in
// a file of the supplier's data folder (mode 0600), never in the catalogue and never
// in a package; a second supplier PC gets it by export and import.

struct SupplierKey {
    QByteArray secretKey;   // libsodium's 64 bytes: seed and public key
    // The key before the last change of keys: it vouches for this one in the
    // packages, so that customers who know only the old key take the new one.
    QByteArray previousSecretKey;

    QByteArray PublicKey() const;
    QByteArray PreviousPublicKey() const;   // empty without a previous key
};

// A new random key.
SupplierKey NewSupplierKey();

// The key file of the user's data folder: ~/.local/share/Norvanta/Vitrella/supplier.key.
QString SupplierKeyPath();

// The key in the file; nothing when there is no file. A file that is not a key
// throws AppError naming it.
std::optional<SupplierKey> ReadSupplierKey(const QString &path);
// Writes the key file with mode 0600, replacing the old one only when the new one is whole.
void WriteSupplierKey(const QString &path, const SupplierKey &key);
// The key of the file, made and written on first use.
SupplierKey SupplierKeyMadeOnce(const QString &path);

// Ed25519 over bytes, and its check.
QByteArray SignBytes(const QByteArray &message, const QByteArray &secretKey);
bool SignatureHolds(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

// The key as people compare it: SHA-256 of the public key, the first 16 bytes in
// groups of four hex digits ("3f2a 9c01 ...").
QString KeyFingerprint(const QByteArray &publicKey);

// Public keys, signatures and digests travel as base64 / hex in the text files.
QByteArray Sha256(const QByteArray &bytes);
// Reads the file in pieces; throws AppError when it cannot be read.
QByteArray FileSha256(const QString &path);
