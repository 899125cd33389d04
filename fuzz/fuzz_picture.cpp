// Pictures: the size read, the thumbnail and the large picture made from a JPEG.

#include "core/AppError.h"
#include "core/Picture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray jpeg(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        JpegSize(jpeg);
        MakeThumbnail(jpeg);
        MakeLargePicture(jpeg);
    } catch (const AppError &) {
        // A picture that is refused is the right answer to most inputs.
    }
    return 0;
}
