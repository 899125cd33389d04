// The basket file and an order file: read back, every entry's quantity judged by the
// quantity rule against a catalogue that knows every code.

#include "basket/Basket.h"
#include "basket/OrderFile.h"
#include "core/AppError.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VitrellaOrder.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        Basket basket(path);
        basket.Reload([](const QString &code) {
            return std::optional<BasketProduct>(BasketProduct{code, code, 12.5, 6, 100, {}});
        });
        basket.Totals();
        CheckOrderFile(path);
    } catch (const AppError &) {
        // A refused file is the right answer to most inputs.
    }
    return 0;
}
