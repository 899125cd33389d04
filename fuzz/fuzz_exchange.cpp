// The update package's exchange file, as the loader parses it.

#include "core/AppError.h"
#include "core/TextFile.h"
#include "exchange/ExchangeFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        ParseExchangeText(DecodeWin1251(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))));
    } catch (const AppError &) {
        // A refused file is the right answer to most inputs.
    }
    return 0;
}
