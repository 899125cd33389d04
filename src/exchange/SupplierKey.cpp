/*
 * Keeps a supplier's Ed25519 signing key with libsodium. It makes a key and stores it as a small
 * text file: a header line, then a base64 "secret" line and an optional "previous" line. It reads
 * such a file back with each key checked, and it signs or verifies bytes with the key. The making,
 * reading, signing and checking functions first run EnsureSodium. Fingerprints and SHA-256 digests
 * of bytes and files come from Qt's hash.
 */
#include "exchange/SupplierKey.h"

#include "core/AppError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray KeyFileHeader = "Vitrella supplier key 1";

void EnsureSodium()
{
    // sodium_init fails only with a negative result, and calling it again is harmless, so each
    // entry point may call it.
    if (sodium_init() < 0)
        throw AppError(u"Не удалось подготовить средства подписи"_s, u"sodium_init"_s);
}

QByteArray PublicOf(const QByteArray &secretKey)
{
    // A key of the wrong size, including an empty previous key, gives an empty public key; this is
    // how PreviousPublicKey says there is none.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    // The public half is copied out of the 64-byte secret key, not derived again.
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char *>(publicKey.data()),
                                 reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return publicKey;
}

// A secret key read from a file: its public half must be the one its seed gives,
// or the file was damaged.
bool SecretKeyIsWhole(const QByteArray &secretKey)
{
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return false;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char remade[crypto_sign_SECRETKEYBYTES];
    // The first 32 bytes are the seed. The keypair made from them must equal all 64 stored bytes,
    // so a file whose public half was changed or cut fails here.
    crypto_sign_seed_keypair(publicKey, remade, reinterpret_cast<const unsigned char *>(secretKey.constData()));
    // sodium_memcmp compares in constant time, and the remade secret is wiped before the result is
    // returned.
    const bool whole = sodium_memcmp(remade, secretKey.constData(), crypto_sign_SECRETKEYBYTES) == 0;
    sodium_memzero(remade, sizeof remade);
    return whole;
}

AppError NotAKey(const QString &path, const QString &what)
{
    return AppError(u"Файл «%1» не является ключом подписи поставщика"_s.arg(QFileInfo(path).fileName()), what);
}

} // namespace

QByteArray SupplierKey::PublicKey() const { return PublicOf(secretKey); }
QByteArray SupplierKey::PreviousPublicKey() const { return PublicOf(previousSecretKey); }

SupplierKey NewSupplierKey()
{
    EnsureSodium();
    SupplierKey key;
    key.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char *>(key.secretKey.data()));
    return key;
}

QString SupplierKeyPath()
{
    // The program's data folder, found without the program's storage being prepared:
    // vitrella-admin signs without it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Norvanta/Vitrella/supplier.key"_s;
}

std::optional<SupplierKey> ReadSupplierKey(const QString &path)
{
    EnsureSodium();
    QFile file(path);
    // A missing file means no key rather than an error; SupplierKeyMadeOnce then makes a new key.
    if (!file.exists())
        return std::nullopt;
    // A key file is a few hundred bytes; anything larger is something else.
    if (file.size() > 4096)
        throw NotAKey(path, u"больше 4 КБ"_s);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(u"Не удалось прочитать ключ подписи из файла «%1»"_s.arg(path), file.errorString());
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Trimming lets a CR LF line end or surrounding spaces pass.
    if (lines.value(0).trimmed() != KeyFileHeader)
        throw NotAKey(path, u"нет первой строки «%1»"_s.arg(QString::fromLatin1(KeyFileHeader)));
    SupplierKey key;
    for (const QByteArray &raw : lines.mid(1)) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        const QByteArray name = fields.value(0);
        // A line must be a name and one base64 value separated by exactly one space. Anything else
        // leaves the value empty, which SecretKeyIsWhole rejects.
        const QByteArray value = fields.size() == 2 ? QByteArray::fromBase64(fields[1]) : QByteArray();
        // Only the first 20 bytes of a bad name go into the message. A later line with the same
        // name replaces the earlier one.
        if ((name != "secret" && name != "previous") || !SecretKeyIsWhole(value))
            throw NotAKey(path, u"строка «%1» повреждена"_s.arg(QString::fromLatin1(name.left(20))));
        (name == "secret" ? key.secretKey : key.previousSecretKey) = value;
    }
    // A file that holds only a previous key is refused.
    if (key.secretKey.isEmpty())
        throw NotAKey(path, u"нет строки secret"_s);
    return key;
}

void WriteSupplierKey(const QString &path, const SupplierKey &key)
{
    // This buffer holds the whole secret, so it is wiped on both exits below.
    QByteArray text = KeyFileHeader + "\nsecret " + key.secretKey.toBase64() + '\n';
    if (!key.previousSecretKey.isEmpty())
        text += "previous " + key.previousSecretKey.toBase64() + '\n';
    // The folder is made first, so that the first save into a fresh data folder can open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the target only on commit, and an uncommitted QSaveFile is discarded. A
    // failed write therefore leaves the old key file as it was.
    QSaveFile file(path);
    // Owner only from the first byte: the file is made with these rights before anything is written.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(text) != text.size() || !file.commit()) {
        sodium_memzero(text.data(), size_t(text.size()));
        throw AppError(u"Не удалось записать ключ подписи в файл «%1»"_s.arg(path), file.errorString());
    }
    sodium_memzero(text.data(), size_t(text.size()));
}

SupplierKey SupplierKeyMadeOnce(const QString &path)
{
    // A damaged file throws from ReadSupplierKey and is never overwritten by a new key.
    if (std::optional<SupplierKey> key = ReadSupplierKey(path))
        return *key;
    const SupplierKey key = NewSupplierKey();
    WriteSupplierKey(path, key);
    return key;
}

QByteArray SignBytes(const QByteArray &message, const QByteArray &secretKey)
{
    EnsureSodium();
    // Only a 64-byte secret key is used for signing, and the signature is always crypto_sign_BYTES
    // long.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw AppError(u"Ключ подписи повреждён"_s);
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

bool SignatureHolds(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    EnsureSodium();
    // Wrong sizes give false rather than an error, so a malformed signature or key simply fails
    // the check.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
           == 0;
}

QString KeyFingerprint(const QByteArray &publicKey)
{
    // Worked: the first 16 digest bytes make 32 lowercase hex digits, which are joined as eight
    // groups of four.
    const QByteArray hex = Sha256(publicKey).left(16).toHex();
    QStringList groups;
    for (qsizetype i = 0; i < hex.size(); i += 4)
        groups << QString::fromLatin1(hex.mid(i, 4));
    return groups.join(u' ');
}

QByteArray Sha256(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

QByteArray FileSha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end in pieces and returns false when reading fails.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw AppError(u"Не удалось прочитать файл «%1»"_s.arg(QFileInfo(path).fileName()), file.errorString());
    return hash.result();
}
