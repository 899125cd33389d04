/*
 * Tests how a package's signature file is checked against what a catalogue already knows about its
 * supplier. CheckPackage either returns a verdict carrying the manifest and the trust record to
 * keep, or throws PackageError. That error's message opens with a sentence naming the cause and
 * closes with a fixed sentence saying the catalogue is unchanged. Sign builds an archive and a
 * signed manifest, Knows builds the record a catalogue holds, and Refusal turns the throw into an
 * optional so that table-driven cases can compare sentences. Later tests cover key adoption
 * through chains of endorsements, the picture digests a verdict allows, malformed signature files,
 * and the supplier key file's permissions and integrity.
 */
#include "TestSupport.h"
#include "core/AppError.h"
#include "exchange/PackageSignature.h"
#include "exchange/SupplierKey.h"

#include <gtest/gtest.h>

#include <QFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The catalogue id used by every helper unless a case passes another, so that a package signed for
// a different id can be told apart.
const QString CatalogueId = u"5f0c1a2e-0000-4000-8000-000000000001"_s;

// A signed package in a folder of its own: the archive and the manifest's text.
struct SignedPackage {
    // Path of the archive inside the test folder; its name carries the sequence, so two packages
    // with the same sequence in one folder share one file.
    QString archive;
    PackageManifest manifest;
    // Text produced by SignedManifestText from the manifest and the secret key; tests edit or
    // truncate it to build forged inputs.
    QByteArray signatureFile;
};

// Writes archive bytes that depend on the sequence, so each package has its own digest. It then
// records that digest and the size read back from disk, lists one picture, "A 1.jpg", with the
// digest of "picture A", and signs the whole manifest text.
SignedPackage Sign(const TestDir &dir, const SupplierKey &key, qint64 sequence, const QByteArray &endorsements = {},
                   const QString &catalogueId = CatalogueId)
{
    SignedPackage p;
    p.archive = dir.file(u"vitr-%1.7z"_s.arg(sequence));
    WriteBytes(p.archive, "archive bytes of package " + QByteArray::number(sequence));
    p.manifest.catalogueId = catalogueId;
    p.manifest.sequence = sequence;
    p.manifest.published = u"2026-12-01T10:00:00Z"_s;
    p.manifest.publicKey = key.PublicKey();
    p.manifest.endorsements = endorsements;
    // Digest and size are taken after the write; the tampered case below keeps the size equal, so
    // only this digest can catch it.
    p.manifest.archiveSha256 = FileSha256(p.archive);
    p.manifest.archiveSize = QFile(p.archive).size();
    p.manifest.pictures.insert(u"A 1.jpg"_s, Sha256("picture A"));
    p.signatureFile = SignedManifestText(p.manifest, key.secretKey);
    return p;
}

// The trust record a catalogue holds after taking package `sequence` signed with key; the trailing
// field is left default.
PackageTrust Knows(const SupplierKey &key, qint64 sequence, const QString &catalogueId = CatalogueId)
{
    return {catalogueId, key.PublicKey(), sequence, u"2026-11-01T10:00:00Z"_s, {}};
}

// The sentence and detail of the refusal; empty when the package is taken.
std::optional<PackageError> Refusal(const std::optional<PackageTrust> &known, const std::optional<QByteArray> &signature,
                                    const QString &archive)
{
    // The verdict of a successful check is dropped, since only whether and how it refused matters;
    // any exception other than PackageError escapes and fails the test.
    try {
        CheckPackage(known, signature, archive);
        return std::nullopt;
    } catch (const PackageError &e) {
        return e;
    }
}

} // namespace

TEST(PackageSignatureTest, ACatalogueThatKnowsTheKeyTakesOnlyNewerPackagesItSigned)
{
    TestDir dir;
    const SupplierKey supplier = NewSupplierKey();
    const SupplierKey stranger = NewSupplierKey();
    const SignedPackage good = Sign(dir, supplier, 5);

    // Known sequence 4 and package sequence 5: same key and strictly newer, so it is taken without
    // adopting a key and the record moves on to 5.
    const PackageVerdict taken = CheckPackage(Knows(supplier, 4), good.signatureFile, good.archive);
    ASSERT_TRUE(taken.manifest.has_value());
    EXPECT_FALSE(taken.adoptsKey);
    EXPECT_EQ(taken.record.sequence, 5);
    EXPECT_EQ(taken.record.publicKey, supplier.PublicKey());

    // Only the sequence line changes, so the archive still matches; 9 would be newer than 4, so
    // the refusal can only come from the broken signature over the manifest text.
    QByteArray resequenced = good.signatureFile;
    resequenced.replace("\nsequence 5\n", "\nsequence 9\n");
    // Correctly signed by the supplier's own key, but for another catalogue id.
    const SignedPackage otherCatalogue = Sign(dir, supplier, 7, {}, u"another-catalogue"_s);
    // Whole and self-consistent, but signed by a key the catalogue never knew.
    const SignedPackage byStranger = Sign(dir, stranger, 8);
    QByteArray tampered = ReadBytes(good.archive);
    // The archive text begins with a lower-case 'a', so writing 'A' always changes a byte.
    tampered[0] = 'A';   // same size, other bytes
    WriteBytes(dir.file(u"tampered.7z"_s), tampered);

    struct Case {
        const char *name;
        std::optional<QByteArray> signature;
        QString archive;
        // Sequence the catalogue claims to have already; the package itself is always sequence 5.
        qint64 known;
        // Prefix the refusal message must start with.
        QString sentence;
    };
    const QString older = u"Этот пакет старше уже загруженного"_s;
    // Known 5 against package 5 is refused as a repeat and known 6 as older, so a package is taken
    // only when its sequence is strictly greater than the known one.
    const Case cases[] = {
        {"no signature file", std::nullopt, good.archive, 4, UnsignedPackageSentence},
        {"tampered archive", good.signatureFile, dir.file(u"tampered.7z"_s), 4, UnsignedPackageSentence},
        {"edited manifest", resequenced, good.archive, 4, UnsignedPackageSentence},
        {"another catalogue", otherCatalogue.signatureFile, otherCatalogue.archive, 4, UnsignedPackageSentence},
        {"another key", byStranger.signatureFile, byStranger.archive, 4, UnsignedPackageSentence},
        {"the same package again", good.signatureFile, good.archive, 5, u"Этот пакет уже загружен"_s},
        {"an older package", good.signatureFile, good.archive, 6, older},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PackageError> refusal = Refusal(Knows(supplier, c.known), c.signature, c.archive);
        ASSERT_TRUE(refusal.has_value());
        // Whatever the cause, the message opens with its own sentence and ends with the fixed
        // closing sentence.
        EXPECT_TRUE(refusal->message().startsWith(c.sentence)) << refusal->message().toStdString();
        EXPECT_TRUE(refusal->message().endsWith(u"Каталог не изменён."_s));
    }
}

TEST(PackageSignatureTest, ACatalogueWithoutAKeyLoadsAsBeforeAndLearnsTheKeyOfASignedPackage)
{
    TestDir dir;
    const SupplierKey supplier = NewSupplierKey();
    const SignedPackage signedOne = Sign(dir, supplier, 3);

    // With no key known, a missing file and a body that is no signature, such as an error page,
    // both count as unsigned: no manifest, no key adopted, and any picture may be stored.
    for (const std::optional<QByteArray> &none : {std::optional<QByteArray>(), std::optional<QByteArray>("<html>404</html>")}) {
        const PackageVerdict unsignedOne = CheckPackage(std::nullopt, none, signedOne.archive);
        EXPECT_FALSE(unsignedOne.manifest.has_value());
        EXPECT_FALSE(unsignedOne.adoptsKey);
        EXPECT_TRUE(PictureMayBeStored(unsignedOne, u"anything.jpg"_s, "any bytes"));
    }
    // To a catalogue that knows the key, the page is no signature either.
    EXPECT_TRUE(Refusal(Knows(NewSupplierKey(), 0), QByteArray("<html>404</html>"), signedOne.archive).has_value());

    // An unknown catalogue meeting a valid signature adopts that key as its first one, so
    // replacesKey stays false, and records the id, the key and sequence 3.
    const PackageVerdict learnt = CheckPackage(std::nullopt, signedOne.signatureFile, signedOne.archive);
    EXPECT_TRUE(learnt.adoptsKey);
    EXPECT_FALSE(learnt.replacesKey);
    EXPECT_EQ(learnt.record.catalogueId, CatalogueId);
    EXPECT_EQ(learnt.record.publicKey, supplier.PublicKey());
    EXPECT_EQ(learnt.record.sequence, 3);

    // Even the first package must be whole: a damaged one teaches nothing.
    WriteBytes(signedOne.archive, "other bytes of the same length!!!!");
    // The manifest's digest no longer matches the rewritten archive, so even a catalogue with no
    // key refuses it.
    EXPECT_TRUE(Refusal(std::nullopt, signedOne.signatureFile, signedOne.archive).has_value());
}

TEST(PackageSignatureTest, ANewKeyIsTakenWhenTheKnownKeyVouchesForIt)
{
    TestDir dir;
    const SupplierKey first = NewSupplierKey();
    const SupplierKey second = NewSupplierKey();
    const SupplierKey third = NewSupplierKey();
    const SupplierKey stranger = NewSupplierKey();
    // First vouches for second and second for third, each line bound to the catalogue id; the
    // lines are joined by newlines into the manifest's endorsements.
    const QByteArray chain = EndorsementLine(CatalogueId, first.secretKey, second.PublicKey()) + '\n'
                             + EndorsementLine(CatalogueId, second.secretKey, third.PublicKey()) + '\n';

    // A customer two changes of key behind follows the whole chain.
    const SignedPackage byThird = Sign(dir, third, 10, chain);
    // Knowing first at sequence 2, the check walks first to second to third, so third is adopted
    // as a replacement and the adoption text opens with the key-change notice.
    const PackageVerdict taken = CheckPackage(Knows(first, 2), byThird.signatureFile, byThird.archive);
    EXPECT_TRUE(taken.adoptsKey);
    EXPECT_TRUE(taken.replacesKey);
    EXPECT_TRUE(AdoptedKeyText(taken).startsWith(u"Поставщик сменил ключ подписи"_s));
    EXPECT_EQ(taken.record.publicKey, third.PublicKey());
    // One who knows the key in the middle too.
    EXPECT_FALSE(Refusal(Knows(second, 2), byThird.signatureFile, byThird.archive).has_value());

    // A stranger's key vouched for by the stranger, or for another catalogue, is no key of the supplier's.
    const QByteArray selfVouched = EndorsementLine(CatalogueId, stranger.secretKey, third.PublicKey()) + '\n';
    // Signed by the right old key but for another catalogue id, so it does not link first to third
    // here.
    const QByteArray elsewhere = EndorsementLine(u"another-catalogue"_s, first.secretKey, third.PublicKey()) + '\n';
    for (const QByteArray &endorsements : {selfVouched, elsewhere}) {
        // Both forged packages use sequence 11 and so the same archive path; each Sign rewrites it
        // before its own check.
        const SignedPackage forged = Sign(dir, third, 11, endorsements);
        EXPECT_TRUE(Refusal(Knows(first, 2), forged.signatureFile, forged.archive).has_value());
    }
}

TEST(PackageSignatureTest, OnlyPicturesWithTheSignedDigestMayBeStored)
{
    TestDir dir;
    const SupplierKey supplier = NewSupplierKey();
    const SignedPackage p = Sign(dir, supplier, 1);
    // Known sequence 0, so package 1 is newer and taken.
    const PackageVerdict verdict = CheckPackage(Knows(supplier, 0), p.signatureFile, p.archive);
    // Storing needs both a listed name and bytes whose digest equals the signed one.
    EXPECT_TRUE(PictureMayBeStored(verdict, u"A 1.jpg"_s, "picture A"));   // a name with a blank survives the line
    EXPECT_FALSE(PictureMayBeStored(verdict, u"A 1.jpg"_s, "picture B"));
    EXPECT_FALSE(PictureMayBeStored(verdict, u"not listed.jpg"_s, "picture A"));

    int refused = 0;
    // The fetcher returns bytes for every name; the wrapper passes them on only when they may be
    // stored and counts each refusal into `refused`.
    const PictureFetch fetch = SignedPictureFetch(verdict, [](const QString &name) -> std::optional<QByteArray> {
        return name == u"A 1.jpg"_s ? QByteArray("picture A") : QByteArray("forged");
    }, &refused);
    EXPECT_EQ(fetch(u"A 1.jpg"_s), QByteArray("picture A"));
    // "B.jpg" is not in the manifest, so its "forged" bytes are withheld and the count rises from
    // 0 to 1.
    EXPECT_EQ(fetch(u"B.jpg"_s), std::nullopt);
    EXPECT_EQ(refused, 1);
}

TEST(PackageSignatureTest, ADamagedOrHostileSignatureFileIsRefusedInWords)
{
    TestDir dir;
    const SupplierKey supplier = NewSupplierKey();
    const SignedPackage p = Sign(dir, supplier, 1);
    // Everything before the line that starts with "signature ".
    QByteArray noSignatureLine = p.signatureFile.left(p.signatureFile.indexOf("signature "));
    QByteArray badBase64 = p.signatureFile;
    // Two characters that are not base64 go in front of the key value.
    badBase64.replace("\nkey ", "\nkey !!");
    // Cases: empty, header only, no signature line, bad base64, negative sequence, a picture line
    // without a real digest, a huge run of blank lines, and half a file.
    const QByteArray texts[] = {
        {},
        "Vitrella package 1\n",
        noSignatureLine,
        badBase64,
        "Vitrella package 1\nsequence -1\nsignature AAAA\n",
        "Vitrella package 1\npicture zz\nsignature " + QByteArray(64, 'A').toBase64() + '\n',
        QByteArray(100000, '\n') + "signature x",
        p.signatureFile.left(p.signatureFile.size() / 2),
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.left(60).toStdString());
        const std::optional<PackageError> refusal = Refusal(Knows(supplier, 0), text, p.archive);
        ASSERT_TRUE(refusal.has_value());
        // Every malformed text gets exactly the unsigned sentence, with the particular cause left
        // to a non-empty detail.
        EXPECT_EQ(refusal->message(), UnsignedPackageSentence);
        EXPECT_FALSE(refusal->detail().isEmpty());
    }
}

TEST(SupplierKeyTest, TheKeyFileIsTheOwnersAloneAndReadsBackWhole)
{
    TestDir dir;
    const QString path = dir.file(u"keys/supplier.key"_s);
    // A missing key file reads as nothing rather than as an error.
    EXPECT_EQ(ReadSupplierKey(path), std::nullopt);
    const SupplierKey made = SupplierKeyMadeOnce(path);
    // All group and other bits must be clear while the owner can still read.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile(path).permissions() & others, QFileDevice::Permissions());
    EXPECT_TRUE(QFile(path).permissions() & QFileDevice::ReadOwner);
    // The second call finds the file and reads it instead of making a new key.
    EXPECT_EQ(SupplierKeyMadeOnce(path).secretKey, made.secretKey);   // made once, then read

    SupplierKey rotated = NewSupplierKey();
    // A rotated key carries the secret it replaced; both public halves must read back.
    rotated.previousSecretKey = made.secretKey;
    WriteSupplierKey(path, rotated);
    const std::optional<SupplierKey> read = ReadSupplierKey(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->PublicKey(), rotated.PublicKey());
    EXPECT_EQ(read->PreviousPublicKey(), made.PublicKey());

    const QByteArray message = "manifest";
    // A signature made with the read-back secret holds under the rotated public key and fails
    // under the earlier one.
    EXPECT_TRUE(SignatureHolds(message, SignBytes(message, read->secretKey), rotated.PublicKey()));
    EXPECT_FALSE(SignatureHolds(message, SignBytes(message, read->secretKey), made.PublicKey()));
}

TEST(SupplierKeyTest, AFileThatIsNoWholeKeyIsRefused)
{
    TestDir dir;
    const QString path = dir.file(u"supplier.key"_s);
    WriteSupplierKey(path, NewSupplierKey());
    QByteArray flipped = ReadBytes(path);
    // Twenty bytes past "secret " lands inside the stored seed; swapping between 'A' and 'B'
    // always changes the character.
    const qsizetype at = flipped.indexOf("secret ") + 20;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';   // the seed no longer gives the public half stored beside it
    // A tampered seed, header only, unrelated text, and 5000 bytes of 'x'.
    const QByteArray texts[] = {flipped, "Vitrella supplier key 1\n", "a letter\n", QByteArray(5000, 'x')};
    for (const QByteArray &text : texts) {
        WriteBytes(path, text);
        // Each text must throw AppError naming the file as no supplier key; a normal return fails
        // the case, and any other exception escapes.
        try {
            ReadSupplierKey(path);
            ADD_FAILURE() << "taken: " << text.left(40).toStdString();
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(u"не является ключом подписи поставщика"_s)) << e.message().toStdString();
        }
    }
}
