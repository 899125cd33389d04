#pragma once

#include "db/PackageTrust.h"
#include "exchange/PackageSource.h"
#include "exchange/SupplierKey.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class TDM;

// "vitr.sig" beside "vitr.7z": a small text that the supplier's key signs. It names the
// catalogue, numbers the package, gives the SHA-256 of the archive and of every picture
// a customer may fetch, and carries the lines by which earlier keys vouch for later ones.
// A customer's catalogue that knows the supplier's key loads nothing else.

inline const QString PackageSignatureName = QStringLiteral("vitr.sig");

struct PackageManifest {
    QString catalogueId;
    qint64 sequence = 0;
    QString published;                    // ISO 8601 UTC
    QByteArray publicKey;                 // the key that signed it
    QByteArray endorsements;              // "endorse OLD NEW SIGNATURE" lines, oldest first
    QByteArray archiveSha256;
    qint64 archiveSize = 0;
    QHash<QString, QByteArray> pictures;  // file name -> SHA-256
};

// The signed text of the manifest. Pictures whose names cannot stand on a line are left out.
QByteArray SignedManifestText(const PackageManifest &manifest, const QByteArray &secretKey);
// The line by which oldSecretKey vouches for newPublicKey for this catalogue.
QByteArray EndorsementLine(const QString &catalogueId, const QByteArray &oldSecretKey, const QByteArray &newPublicKey);

// The sentence of every refusal but that of an old package.
inline const QString UnsignedPackageSentence =
    QStringLiteral("Пакет обновления не подписан вашим поставщиком или изменён после подписи. Каталог не изменён.");

// Parses a signature file and checks its signature against the key it names (whether
// that key is to be trusted is CheckPackage's business). Anything wrong throws
// PackageError with UnsignedPackageSentence and what is wrong as the detail.
PackageManifest ReadSignedManifest(const QByteArray &text);

// What a load may do with a package, decided before anything is unpacked.
struct PackageVerdict {
    std::optional<PackageManifest> manifest;   // nothing: an unsigned package a catalogue without a key takes
    bool adoptsKey = false;                    // the catalogue learns the supplier's key with this load
    bool replacesKey = false;                  // ... in place of one it knew, which vouched for it
    PackageTrust record;                       // what the catalogue knows after the load, when signed
};

// Decides on the package whose archive is at archivePath, for a catalogue that knows
// `known` (nothing: a catalogue from before signed packages) and a signature file's
// bytes (nothing: the package has none). A catalogue that knows a key refuses a package
// without signature, with a bad one, for another catalogue, signed by a key its own does
// not vouch for, with an archive other than the signed one, or numbered not above the
// last one loaded. Throws PackageError; its message says why in one sentence ending in
// "Каталог не изменён."
PackageVerdict CheckPackage(const std::optional<PackageTrust> &known, const std::optional<QByteArray> &signatureFile,
                            const QString &archivePath);

// The signature file at path; nothing when there is none. Larger than any real one
// (64 MB) or unreadable throws PackageError.
std::optional<QByteArray> ReadSignatureFile(const QString &path);

// Whether a fetched picture may be stored: any picture of an unsigned package, only
// the one whose SHA-256 the manifest gives for its name of a signed one.
bool PictureMayBeStored(const PackageVerdict &verdict, const QString &pictureName, const QByteArray &bytes);

// What the load window and vitrella-admin say once when a catalogue learns its supplier's
// key or the supplier's new key.
QString AdoptedKeyText(const PackageVerdict &verdict);

// The supplier's side. Reads the key (made for a catalogue not signed yet) and the catalogue's signing
// record (made on first use: a new identity, this key, number 0) and makes the
// catalogue's key follow the supplier's one: a supplier key that replaced the
// catalogue's one vouches for itself by an endorsement line. A catalogue signed by a
// key this computer does not hold, or by any while it holds none, throws AppError saying
// how to bring the key over, and makes no key.
// With reserve, the next number is taken and committed at once, so that no two
// packages ever share one. Returns the manifest to fill with the package's files and
// the key to sign it with.
struct PackageSigning {
    PackageManifest manifest;
    QByteArray secretKey;
};
PackageSigning PrepareSignedPackage(TDM &dm, const QString &keyPath, bool reserve);

// CheckPackage for the catalogue of the data module and the files at these paths
// (the signature file may be missing). A missing archive is left to UnpackPackage to
// report: nothing is decided then.
PackageVerdict CheckPackageFiles(TDM &dm, const QString &archivePath, const QString &signaturePath);

// A picture fetch that lets through only the pictures PictureMayBeStored allows,
// counting the others in *refused.
using PictureFetch = std::function<std::optional<QByteArray>(const QString &pictureName)>;
PictureFetch SignedPictureFetch(const PackageVerdict &verdict, PictureFetch fetch, int *refused);
// "Изображений отклонено, так как они не совпали с подписанными: N." or nothing for none.
QString RefusedPicturesText(int refused);
