#include "TestSupport.h"
#include "core/Checksum.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// The checksum written the plain way, with 64-bit integers standing in for the
// 32-bit ones of the original program.
struct ReferenceChecksum {
    qint32 sum = 0;
    bool wentNegative = false;
    bool reduced = false;
};

qint64 Wrap32(qint64 value)
{
    value &= 0xFFFFFFFF;
    return value >= 0x80000000 ? value - 0x100000000 : value;
}

ReferenceChecksum ComputeReference(const QByteArray &data)
{
    ReferenceChecksum result;
    qint64 sum = 0;
    for (qint64 i = 0; i < data.size(); ++i) {
        const qint64 byte = static_cast<unsigned char>(data[i]);
        sum = Wrap32(sum + Wrap32(Wrap32(i) * byte));
        if (sum < 0)
            result.wentNegative = true;
        if (sum > 100000000) {
            sum %= 100000000;
            result.reduced = true;
        }
    }
    result.sum = static_cast<qint32>(sum);
    return result;
}

TEST(ChecksumTest, ChecksumOfSmallFiles)
{
    TestDir dir;
    WriteBytes(dir.file(u"three"_s), QByteArray("\x0a\x14\x1e", 3)); // 0*10 + 1*20 + 2*30
    WriteBytes(dir.file(u"empty"_s), QByteArray());
    EXPECT_EQ(FileChecksum(dir.file(u"three"_s)).toStdString(), "80");
    EXPECT_EQ(FileChecksum(dir.file(u"empty"_s)).toStdString(), "0");
    EXPECT_EQ(FileChecksum(dir.file(u"missing"_s)).toStdString(), "-1");
    EXPECT_EQ(FileChecksum(dir.path()).toStdString(), "-1"); // a folder cannot be opened as a file
}

TEST(ChecksumTest, ChecksumWrapsAroundLikeThirtyTwoBitIntegers)
{
    // Random bytes well past 2^31 / 255 offsets: products and sums overflow, and
    // the sum goes negative, where it is left unreduced. The size is not a whole
    // number of read blocks.
    QByteArray data(20 * 1024 * 1024 + 12345, Qt::Uninitialized);
    std::mt19937 random(20240229);
    for (char &byte : data)
        byte = static_cast<char>(random());
    const ReferenceChecksum reference = ComputeReference(data);
    ASSERT_TRUE(reference.wentNegative);
    ASSERT_TRUE(reference.reduced);

    EXPECT_EQ(ChecksumOfBytes(data.constData(), data.size()), reference.sum);

    TestDir dir;
    const QString path = dir.file(u"random.bin"_s);
    WriteBytes(path, data);
    EXPECT_EQ(FileChecksum(path).toStdString(), std::to_string(reference.sum));
}

} // namespace
