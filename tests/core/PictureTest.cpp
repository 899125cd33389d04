/*
 * Tests the JPEG picture code: FitSize box arithmetic, ScaleBitmapToFit and ResampleLanczos3 on
 * synthetic bitmaps, the EncodeJpeg/DecodeJpeg round trip, scaled decoding with DecodeJpegAtLeast,
 * and the thumbnail and large-picture makers. MakeBitmap builds bitmaps pixel by pixel from a
 * colour function. Flat gives one colour, PhotoLike a photo-like pattern, and EncodeRaw writes
 * grayscale and CMYK JPEGs through libjpeg directly. Results are compared with a reference through
 * MeanAbsDiff, or checked pixel by pixel for flatness, edges and symmetry. Every bad input must
 * raise AppError with a fixed message.
 */
#include "core/AppError.h"
#include "core/Picture.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <jpeglib.h>

using namespace Qt::StringLiterals;

namespace {

struct Rgb {
    int r, g, b;
};

// Allocates width x height x channels bytes and fills the first three bytes of each pixel from
// colour(x, y); the ints are truncated to uint8_t, so colour functions keep them in 0..255.
Bitmap MakeBitmap(int width, int height, int channels, const std::function<Rgb(int, int)> &colour)
{
    Bitmap bitmap{width, height, channels, std::vector<uint8_t>(size_t(width) * height * channels)};
    for (int y = 0; y < height; ++y) {
        uint8_t *p = bitmap.row(y);
        for (int x = 0; x < width; ++x, p += channels) {
            const Rgb c = colour(x, y);
            p[0] = uint8_t(c.r);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.b);
            if (channels == 4)
                p[3] = 0; // the padding byte must not matter
        }
    }
    return bitmap;
}

Bitmap Flat(int width, int height, Rgb colour, int channels = 3)
{
    return MakeBitmap(width, height, channels, [colour](int, int) { return colour; });
}

// Smooth gradients with a hard-edged block and a little fixed noise, so JPEG
// coding and shrinking behave as on a photograph.
Bitmap PhotoLike(int width, int height)
{
    // Before noise each channel stays within 0..255; clamp keeps it there after the noise is
    // added.
    return MakeBitmap(width, height, 3, [width, height](int x, int y) {
        const double u = double(x) / width, v = double(y) / height;
        // Shifting the 32-bit unsigned product right by 29 leaves 0..7, so noise runs from -4 to 3
        // and is the same on every run.
        const int noise = int((unsigned(x * 7919 + y * 104729) * 2654435761u) >> 29) - 4;
        // The block spans u in (0.3, 0.55) and v in (0.4, 0.7), putting hard edges beside the
        // smooth gradients.
        const bool block = u > 0.3 && u < 0.55 && v > 0.4 && v < 0.7;
        const int r = block ? 230 : int(40 + 160 * u);
        const int g = block ? 40 : int(60 + 120 * v + 30 * std::sin(u * 9));
        const int b = block ? 60 : int(120 + 80 * std::cos(v * 5));
        auto clamp = [noise](int c) { return std::clamp(c + noise, 0, 255); };
        return Rgb{clamp(r), clamp(g), clamp(b)};
    });
}

QByteArray PhotoJpeg(int width, int height)
{
    return EncodeJpeg(PhotoLike(width, height), 90);
}

// JPEGs in colour spaces EncodeJpeg does not write, made with libjpeg itself.
QByteArray EncodeRaw(int width, int height, int components, J_COLOR_SPACE space, const std::vector<uint8_t> &pixel)
{
    // With jpeg_std_error's handler, a libjpeg error ends the process rather than throwing.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // jpeg_mem_dest allocates the output itself and sets buffer and size when compression
    // finishes; the bytes are copied into the QByteArray before std::free releases the buffer.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info); // CMYK gets the Adobe marker, as Photoshop writes it
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row of width copies of the pixel, written height times, gives a flat picture in the
    // given colour space.
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x)
        row.insert(row.end(), pixel.begin(), pixel.end());
    // next_scanline advances by one per jpeg_write_scanlines call, so exactly image_height rows
    // are written.
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray result(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return result;
}

// Mean absolute difference over the colour channels of two same-sized bitmaps.
double MeanAbsDiff(const Bitmap &a, const Bitmap &b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // On a size mismatch the difference is huge, so the caller's EXPECT_LT fails instead of
    // reading outside a bitmap.
    if (a.width != b.width || a.height != b.height)
        return 1e9;
    double sum = 0;
    // Only channels 0..2 are compared, each bitmap indexed by its own channel count, so a
    // 3-channel and a 4-channel bitmap can be compared.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(a.row(y)[x * a.channels + c] - b.row(y)[x * b.channels + c]);
    // Example: a 1x1 pair with one channel off by 6 gives 6 / 3 = 2.
    return sum / (double(a.width) * a.height * 3);
}

QSize SizeOf(const Bitmap &b)
{
    return QSize(b.width, b.height);
}

} // namespace

// Sizes are truncated: 1600x1200 into 150x100 takes the smaller ratio 100/1200, so the width is
// 1600 * 100 / 1200 = 133.3, giving 133; 801x601 gives 801 * 600 / 601 = 799.7, giving 799. A 0
// side comes back unchanged.
TEST(Picture, FitSizeShrinksToTheBoxAndNeverEnlarges)
{
    struct Case {
        int w, h, maxW, maxH, expectedW, expectedH;
    };
    const Case cases[] = {
        {300, 200, 150, 100, 150, 100},
        {1000, 500, 150, 100, 150, 75},
        {100, 50, 150, 100, 100, 50},
        {1600, 1200, 150, 100, 133, 100},
        {1024, 768, 800, 600, 800, 600},
        {1000, 500, 800, 600, 800, 400},
        {801, 601, 800, 600, 799, 600},
        {1000, 1, 150, 100, 150, 0},
        {0, 300, 150, 100, 0, 300},
        {300, 0, 150, 100, 300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH);
        EXPECT_EQ(FitSize(c.w, c.h, c.maxW, c.maxH), QSize(c.expectedW, c.expectedH));
    }
}

TEST(Picture, ScaleBitmapToFitSizesAndChannels)
{
    struct Case {
        int w, h, expectedW, expectedH, expectedChannels;
    };
    // Only bitmaps larger than the box are resampled, and they come back with 4 channels; 151x100
    // gives 100 * 150 / 151 = 99.3, so 99 rows. Bitmaps that fit keep 3 channels and their exact
    // bytes.
    const Case cases[] = {
        {300, 200, 150, 100, 4},
        {1000, 500, 150, 75, 4},
        {151, 100, 150, 99, 4},
        {1000, 1, 150, 0, 4},  // the new size has a 0 side: no pixels left
        {100, 50, 100, 50, 3}, // fits already: untouched
        {150, 100, 150, 100, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const Bitmap original = PhotoLike(c.w, c.h);
        Bitmap bitmap = original;
        ScaleBitmapToFit(bitmap, 150, 100);
        EXPECT_EQ(SizeOf(bitmap), QSize(c.expectedW, c.expectedH));
        EXPECT_EQ(bitmap.channels, c.expectedChannels);
        EXPECT_EQ(bitmap.pixels.size(), size_t(c.expectedW) * c.expectedH * c.expectedChannels);
        if (c.expectedChannels == 3) {
            EXPECT_EQ(bitmap.pixels, original.pixels);
        }
    }

    Bitmap empty;
    ScaleBitmapToFit(empty, 150, 100);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(Picture, ResampledFlatColourStaysFlat)
{
    // Weights that do not sum to one, or taps read past an edge, show up as a
    // colour drift, most of all near the borders and on tiny sources.
    struct Case {
        int srcW, srcH, channels, dstW, dstH;
    };
    // The cases include enlarging (1x1 to 3x2, 7x5 to 20x13), shrinking to 1x1, and a source two
    // rows high, so the kernel reaches past both edges.
    const Case cases[] = {
        {1000, 500, 3, 150, 75}, {640, 480, 4, 133, 100}, {7, 5, 3, 20, 13},
        {1, 1, 3, 3, 2},         {2, 3, 3, 1, 1},         {300, 2, 4, 17, 9},
    };
    const Rgb colour{200, 100, 50};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
        const Bitmap out = ResampleLanczos3(Flat(c.srcW, c.srcH, colour, c.channels), c.dstW, c.dstH);
        ASSERT_EQ(SizeOf(out), QSize(c.dstW, c.dstH));
        // In every case the result has 4 channels with the fourth at 255, whatever the source's
        // channel count.
        ASSERT_EQ(out.channels, 4);
        int worst = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const uint8_t *p = out.row(y) + 4 * x;
                worst = std::max({worst, std::abs(p[0] - colour.r), std::abs(p[1] - colour.g),
                                  std::abs(p[2] - colour.b)});
                ASSERT_EQ(p[3], 255);
            }
        // A tolerance of one level allows for rounding to integers.
        EXPECT_LE(worst, 1);
    }
}

TEST(Picture, ShrinkKeepsBlackAndWhiteAtTheirEdges)
{
    // Left half black, right half white. A wrong mirror (wrapping round, say)
    // pulls the other colour into the border columns.
    const Bitmap source = MakeBitmap(300, 200, 3, [](int x, int) {
        const int v = x < 150 ? 0 : 255;
        return Rgb{v, v, v};
    });
    Bitmap bitmap = source;
    ScaleBitmapToFit(bitmap, 150, 100);
    ASSERT_EQ(SizeOf(bitmap), QSize(150, 100));
    // At half size the black-white step falls between output columns 74 and 75; columns 72 to 77
    // lie within the kernel's reach and are not checked.
    for (int y = 0; y < bitmap.height; ++y) {
        // The kernel reaches 3 output pixels; columns further from the step see one colour only.
        for (int x = 0; x <= 71; ++x)
            ASSERT_LE(bitmap.row(y)[4 * x], 1) << "x " << x << " y " << y;
        for (int x = 78; x < 150; ++x)
            ASSERT_GE(bitmap.row(y)[4 * x], 254) << "x " << x << " y " << y;
    }
}

TEST(Picture, ResampleKeepsASymmetricPictureSymmetric)
{
    // Sample centres shifted by half a pixel, or edges treated differently,
    // move the picture sideways and break its symmetry.
    struct Case {
        int srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {{301, 211, 97, 64}, {640, 480, 133, 100}, {13, 9, 40, 31}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
        const Bitmap source = MakeBitmap(c.srcW, c.srcH, 3, [&c](int x, int y) {
            // dx and dy are distances to the nearest side, so the picture mirrors on both axes;
            // the multipliers make neighbouring columns and rows differ.
            const int dx = std::min(x, c.srcW - 1 - x), dy = std::min(y, c.srcH - 1 - y);
            return Rgb{(dx * 37) % 256, (dy * 53) % 256, ((dx + dy) * 11) % 256};
        });
        const Bitmap out = ResampleLanczos3(source, c.dstW, c.dstH);
        ASSERT_EQ(SizeOf(out), QSize(c.dstW, c.dstH));
        int worst = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int v = out.row(y)[4 * x + ch];
                    // Each value is compared with its mirror across the vertical and across the
                    // horizontal centre line.
                    worst = std::max({worst, std::abs(v - out.row(y)[4 * (out.width - 1 - x) + ch]),
                                      std::abs(v - out.row(out.height - 1 - y)[4 * x + ch])});
                }
        EXPECT_LE(worst, 1);
    }
}

TEST(Picture, ShrinkAveragesDetailFinerThanTheNewPixels)
{
    // A one-pixel checkerboard shrunk 6.67 times must come out plain grey; a
    // kernel not widened by the shrink factor samples a few squares and leaves
    // bands of light and dark. The outer three pixels are left out: there the
    // mirror puts two squares of one colour side by side.
    const Bitmap checker = MakeBitmap(1000, 500, 3, [](int x, int y) {
        const int v = (x + y) % 2 ? 255 : 0;
        return Rgb{v, v, v};
    });
    const Bitmap out = ResampleLanczos3(checker, 150, 75);
    ASSERT_EQ(SizeOf(out), QSize(150, 75));
    for (int y = 3; y < out.height - 3; ++y)
        for (int x = 3; x < out.width - 3; ++x)
            ASSERT_NEAR(out.row(y)[4 * x], 127.5, 3) << "x " << x << " y " << y;
}

TEST(Picture, EncodeDecodeRoundTripKeepsColours)
{
    // The 4-channel input carries the same colours with a zero fourth byte, so the result shows
    // EncodeJpeg ignores that byte; either way the decoder returns 3 channels.
    for (int channels : {3, 4}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const Bitmap source = PhotoLike(97, 61);
        Bitmap input = source;
        if (channels == 4)
            input = MakeBitmap(97, 61, 4, [&source](int x, int y) {
                const uint8_t *p = source.row(y) + 3 * x;
                return Rgb{p[0], p[1], p[2]};
            });
        const Bitmap decoded = DecodeJpeg(EncodeJpeg(input, 95));
        EXPECT_EQ(SizeOf(decoded), QSize(97, 61));
        EXPECT_EQ(decoded.channels, 3);
        // An average under 3 levels allows for quality-95 JPEG loss.
        EXPECT_LT(MeanAbsDiff(decoded, source), 3.0);
    }
}

TEST(Picture, DecodeAtLeastPicksTheSmallestSufficientScale)
{
    // 1001 x 601 at M/8 rounds up: 1/8 -> 126x76, 2/8 -> 251x151, 3/8 -> 376x226, 4/8 -> 501x301.
    const QByteArray jpeg = PhotoJpeg(1001, 601);
    struct Case {
        int minW, minH, expectedW, expectedH;
    };
    // The result is the smallest scaled size that meets both minimums: 127x1 is too wide for 126
    // and takes 251x151, while 1000x5000 exceeds every scale and gets the full 1001x601.
    const Case cases[] = {
        {0, 0, 126, 76},          {126, 76, 126, 76},     {127, 1, 251, 151},    {1, 77, 251, 151},
        {376, 226, 376, 226},     {500, 300, 501, 301},   {1001, 601, 1001, 601}, {1000, 5000, 1001, 601},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "at least " << c.minW << "x" << c.minH);
        const Bitmap bitmap = DecodeJpegAtLeast(jpeg, c.minW, c.minH);
        EXPECT_EQ(SizeOf(bitmap), QSize(c.expectedW, c.expectedH));
        EXPECT_EQ(bitmap.channels, 3);
    }
}

// Each colour space must come out as 3-channel RGB from the full decoder and from the scaled one.
TEST(Picture, GrayscaleAndCmykDecodeToRgb)
{
    struct Case {
        const char *name;
        int components;
        J_COLOR_SPACE space;
        std::vector<uint8_t> pixel;
        Rgb expected;
    };
    const Case cases[] = {
        {"grayscale", 1, JCS_GRAYSCALE, {90}, {90, 90, 90}},
        // Adobe CMYK is stored inverted: 255 means no ink. No cyan, full magenta
        // ink, no yellow, no black: magenta.
        {"Adobe CMYK", 4, JCS_CMYK, {255, 0, 255, 255}, {255, 0, 255}},
        {"Adobe CMYK with black", 4, JCS_CMYK, {255, 255, 255, 128}, {128, 128, 128}},
    };
    // In the black case, 255 in C, M and Y means no colour ink and 128 in K is about half black,
    // leaving grey 128.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray jpeg = EncodeRaw(40, 24, c.components, c.space, c.pixel);
        // 40x24 at 1/8 is exactly 5x3, so DecodeJpegAtLeast(jpeg, 5, 3) exercises the colour
        // conversion on the scaled path too.
        for (const Bitmap &bitmap : {DecodeJpeg(jpeg), DecodeJpegAtLeast(jpeg, 5, 3)}) {
            ASSERT_EQ(bitmap.channels, 3);
            ASSERT_FALSE(bitmap.isEmpty());
            // The expected bitmap takes whatever size the decoder returned.
            const Bitmap expected = Flat(bitmap.width, bitmap.height, c.expected);
            EXPECT_LT(MeanAbsDiff(bitmap, expected), 2.0);
        }
    }
}

// The thumbnail must have the FitSize box size and look like a full decode shrunk with
// ScaleBitmapToFit, within 3 levels on average.
TEST(Picture, ThumbnailHasTheFitSizeAndMatchesAFullDecodeShrink)
{
    struct Case {
        int w, h, expectedW, expectedH;
    };
    const Case cases[] = {
        {1600, 1200, 133, 100},
        {1000, 500, 150, 75},
        {1200, 800, 150, 100}, // 1/8 scale gives the size exactly
        {120, 80, 120, 80},    // fits already: same size, re-encoded
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const QByteArray original = PhotoJpeg(c.w, c.h);
        const QByteArray thumbnail = MakeThumbnail(original);
        EXPECT_EQ(JpegSize(thumbnail), QSize(c.expectedW, c.expectedH));

        Bitmap reference = DecodeJpeg(original);
        ScaleBitmapToFit(reference, ThumbnailWidth, ThumbnailHeight);
        EXPECT_LT(MeanAbsDiff(DecodeJpeg(thumbnail), reference), 3.0);
    }
}

TEST(Picture, ThumbnailOfAPictureTooThinForAPixelIsRefused)
{
    // This 1000x1 picture fits to a 0 height, leaving no pixels, so MakeThumbnail throws instead
    // of producing an empty picture.
    const QByteArray jpeg = EncodeJpeg(Flat(1000, 1, {10, 20, 30}), 90);
    EXPECT_THROW(MakeThumbnail(jpeg), AppError);
}

// The original bytes come back unless both width and height exceed the large box; 1000x500 and
// 2000x500 are wide enough but not tall enough and stay as they are.
TEST(Picture, LargePictureShrinksOnlyWhenBothSidesAreOver)
{
    struct Case {
        int w, h, expectedW, expectedH;
        bool unchanged;
    };
    const Case cases[] = {
        {1024, 768, 800, 600, false}, {801, 601, 799, 600, false}, {1000, 500, 1000, 500, true},
        {2000, 500, 2000, 500, true}, {800, 900, 800, 900, true},  {800, 600, 800, 600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const QByteArray original = PhotoJpeg(c.w, c.h);
        const QByteArray large = MakeLargePicture(original);
        EXPECT_EQ(JpegSize(large), QSize(c.expectedW, c.expectedH));
        if (c.unchanged) {
            // Byte equality shows the original was passed through, not re-encoded.
            EXPECT_EQ(large, original);
            continue;
        }
        Bitmap reference = DecodeJpeg(original);
        ScaleBitmapToFit(reference, LargePictureWidth, LargePictureHeight);
        EXPECT_LT(MeanAbsDiff(DecodeJpeg(large), reference), 3.0);
    }
}

// Data that is no JPEG at all gives exactly the not-JPEG message; damaged JPEG data gives the
// damaged prefix followed by detail.
TEST(Picture, BadDataThrowsAppError)
{
    const QByteArray good = PhotoJpeg(1024, 768);
    const QString notJpeg = u"Файл не является изображением JPEG"_s;
    const QString damaged = u"Повреждённое изображение JPEG: "_s;
    struct Case {
        const char *name;
        QByteArray data;
        QString message; // whole message, or its start for damaged pictures
        bool headerIntact;
    };
    // headerIntact marks truncations that keep the whole header: JpegSize reads only the header,
    // so for those it must still report 1024x768 while the decoders throw.
    const Case cases[] = {
        {"empty", QByteArray(), notJpeg, false},
        {"text", QByteArray("this is not a picture at all"), notJpeg, false},
        {"PNG", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"), notJpeg, false},
        {"only the start marker", QByteArray::fromHex("ffd8"), damaged, false},
        {"cut in the header", good.left(100), damaged, false},
        {"cut in half", good.left(good.size() / 2), damaged, true},
        {"last quarter lost", good.left(good.size() * 3 / 4), damaged, true},
    };
    const std::pair<const char *, std::function<void(const QByteArray &)>> decoders[] = {
        {"DecodeJpeg", [](const QByteArray &d) { DecodeJpeg(d); }},
        {"DecodeJpegAtLeast", [](const QByteArray &d) { DecodeJpegAtLeast(d, 150, 100); }},
        {"MakeThumbnail", [](const QByteArray &d) { MakeThumbnail(d); }},
        {"MakeLargePicture", [](const QByteArray &d) { MakeLargePicture(d); }},
        {"JpegSize", [](const QByteArray &d) { JpegSize(d); }},
    };
    for (const Case &c : cases) {
        for (const auto &[name, decode] : decoders) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << name);
            const bool readsOnlyTheHeader = std::string(name) == "JpegSize";
            if (readsOnlyTheHeader && c.headerIntact) {
                EXPECT_EQ(JpegSize(c.data), QSize(1024, 768));
                continue;
            }
            try {
                decode(c.data);
                ADD_FAILURE() << "no AppError";
            } catch (const AppError &e) {
                // e.what() is printed so that a failed check shows the actual message.
                EXPECT_TRUE(e.message().startsWith(c.message)) << e.what();
                if (c.message == notJpeg) {
                    EXPECT_EQ(e.message(), notJpeg);
                }
            }
        }
    }
}
