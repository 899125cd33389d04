#pragma once

#include <QStringList>

#include <functional>

class TDM;

// Encodes the pictures of the products anew at quality: the thumbnail from the
// large picture, the large picture shrunk to 800 x 600 when it exceeds both
// limits. CHECKSUM and UPDATEDATE stay, so customers do not fetch the pictures
// again. A product without a readable picture is left as it was. keepGoing(done)
// is asked after every product; false stops after that one. Everything done is
// committed at the end, also after a stop. Returns the number of products changed.
int RecompressPictures(TDM &dm, const QStringList &codes, int quality, const std::function<bool(int done)> &keepGoing);
