#include "core/Picture.h"

#include "core/AppError.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include <jpeglib.h>
#include <jerror.h>

using namespace Qt::StringLiterals;

namespace {

// libjpeg reports errors through a callback that must not return. We longjmp
// back to the function that started the work; every libjpeg call sits between
// that function's setjmp and its end, and no C++ object with a destructor lives
// in the C frames that the jump skips.
struct JpegErrors {
    jpeg_error_mgr mgr; // first, so the cinfo->err pointer converts back
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->text);
    std::longjmp(errors->jump, 1);
}

// libjpeg only warns when the data runs out: it fills the rest of the picture
// with grey and goes on. A picture with a grey band is a damaged picture for
// us, so those two warnings end the work like errors do; the others (stray
// bytes between markers and the like) are recovered from cleanly.
void StopOnMissingData(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
        JumpOnError(cinfo);
    cinfo->err->num_warnings++;
}

jpeg_error_mgr *InstallErrors(JpegErrors &errors)
{
    jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = JumpOnError;
    errors.mgr.emit_message = StopOnMissingData;
    errors.text[0] = 0;
    return &errors.mgr;
}

AppError DecodeError(const JpegErrors &errors)
{
    const int code = errors.mgr.msg_code;
    if (code == JERR_NO_SOI || code == JERR_INPUT_EMPTY)
        return AppError(u"Файл не является изображением JPEG"_s);
    return AppError(u"Повреждённое изображение JPEG: "_s + QString::fromLocal8Bit(errors.text));
}

// Owns the decompressor so it is released on every way out, including a throw
// after the longjmp. Constructed before setjmp, so the jump never skips it.
struct Decompressor {
    jpeg_decompress_struct info;
    JpegErrors errors;

    Decompressor()
    {
        std::memset(&info, 0, sizeof info);
        info.err = InstallErrors(errors);
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); } // safe before jpeg_create_decompress: mem is null
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
};

struct Compressor {
    jpeg_compress_struct info;
    JpegErrors errors;
    unsigned char *buffer = nullptr; // allocated by jpeg_mem_dest
    unsigned long size = 0;

    Compressor()
    {
        std::memset(&info, 0, sizeof info);
        info.err = InstallErrors(errors);
    }
    ~Compressor()
    {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;
};

void CheckNotEmpty(const QByteArray &jpeg)
{
    // jpeg_mem_src refuses an empty buffer with an error of its own; say it plainly.
    if (jpeg.isEmpty())
        throw AppError(u"Файл не является изображением JPEG"_s);
}

// A damaged header can claim 65500 x 65500; refuse before allocating gigabytes.
constexpr qint64 MaxDecodedPixels = qint64(250) * 1000 * 1000;

// Decodes at the smallest scale M/8 whose output is at least minWidth x minHeight
// (full size when none is). CMYK and YCCK pictures are converted here; Adobe
// applications store them inverted and say so with their APP14 marker.
// The bitmap is the caller's, so after a longjmp it is in memory as last written.
void DecodeInto(const QByteArray &jpeg, int minWidth, int minHeight, Bitmap &bitmap)
{
    CheckNotEmpty(jpeg);
    Decompressor d;
    if (setjmp(d.errors.jump))
        throw DecodeError(d.errors);

    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d.info, TRUE);

    const bool isCmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = isCmyk ? JCS_CMYK : JCS_RGB;
    d.info.scale_denom = 8;
    for (unsigned m = 1; m <= 8; ++m) {
        d.info.scale_num = m;
        jpeg_calc_output_dimensions(&d.info);
        if (int(d.info.output_width) >= minWidth && int(d.info.output_height) >= minHeight)
            break;
    }
    if (qint64(d.info.output_width) * d.info.output_height > MaxDecodedPixels)
        throw AppError(u"Изображение JPEG слишком велико: %1 × %2 точек"_s
                           .arg(d.info.image_width).arg(d.info.image_height));

    jpeg_start_decompress(&d.info);
    bitmap.width = int(d.info.output_width);
    bitmap.height = int(d.info.output_height);
    bitmap.channels = 3;
    bitmap.pixels.resize(size_t(bitmap.width) * bitmap.height * 3);
    // libjpeg's own pool: released by jpeg_destroy_decompress whichever way we leave.
    JSAMPROW cmyk = isCmyk ? d.info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
                                                       d.info.output_width * 4, 1)[0]
                           : nullptr;
    const bool inverted = d.info.saw_Adobe_marker;

    while (d.info.output_scanline < d.info.output_height) {
        uint8_t *out = bitmap.row(int(d.info.output_scanline));
        JSAMPROW row = isCmyk ? cmyk : out;
        jpeg_read_scanlines(&d.info, &row, 1);
        if (!isCmyk)
            continue;
        for (int x = 0; x < bitmap.width; ++x) {
            const uint8_t *p = cmyk + 4 * x;
            // Inverted data holds 255 - ink, so each value is already "how much light".
            const int c = inverted ? p[0] : 255 - p[0];
            const int m = inverted ? p[1] : 255 - p[1];
            const int y = inverted ? p[2] : 255 - p[2];
            const int k = inverted ? p[3] : 255 - p[3];
            out[3 * x] = uint8_t((c * k + 127) / 255);
            out[3 * x + 1] = uint8_t((m * k + 127) / 255);
            out[3 * x + 2] = uint8_t((y * k + 127) / 255);
        }
    }
    jpeg_finish_decompress(&d.info);
}

Bitmap Decode(const QByteArray &jpeg, int minWidth, int minHeight)
{
    Bitmap bitmap;
    DecodeInto(jpeg, minWidth, minHeight, bitmap);
    return bitmap;
}

// --- Lanczos3 ---------------------------------------------------------------

constexpr int WeightBits = 14;
constexpr int WeightOne = 1 << WeightBits;

double Lanczos3(double x)
{
    x = std::fabs(x);
    if (x >= 3.0)
        return 0.0;
    if (x < 1e-9)
        return 1.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Half-sample mirror: index -1 reads 0, -2 reads 1, n reads n-1, as if the
// picture were reflected about its outer edge. A kernel wider than the picture
// could reflect past the far side; those taps go to the far edge.
int Mirror(int i, int n)
{
    if (i < 0)
        i = -i - 1;
    if (i >= n)
        i = 2 * n - 1 - i;
    return std::clamp(i, 0, n - 1);
}

// For each output position: the first source index and the fixed-point weights
// of the consecutive sources it reads. Mirrored taps are folded into the
// in-range ones, so the passes never look outside the picture.
struct AxisWeights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset; // into weights
    std::vector<int16_t> weights;
};

AxisWeights MakeWeights(int srcSize, int dstSize)
{
    AxisWeights table;
    table.first.resize(dstSize);
    table.count.resize(dstSize);
    table.offset.resize(dstSize);

    const double scale = double(srcSize) / dstSize;
    const double filterScale = std::max(1.0, scale);
    const double support = 3.0 * filterScale;
    std::vector<double> folded;

    for (int i = 0; i < dstSize; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = int(std::ceil(centre - support));
        const int hi = int(std::floor(centre + support));
        int first = srcSize, last = -1;
        for (int j = lo; j <= hi; ++j) {
            const int m = Mirror(j, srcSize);
            first = std::min(first, m);
            last = std::max(last, m);
        }
        folded.assign(size_t(last - first + 1), 0.0);
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) {
            const double w = Lanczos3((j - centre) / filterScale);
            folded[size_t(Mirror(j, srcSize) - first)] += w;
            sum += w;
        }
        if (sum == 0.0) { // cannot happen for a sane kernel; keep the nearest sample
            std::fill(folded.begin(), folded.end(), 0.0);
            folded[size_t(std::clamp(int(std::lround(centre)), first, last) - first)] = 1.0;
            sum = 1.0;
        }

        // Round to fixed point, then give the rounding remainder to the largest
        // weight so the weights sum to exactly one and a flat colour stays exact.
        table.first[i] = first;
        table.count[i] = int(folded.size());
        table.offset[i] = int(table.weights.size());
        int total = 0;
        size_t largest = 0;
        for (size_t k = 0; k < folded.size(); ++k) {
            const int w = int(std::lround(folded[k] / sum * WeightOne));
            table.weights.push_back(int16_t(w));
            total += w;
            if (folded[k] > folded[largest])
                largest = k;
        }
        table.weights[table.offset[i] + largest] += int16_t(WeightOne - total);
    }
    return table;
}

inline uint8_t ToByte(int acc)
{
    return uint8_t(std::clamp((acc + WeightOne / 2) >> WeightBits, 0, 255));
}

// acc += weight * row. Blocks of 16 with no possible aliasing let the compiler
// vectorise it at -O2, where it does not vectorise loops needing a remainder.
void AddWeightedRow(int *__restrict acc, const uint8_t *__restrict row, int n, int weight)
{
    int x = 0;
    for (; x + 16 <= n; x += 16)
        for (int b = 0; b < 16; ++b)
            acc[x + b] += weight * row[x + b];
    for (; x < n; ++x)
        acc[x] += weight * row[x];
}

// Vertical pass: one output row from the window of source rows it covers.
void FilterRows(const Bitmap &src, const AxisWeights &rows, int y, std::vector<int> &acc, uint8_t *out)
{
    const int n = src.width * src.channels;
    std::fill(acc.begin(), acc.end(), 0);
    const int16_t *w = rows.weights.data() + rows.offset[y];
    for (int k = 0; k < rows.count[y]; ++k)
        AddWeightedRow(acc.data(), src.row(rows.first[y] + k), n, w[k]);
    for (int x = 0; x < n; ++x)
        out[x] = ToByte(acc[x]);
}

// Horizontal pass: one row of C channels to a row of RGBX.
template <int C>
void FilterColumns(const uint8_t *src, const AxisWeights &cols, int width, uint8_t *out)
{
    for (int x = 0; x < width; ++x) {
        const int16_t *w = cols.weights.data() + cols.offset[x];
        const uint8_t *s = src + size_t(cols.first[x]) * C;
        int r = 0, g = 0, b = 0;
        for (int k = 0; k < cols.count[x]; ++k, s += C) {
            r += w[k] * s[0];
            g += w[k] * s[1];
            b += w[k] * s[2];
        }
        out[4 * x] = ToByte(r);
        out[4 * x + 1] = ToByte(g);
        out[4 * x + 2] = ToByte(b);
        out[4 * x + 3] = 255;
    }
}

} // namespace

QSize JpegSize(const QByteArray &jpeg)
{
    CheckNotEmpty(jpeg);
    Decompressor d;
    if (setjmp(d.errors.jump))
        throw DecodeError(d.errors);
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d.info, TRUE);
    return QSize(int(d.info.image_width), int(d.info.image_height));
}

Bitmap DecodeJpeg(const QByteArray &jpeg)
{
    return Decode(jpeg, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
}

Bitmap DecodeJpegAtLeast(const QByteArray &jpeg, int minWidth, int minHeight)
{
    return Decode(jpeg, minWidth, minHeight);
}

QByteArray EncodeJpeg(const Bitmap &bitmap, int quality)
{
    if (bitmap.isEmpty())
        throw AppError(u"Нет изображения для сохранения в JPEG"_s);
    if (bitmap.channels != 3 && bitmap.channels != 4)
        throw AppError(u"Изображение с %1 каналами нельзя сохранить в JPEG"_s.arg(bitmap.channels));

    Compressor c;
    if (setjmp(c.errors.jump))
        throw AppError(u"Не удалось сохранить изображение JPEG: "_s + QString::fromLocal8Bit(c.errors.text));

    jpeg_create_compress(&c.info);
    jpeg_mem_dest(&c.info, &c.buffer, &c.size);
    c.info.image_width = JDIMENSION(bitmap.width);
    c.info.image_height = JDIMENSION(bitmap.height);
    c.info.input_components = bitmap.channels;
    c.info.in_color_space = bitmap.channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_set_defaults(&c.info);
    jpeg_set_quality(&c.info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&c.info, TRUE);
    while (c.info.next_scanline < c.info.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(bitmap.row(int(c.info.next_scanline)));
        jpeg_write_scanlines(&c.info, &row, 1);
    }
    jpeg_finish_compress(&c.info);
    return QByteArray(reinterpret_cast<const char *>(c.buffer), qsizetype(c.size));
}

QSize FitSize(int width, int height, int maxWidth, int maxHeight)
{
    if (width <= 0 || height <= 0)
        return QSize(width, height);
    double s = std::min(double(maxWidth) / width, double(maxHeight) / height);
    if (s > 1.0)
        s = 1.0;
    return QSize(int(width * s), int(height * s));
}

void ScaleBitmapToFit(Bitmap &bitmap, int maxWidth, int maxHeight)
{
    if (bitmap.isEmpty())
        return;
    const QSize size = FitSize(bitmap.width, bitmap.height, maxWidth, maxHeight);
    if (size == QSize(bitmap.width, bitmap.height))
        return;
    bitmap = ResampleLanczos3(bitmap, size.width(), size.height());
}

Bitmap ResampleLanczos3(const Bitmap &source, int width, int height)
{
    Bitmap result;
    result.width = std::max(width, 0);
    result.height = std::max(height, 0);
    result.channels = 4;
    if (result.isEmpty() || source.isEmpty())
        return result; // nothing to sample from or nothing to fill: no pixels
    if (source.channels != 3 && source.channels != 4)
        throw AppError(u"Изображение с %1 каналами нельзя масштабировать"_s.arg(source.channels));

    // Vertical pass first: it runs over whole rows and vectorises, and shrinking
    // early leaves the scalar horizontal pass only the output rows.
    const AxisWeights rows = MakeWeights(source.height, height);
    const AxisWeights cols = MakeWeights(source.width, width);
    result.pixels.resize(size_t(width) * height * 4);
    std::vector<int> acc(size_t(source.width) * source.channels);
    std::vector<uint8_t> column(acc.size());
    for (int y = 0; y < height; ++y) {
        FilterRows(source, rows, y, acc, column.data());
        if (source.channels == 3)
            FilterColumns<3>(column.data(), cols, width, result.row(y));
        else
            FilterColumns<4>(column.data(), cols, width, result.row(y));
    }
    return result;
}

QByteArray MakeThumbnail(const QByteArray &jpeg, int quality)
{
    const QSize size = JpegSize(jpeg);
    const QSize target = FitSize(size.width(), size.height(), ThumbnailWidth, ThumbnailHeight);
    // A picture like 1000 x 1 fits as 150 x 0: there is nothing to encode.
    if (target.isEmpty())
        throw AppError(u"Изображение %1 × %2 точек слишком вытянуто для миниатюры"_s
                           .arg(size.width()).arg(size.height()));
    if (target == size)
        return EncodeJpeg(DecodeJpeg(jpeg), quality);

    const Bitmap decoded = DecodeJpegAtLeast(jpeg, target.width(), target.height());
    if (decoded.width == target.width() && decoded.height == target.height())
        return EncodeJpeg(decoded, quality); // the DCT scale hit the size exactly
    return EncodeJpeg(ResampleLanczos3(decoded, target.width(), target.height()), quality);
}

QByteArray MakeLargePicture(const QByteArray &jpeg, int reencodeQuality)
{
    const QSize size = JpegSize(jpeg);
    if (size.width() <= LargePictureWidth || size.height() <= LargePictureHeight)
        return reencodeQuality > 0 ? EncodeJpeg(DecodeJpeg(jpeg), reencodeQuality) : jpeg;
    const int quality = reencodeQuality > 0 ? reencodeQuality : LargePictureQuality;

    // Both sides are over the box, so neither side of the target can be 0.
    const QSize target = FitSize(size.width(), size.height(), LargePictureWidth, LargePictureHeight);
    const Bitmap decoded = DecodeJpegAtLeast(jpeg, target.width(), target.height());
    if (decoded.width == target.width() && decoded.height == target.height())
        return EncodeJpeg(decoded, quality);
    return EncodeJpeg(ResampleLanczos3(decoded, target.width(), target.height()), quality);
}
