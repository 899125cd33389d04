// The basket file and an order file: read back, every entry's quantity judged by the
// quantity rule against a catalogue that knows every code. An input that starts as a
// workbook is an order workbook's cells, as the reading process hands them over: here
// the bytes themselves, a row a line and a cell between tabs.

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
        WorkbookCells cells;
        for (const QString &row : QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(u'\n')) {
            const QStringList texts = row.split(u'\t');
            cells.emplace_back(texts.begin(), texts.end());
        }
        ReadOrderFile(path, [&cells](const QString &) { return cells; });
    } catch (const AppError &) {
        // A refused file is the right answer to most inputs.
    }
    return 0;
}
