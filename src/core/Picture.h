#pragma once

#include <QByteArray>
#include <QSize>

#include <cstdint>
#include <vector>

// Pictures of the catalogue: JPEG coding, the Lanczos3 shrink and the two
// picture rules every loader shares. Everything throws AppError on bad input.

struct Bitmap {
    int width = 0;
    int height = 0;
    int channels = 0;               // 3 (RGB, as decoded) or 4 (RGBX, after a resample)
    std::vector<uint8_t> pixels;    // rows top to bottom, width * channels bytes each

    bool isEmpty() const { return width == 0 || height == 0; }
    const uint8_t *row(int y) const { return pixels.data() + size_t(y) * width * channels; }
    uint8_t *row(int y) { return pixels.data() + size_t(y) * width * channels; }
};

// Size of a picture without decoding it; throws when the data is not a JPEG.
QSize JpegSize(const QByteArray &jpeg);

// Full-size decode to RGB.
Bitmap DecodeJpeg(const QByteArray &jpeg);

// Decode using libjpeg's DCT scaling at the smallest scale (M/8) that keeps the
// picture at least minWidth x minHeight (never above full size).
Bitmap DecodeJpegAtLeast(const QByteArray &jpeg, int minWidth, int minHeight);

// Baseline 24-bit colour JPEG at the given quality (1..100).
QByteArray EncodeJpeg(const Bitmap &bitmap, int quality);

// The size ScaleBitmapToFit gives: s = min(maxW / W, maxH / H, 1), each side
// W * s truncated toward zero.
QSize FitSize(int width, int height, int maxWidth, int maxHeight);

// Shrinks in place to fit the box, never enlarges. Separable Lanczos3 (radius 3,
// edges mirrored); the result has 4 channels. Untouched when it already fits or
// is empty; a new size of 0 leaves an empty bitmap.
void ScaleBitmapToFit(Bitmap &bitmap, int maxWidth, int maxHeight);

// Resamples to exactly the given size with the same Lanczos3 filter.
Bitmap ResampleLanczos3(const Bitmap &source, int width, int height);

constexpr int ThumbnailWidth = 150;
constexpr int ThumbnailHeight = 100;
constexpr int ThumbnailQuality = 80;
constexpr int LargePictureWidth = 800;
constexpr int LargePictureHeight = 600;
constexpr int LargePictureQuality = 90;

// The thumbnail of a picture: fit into 150 x 100, quality 80. Sized exactly as
// ScaleBitmapToFit of the full picture would, decoded with DCT scaling for speed.
// The recompression gives its own quality.
QByteArray MakeThumbnail(const QByteArray &jpeg, int quality = ThumbnailQuality);

// The large picture of a picture file: when it is wider than 800 and also higher
// than 600 it is shrunk to fit 800 x 600 and encoded at quality 90; otherwise the
// file's own bytes are kept unchanged.
// The recompression gives reencodeQuality: the picture is then encoded anew at
// that quality whether it is shrunk or not.
QByteArray MakeLargePicture(const QByteArray &jpeg, int reencodeQuality = 0);
