// Speed of thumbnail making from 1600 x 1200 photo-like JPEG files, single
// threaded: the DCT-scaled path MakeThumbnail takes, the full decode it avoids,
// and vipsthumbnail on the same files when it is installed.
// Usage: bench_thumbnail [number of pictures, 50 by default]

#include "core/AppError.h"
#include "core/Picture.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The size of every generated picture, and how many timed passes each method gets; only the best
// pass is reported.
constexpr int Width = 1600;
constexpr int Height = 1200;
constexpr int Runs = 3;

// Smooth gradients, a few hard-edged shapes and sensor-like noise, different
// for every seed, so the files code like photographs of about the same weight.
Bitmap PhotoLike(unsigned seed)
{
    // Everything in the picture comes from the seed: mt19937 for the waves, shapes and base
    // colours, and a separate xorshift state for the noise. The same seed always gives the same
    // picture.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // For each colour channel there is one sine per axis with amplitude 60. A pixel adds its x and
    // its y value, so a channel swings up to 120 either side of its base.
    std::vector<double> wave[3][2];
    for (auto &channel : wave)
        for (int axis = 0; axis < 2; ++axis) {
            const int n = axis == 0 ? Width : Height;
            // The argument runs from phase to phase plus frequency times pi across the axis, so a
            // channel has between one and nine half periods per side.
            const double frequency = 1.0 + 8.0 * unit(random), phase = 6.3 * unit(random);
            channel[axis].resize(n);
            for (int i = 0; i < n; ++i)
                channel[axis][i] = 60.0 * std::sin(frequency * i / n * 3.14159 + phase);
        }
    struct Shape {
        int x0, y0, x1, y1, r, g, b;
        bool round;
    };
    std::vector<Shape> shapes;
    // Six shapes, each 40 to 440 by 40 to 340 pixels and placed anywhere, so they may run past the
    // right or bottom edge. The round ones are ellipses inscribed in their box.
    for (int i = 0; i < 6; ++i) {
        const int x = int(unit(random) * Width), y = int(unit(random) * Height);
        const int w = 40 + int(unit(random) * 400), h = 40 + int(unit(random) * 300);
        shapes.push_back({x, y, x + w, y + h, int(unit(random) * 255), int(unit(random) * 255),
                          int(unit(random) * 255), unit(random) < 0.5});
    }
    const int base[3] = {int(60 + 120 * unit(random)), int(60 + 120 * unit(random)), int(60 + 120 * unit(random))};

    Bitmap bitmap{Width, Height, 3, std::vector<uint8_t>(size_t(Width) * Height * 3)};
    // The noise state is derived from the seed, so each picture has its own noise.
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < Height; ++y) {
        uint8_t *p = bitmap.row(y);
        for (int x = 0; x < Width; ++x, p += 3) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // state & 7 is 0 to 7, so the noise is -4 to +3 and is added to all three channels
            // alike.
            const int noise = int(state & 7) - 4;
            int c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = base[k] + int(wave[k][0][x] + wave[k][1][y]);
            // Shapes are tried in order, and each one covering the pixel overwrites the colour, so
            // a later shape lies on top of an earlier one.
            for (const Shape &s : shapes) {
                if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1)
                    continue;
                if (s.round) {
                    // The offset from the box centre is divided by the half-width and half-height.
                    // In a 100x50 box, a pixel 50 to the right of the centre has dx 1 and lies on
                    // the ellipse edge.
                    const double dx = (x - (s.x0 + s.x1) / 2.0) / ((s.x1 - s.x0) / 2.0);
                    const double dy = (y - (s.y0 + s.y1) / 2.0) / ((s.y1 - s.y0) / 2.0);
                    if (dx * dx + dy * dy > 1.0)
                        continue;
                }
                c[0] = s.r, c[1] = s.g, c[2] = s.b;
            }
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(std::clamp(c[k] + noise, 0, 255));
        }
    }
    return bitmap;
}

// Reads the whole file; one that cannot be opened throws AppError, which main reports.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(u"cannot read "_s + path);
    return f.readAll();
}

void WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A short write fails just as an unopened file does.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw AppError(u"cannot write "_s + path);
}

// Best pictures/s of a few runs over all files.
double Rate(const QStringList &files, const std::function<void()> &run)
{
    // A pass's rate is the file count over the seconds elapsed: 50 files in 0.25 s give 200
    // pictures/s. The highest of the Runs passes is kept, so one pass slowed by other work does
    // not lower the result.
    double best = 0;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::max(best, files.size() / (double(timer.nsecsElapsed()) / 1e9));
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is not a number. That count, like a negative one, gets the usage
    // line and exit code 2.
    const int count = argc > 1 ? std::atoi(argv[1]) : 50;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_thumbnail [number of pictures]\n");
        return 2;
    }
    // All pictures and outputs go into this folder, which QTemporaryDir removes when main returns.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString out = dir.filePath(u"out"_s);
    QDir().mkpath(out);

    try {
        QStringList files;
        qint64 bytes = 0;
        for (int i = 0; i < count; ++i) {
            // Seeds start at 1, and names are padded to three digits, so the first file is
            // photo000.jpg, the one the checks below open.
            const QByteArray jpeg = EncodeJpeg(PhotoLike(unsigned(i) + 1), 90);
            files << dir.filePath(u"photo%1.jpg"_s.arg(i, 3, 10, QLatin1Char('0')));
            WriteFile(files.back(), jpeg);
            bytes += jpeg.size();
        }
        std::printf("%d pictures %dx%d, quality 90, %.0f KB each on average, best of %d runs\n", count, Width,
                    Height, bytes / 1024.0 / count, Runs);

        const QSize expected = FitSize(Width, Height, ThumbnailWidth, ThumbnailHeight);
        const double fast = Rate(files, [&] {
            for (const QString &file : files) {
                const QByteArray thumbnail = MakeThumbnail(ReadFile(file));
                // Every pass writes the same output names, so later passes overwrite earlier
                // files. Reading and writing are part of the timed work for every method.
                WriteFile(out + u"/"_s + QFileInfo(file).baseName() + u"_t.jpg"_s, thumbnail);
            }
        });
        // Only the first thumbnail is checked, and only after timing, so the check does not affect
        // the rate.
        if (JpegSize(ReadFile(out + u"/photo000_t.jpg"_s)) != expected) {
            std::fprintf(stderr, "the thumbnail has a wrong size\n");
            return 1;
        }
        std::printf("thumbnail (DCT-scaled + Lanczos3): %.1f pictures/s\n", fast);

        const double full = Rate(files, [&] {
            for (const QString &file : files) {
                // The comparison path decodes at full size, then scales and encodes at the
                // thumbnail quality. The _f names keep its files apart from the _t ones.
                Bitmap bitmap = DecodeJpeg(ReadFile(file));
                ScaleBitmapToFit(bitmap, ThumbnailWidth, ThumbnailHeight);
                WriteFile(out + u"/"_s + QFileInfo(file).baseName() + u"_f.jpg"_s,
                          EncodeJpeg(bitmap, ThumbnailQuality));
            }
        });
        std::printf("thumbnail (full decode + Lanczos3): %.1f pictures/s\n", full);

        const QString vips = QStandardPaths::findExecutable(u"vipsthumbnail"_s);
        // Without vipsthumbnail the two rates above are still a complete result, so the program
        // ends with success.
        if (vips.isEmpty()) {
            std::printf("vipsthumbnail: not installed (Debian package libvips-tools)\n");
            return 0;
        }
        bool vipsFailed = false;
        const double other = Rate(files, [&] {
            // Each pass starts one fresh process with all files at once, so start-up is paid once
            // per pass. VIPS_CONCURRENCY=1 keeps it to one thread like the other two methods.
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"VIPS_CONCURRENCY"_s, u"1"_s);
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            // In the output pattern, %s becomes each input's base name, giving photo000_v.jpg for
            // the first file, written at JPEG quality 80.
            process.start(vips, QStringList(files) << u"--size"_s << u"150x100"_s << u"-o"_s
                                                   << out + u"/%s_v.jpg[Q=80]"_s);
            // waitForFinished(-1) waits with no time limit. A failure only sets the flag, so
            // timing continues and the failure is reported after all passes.
            if (!process.waitForFinished(-1) || process.exitCode() != 0)
                vipsFailed = true;
        });
        if (vipsFailed || !QFile::exists(out + u"/photo000_v.jpg"_s)) {
            std::fprintf(stderr, "vipsthumbnail failed\n");
            return 1;
        }
        std::printf("vipsthumbnail (VIPS_CONCURRENCY=1, one process): %.1f pictures/s\n", other);
        // Above 1 means the DCT-scaled path made more pictures per second than vipsthumbnail.
        std::printf("ratio DCT-scaled / vipsthumbnail: %.2f\n", fast / other);
    } catch (const AppError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
