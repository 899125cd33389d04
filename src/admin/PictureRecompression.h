#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TDM;

// What a recompression did.
struct RecompressionReport {
    int products = 0;        // products looked at (all of them, or those before a stop)
    int pictures = 0;        // products whose pictures were coded anew
    qint64 bytesBefore = 0;  // the large pictures and thumbnails of those, before
    qint64 bytesAfter = 0;   // and after
};

// Encodes the pictures of the products anew at quality: the thumbnail from the
// large picture, the large picture shrunk to 800 x 600 when it exceeds both
// limits. CHECKSUM and UPDATEDATE stay, so customers do not fetch the pictures
// again. A product without a readable picture is left as it was. keepGoing(done)
// is asked after every product; false stops after that one. Everything done is
// committed at the end, also after a stop.
RecompressionReport RecompressPictures(TDM &dm, const QStringList &codes, int quality,
                                       const std::function<bool(int done)> &keepGoing);

// The size of the catalogue's file in bytes; -1 for a catalogue on a server, whose
// file is not this computer's to measure or compact.
qint64 CatalogueFileSize(const TDM &dm);

// The engine keeps the space of the replaced pictures inside the file for later use,
// so the file does not shrink by itself. This writes it anew without that space
// (backup and restore): it closes the connection, compacts the file and opens it
// again, also when the compaction fails (AppError, the engine's text as its detail).
void CompactCatalogue(TDM &dm);

// The report of a run: the pictures done of the products, their bytes before and after
// and, given sizes (not -1), the catalogue file's before and after.
QString RecompressionReportText(const RecompressionReport &report, qint64 fileBefore, qint64 fileAfter);

// "512 КБ", "6.4 МБ".
QString StorageSizeText(qint64 bytes);
