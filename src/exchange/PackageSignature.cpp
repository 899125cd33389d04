/*
 * Signs exchange packages and checks them on load. On the publishing side PrepareSignedPackage
 * reads or starts the catalogue's trust record and the supplier key, rotating to a new key through
 * an endorsement line. It fills in the manifest, which SignedManifestText renders line by line and
 * signs. On the loading side CheckPackageFiles reads the trust record and the signature file and
 * hands them to CheckPackage. CheckPackage parses the manifest with ReadSignedManifest, follows
 * the endorsement chain from the known key to the signer, refuses a repeated or older sequence and
 * then compares the archive. The resulting verdict filters pictures through SignedPictureFetch.
 */
#include "exchange/PackageSignature.h"

#include "db/CatalogueDatabase.h"
#include "db/Firebird.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

// First line of every manifest; CheckPackage also uses it to tell a signature file from any other
// content served under that name.
const QByteArray ManifestHeader = "Vitrella package 1";
const QByteArray EndorsementHeader = "Vitrella key endorsement 1";
// Checked against the file size before opening, and used again as the read limit.
const qint64 MaxSignatureFile = 64LL * 1024 * 1024;

// Every refusal goes out as a PackageError headed by UnsignedPackageSentence, with the reason
// beside it.
[[noreturn]] void Refuse(const QString &why) { throw PackageError(UnsignedPackageSentence, why); }

// The text an old key signs to vouch for a new one; because it holds the catalogue id, such a
// signature holds only for that catalogue.
QByteArray EndorsedText(const QString &catalogueId, const QByteArray &oldKey, const QByteArray &newKey)
{
    return EndorsementHeader + '\n' + catalogueId.toUtf8() + '\n' + oldKey.toBase64() + '\n' + newKey.toBase64();
}

// Strict decoding plus an exact byte count (32 for a key, 64 for a signature); anything else is
// refused, naming the field.
QByteArray Base64Field(const QByteArray &text, qsizetype size, const char *what)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        Refuse(u"поле %1 повреждено"_s.arg(QString::fromLatin1(what)));
    return decoded.decoded;
}

// Accepts exactly 64 hex characters in either case; the round trip through fromHex catches
// characters it would otherwise drop.
QByteArray HexDigest(const QByteArray &text)
{
    const QByteArray digest = QByteArray::fromHex(text);
    if (text.size() != 64 || digest.toHex() != text.toLower())
        Refuse(u"контрольная сумма повреждена"_s);
    return digest;
}

struct Endorsement {
    QByteArray oldKey;
    QByteArray newKey;
    QByteArray signature;
};

// Each non-empty line must be "endorse <old key> <new key> <signature>"; any other shape refuses
// the whole package, and the order of the lines is kept.
std::vector<Endorsement> ParseEndorsements(const QByteArray &lines)
{
    std::vector<Endorsement> all;
    for (const QByteArray &line : lines.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 4 || f[0] != "endorse")
            Refuse(u"строка смены ключа повреждена"_s);
        all.push_back({Base64Field(f[1], 32, "endorse"), Base64Field(f[2], 32, "endorse"), Base64Field(f[3], 64, "endorse")});
    }
    return all;
}

// The key the package's signer is, when the catalogue's key vouches for it through the
// endorsements: each line must be signed by the key reached so far.
bool KeyIsVouchedFor(const QString &catalogueId, const QByteArray &known, const QByteArray &signer,
                     const QByteArray &endorsements)
{
    // Example: known key A, lines A→B then B→C, signer C: reached goes A, B, C. A line that does
    // not start at the key reached so far, or whose signature fails, is skipped rather than
    // refused, so B→C placed before A→B never advances.
    QByteArray reached = known;
    for (const Endorsement &e : ParseEndorsements(endorsements)) {
        if (reached == signer)
            break;
        if (e.oldKey == reached && SignatureHolds(EndorsedText(catalogueId, e.oldKey, e.newKey), e.signature, e.oldKey))
            reached = e.newKey;
    }
    return reached == signer;
}

// Used only in messages; a missing or unparsable time gives the fallback wording.
QString ShownTime(const QString &isoUtc)
{
    QDateTime time = QDateTime::fromString(isoUtc, Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString(u"dd.MM.yyyy HH:mm"_s) : u"неизвестно когда"_s;
}

// An empty name or one with a control character such as a newline would break the line-based
// manifest, so such pictures are left out of it and are then refused on load by
// PictureMayBeStored.
bool NameFitsOnALine(const QString &name)
{
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return !name.isEmpty();
}

} // namespace

// The signature covers every byte up to and including the newline before "signature ", the same
// span ReadSignedManifest takes back as signedText.
QByteArray SignedManifestText(const PackageManifest &manifest, const QByteArray &secretKey)
{
    QByteArray text = ManifestHeader + '\n';
    text += "catalogue " + manifest.catalogueId.toUtf8() + '\n';
    text += "sequence " + QByteArray::number(manifest.sequence) + '\n';
    text += "published " + manifest.published.toUtf8() + '\n';
    text += "key " + manifest.publicKey.toBase64() + '\n';
    for (const QByteArray &line : manifest.endorsements.split('\n'))
        if (!line.isEmpty())
            text += line + '\n';
    // Hex digest, one space, decimal size; ReadSignedManifest insists on exactly these two fields.
    text += "archive " + manifest.archiveSha256.toHex() + ' ' + QByteArray::number(manifest.archiveSize) + '\n';
    QStringList names = manifest.pictures.keys();
    names.sort();   // the same package, the same text
    // Each picture line is 64 hex characters, a space, then the name, read back with left(64) and
    // mid(65).
    for (const QString &name : names)
        if (NameFitsOnALine(name))
            text += "picture " + manifest.pictures.value(name).toHex() + ' ' + name.toUtf8() + '\n';
    return text + "signature " + SignBytes(text, secretKey).toBase64() + '\n';
}

// The old public key is derived from the old secret key, so the caller needs only the secret and
// the new public key.
QByteArray EndorsementLine(const QString &catalogueId, const QByteArray &oldSecretKey, const QByteArray &newPublicKey)
{
    const SupplierKey old{oldSecretKey, {}};
    const QByteArray oldPublic = old.PublicKey();
    return "endorse " + oldPublic.toBase64() + ' ' + newPublicKey.toBase64() + ' '
           + SignBytes(EndorsedText(catalogueId, oldPublic, newPublicKey), oldSecretKey).toBase64();
}

PackageManifest ReadSignedManifest(const QByteArray &text)
{
    // The signature line is the last one; everything before it is what was signed.
    const qsizetype last = text.lastIndexOf("\nsignature ");
    // The header must be the very first line, and a signature line must follow some earlier line.
    if (!text.startsWith(QByteArray(ManifestHeader + '\n')) || last < 0)
        Refuse(u"файл подписи не той формы"_s);
    const QByteArray signedText = text.left(last + 1);
    // 11 is the length of "\nsignature ", so this takes just the base64 after it.
    const QByteArray signature = Base64Field(text.mid(last + 11).trimmed(), 64, "signature");

    PackageManifest m;
    bool archiveSeen = false;
    // mid(1) skips the header line; a line without a space has the whole line as its name and an
    // empty value.
    for (const QByteArray &line : signedText.split('\n').mid(1)) {
        if (line.isEmpty())
            continue;
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        // A repeated catalogue, sequence, published, key or archive line overwrites the earlier
        // one; endorse and picture lines accumulate.
        if (name == "catalogue") {
            m.catalogueId = QString::fromUtf8(value);
        } else if (name == "sequence") {
            bool ok = false;
            m.sequence = value.toLongLong(&ok);
            if (!ok || m.sequence <= 0)
                Refuse(u"номер пакета повреждён"_s);
        } else if (name == "published") {
            m.published = QString::fromUtf8(value);
        } else if (name == "key") {
            m.publicKey = Base64Field(value, 32, "key");
        } else if (name == "endorse") {
            m.endorsements += line + '\n';
        } else if (name == "archive") {
            const QList<QByteArray> f = value.split(' ');
            bool ok = false;
            m.archiveSha256 = HexDigest(f.value(0));
            m.archiveSize = f.value(1).toLongLong(&ok);
            // The size must parse and there must be exactly two fields, or the manifest counts as
            // lacking its archive line.
            archiveSeen = ok && f.size() == 2;
        } else if (name == "picture") {
            m.pictures.insert(QString::fromUtf8(value.mid(65)), HexDigest(value.left(64)));
        }
        // Lines of later versions are signed too, and left to them.
    }
    // The published time is not required; it only feeds the messages.
    if (m.catalogueId.isEmpty() || m.sequence <= 0 || m.publicKey.isEmpty() || !archiveSeen)
        Refuse(u"в файле подписи не хватает строк"_s);
    ParseEndorsements(m.endorsements);   // a damaged line is refused here, not skipped later
    // This proves only that the manifest's own key signed it; whether that key is acceptable is
    // decided by CheckPackage.
    if (!SignatureHolds(signedText, signature, m.publicKey))
        Refuse(u"подпись не сходится с текстом файла подписи"_s);
    return m;
}

// An absent file gives nothing rather than an error, and the size is refused before the file is
// even opened.
std::optional<QByteArray> ReadSignatureFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (file.size() > MaxSignatureFile)
        Refuse(u"файл подписи больше 64 МБ"_s);
    if (!file.open(QIODevice::ReadOnly))
        throw PackageError(u"Не удалось прочитать файл подписи "_s + QuotedFileName(path), file.errorString());
    return file.read(MaxSignatureFile);
}

PackageVerdict CheckPackage(const std::optional<PackageTrust> &known, const std::optional<QByteArray> &signatureFile,
                            const QString &archivePath)
{
    // A default verdict means an unsigned package: no manifest, and every picture allowed.
    PackageVerdict verdict;
    // A catalogue without a key loads as before; to it a page a web server gives for a
    // missing file is no signature at all, rather than a damaged one.
    const bool signatureLike = signatureFile && signatureFile->startsWith(ManifestHeader);
    // No file and no trust: unsigned load. No file but trust: refused. A non-manifest file without
    // trust counts as no signature; with trust it goes on to ReadSignedManifest and is refused
    // there.
    if (!signatureFile || (!known && !signatureLike)) {
        if (known)
            Refuse(u"в пакете нет файла %1"_s.arg(PackageSignatureName));
        return verdict;
    }
    const PackageManifest m = ReadSignedManifest(*signatureFile);
    if (known) {
        if (m.catalogueId != known->catalogueId)
            Refuse(u"пакет другого каталога (%1, а этот каталог %2)"_s.arg(m.catalogueId, known->catalogueId));
        if (!KeyIsVouchedFor(known->catalogueId, known->publicKey, m.publicKey, m.endorsements))
            Refuse(u"пакет подписан ключом %1, а каталог знает ключ %2"_s.arg(KeyFingerprint(m.publicKey),
                                                                              KeyFingerprint(known->publicKey)));
        // A repeated or older sequence throws its own message with no detail rather than going
        // through Refuse.
        if (m.sequence == known->sequence)
            throw PackageError(u"Этот пакет уже загружен: выгрузка № %1 от %2. Каталог не изменён."_s
                                   .arg(m.sequence).arg(ShownTime(m.published)),
                               QString());
        if (m.sequence < known->sequence)
            throw PackageError(u"Этот пакет старше уже загруженного: выгрузка № %1 от %2, а загружена № %3 от %4. "
                               "Каталог не изменён."_s.arg(m.sequence).arg(ShownTime(m.published))
                                   .arg(known->sequence).arg(ShownTime(known->published)),
                               QString());
    }
    const QFileInfo archive(archivePath);
    // Comparing the size first spares hashing an archive that cannot match.
    if (archive.size() != m.archiveSize || FileSha256(archivePath) != m.archiveSha256)
        Refuse(u"архив %1 не тот, что подписан"_s.arg(PackageArchiveName));
    // adoptsKey holds for the first signed package and for any key change; replacesKey only for a
    // change.
    verdict.adoptsKey = !known || known->publicKey != m.publicKey;
    verdict.replacesKey = known && known->publicKey != m.publicKey;
    verdict.record = {m.catalogueId, m.publicKey, m.sequence, m.published, m.endorsements};
    verdict.manifest = m;
    return verdict;
}

// With a manifest, a picture passes only if its name is listed and its SHA-256 matches.
bool PictureMayBeStored(const PackageVerdict &verdict, const QString &pictureName, const QByteArray &bytes)
{
    if (!verdict.manifest)
        return true;
    const auto found = verdict.manifest->pictures.constFind(pictureName);
    return found != verdict.manifest->pictures.cend() && *found == Sha256(bytes);
}

QString AdoptedKeyText(const PackageVerdict &verdict)
{
    const QString fingerprint = KeyFingerprint(verdict.record.publicKey);
    if (verdict.replacesKey)
        return u"Поставщик сменил ключ подписи, и прежний ключ подтвердил новый (%1): каталог теперь принимает "
               "пакеты, подписанные новым ключом."_s.arg(fingerprint);
    return u"Каталог запомнил ключ подписи поставщика (%1) и теперь принимает только подписанные им пакеты."_s.arg(fingerprint);
}

// Only when reserve is set is the new sequence written; otherwise the next call hands out the same
// number again. The record is written either way, keeping a new catalogue id or a rotated key.
PackageSigning PrepareSignedPackage(TDM &dm, const QString &keyPath, bool reserve)
{
    const QString bringKeyOver = u"Перенесите ключ с компьютера, где каталог выгружали раньше: vitrella-admin key export "
                                 "там и vitrella-admin key import здесь."_s;
    EnsurePackageTrustTable(dm.dbMain);
    // A transaction of its own: the shared write transaction may hold edits not meant to be committed now.
    FbTransaction transaction(dm.dbMain, FbTransaction::Kind::Write);
    std::optional<PackageTrust> trust = ReadPackageTrust(transaction);
    // A key is made only for a catalogue not signed yet: one made beside a catalogue signed
    // elsewhere would stand in the way of the key import that brings that catalogue's key here.
    const std::optional<SupplierKey> held = ReadSupplierKey(keyPath);
    if (!held && trust)
        throw AppError(u"Каталог подписан ключом поставщика (%1), а на этом компьютере ключа подписи нет. "_s
                           .arg(KeyFingerprint(trust->publicKey)) + bringKeyOver,
                       keyPath);
    // A key is made only when there is no trust record, since the check above throws when a record
    // exists without a key.
    const SupplierKey key = held ? *held : SupplierKeyMadeOnce(keyPath);
    if (!trust)
        trust = PackageTrust{QUuid::createUuid().toString(QUuid::WithoutBraces), key.PublicKey(), 0, QString(), {}};
    // Rotation is accepted only when the record's key is this key's previous one; an endorsement
    // signed by the previous secret is appended, so loaders can walk from the old key to the new.
    if (trust->publicKey != key.PublicKey()) {
        if (trust->publicKey != key.PreviousPublicKey())
            throw AppError(u"Каталог подписан другим ключом поставщика (%1), а на этом компьютере ключ %2. "_s
                               .arg(KeyFingerprint(trust->publicKey), KeyFingerprint(key.PublicKey())) + bringKeyOver,
                           keyPath);
        trust->endorsements += EndorsementLine(trust->catalogueId, key.previousSecretKey, key.PublicKey()) + '\n';
        trust->publicKey = key.PublicKey();
    }
    PackageManifest manifest;
    manifest.catalogueId = trust->catalogueId;
    manifest.publicKey = trust->publicKey;
    manifest.endorsements = trust->endorsements;
    manifest.published = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    manifest.sequence = trust->sequence + 1;
    if (reserve) {
        trust->sequence = manifest.sequence;
        trust->published = manifest.published;
    }
    WritePackageTrust(transaction, *trust);
    transaction.commit();
    return {manifest, key.secretKey};
}

PackageVerdict CheckPackageFiles(TDM &dm, const QString &archivePath, const QString &signaturePath)
{
    // Without an archive file nothing is checked and the verdict is that of an unsigned package.
    if (!QFileInfo(archivePath).isFile())
        return {};
    return CheckPackage(ReadPackageTrust(dm.trRead), ReadSignatureFile(signaturePath), archivePath);
}

PictureFetch SignedPictureFetch(const PackageVerdict &verdict, PictureFetch fetch, int *refused)
{
    // Each refused picture increments *refused, so that pointer must stay valid for as long as the
    // returned function is used; a refused picture comes back as nothing, as if it could not be
    // had.
    return [verdict, fetch = std::move(fetch), refused](const QString &name) -> std::optional<QByteArray> {
        std::optional<QByteArray> bytes = fetch(name);
        if (bytes && !PictureMayBeStored(verdict, name, *bytes)) {
            ++*refused;
            return std::nullopt;
        }
        return bytes;
    };
}

QString RefusedPicturesText(int refused)
{
    // Empty when no picture was refused.
    return refused > 0 ? u"Изображений отклонено, так как они не совпали с подписанными: %1."_s.arg(refused) : QString();
}
