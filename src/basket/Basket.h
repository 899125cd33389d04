#pragma once

#include "app/Money.h"
#include "basket/NameValueList.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One line of the basket: a product and how many of it the customer orders.
struct BasketLine {
    QString code;
    QString name;
    Money price;
    Money quantity;          // pieces; kept a whole number, 0 or more
    bool isDelete = false;   // marked for deletion: counts nowhere
    Money quantityPack;      // pieces per pack; 1 when the product has none
    qint32 pack = 0;         // whole packs: quantity / quantityPack truncated
    QByteArray smallImage;
    Money rest;

    Money priceAll() const { return price * quantity; }
};

struct BasketTotals {
    int lineCount = 0;
    qint64 quantityTotal = 0;
    qint64 packTotal = 0;
    Money amountTotal;
};

// What the basket needs to know of a catalogue product.
struct BasketProduct {
    QString code;
    QString name;
    double price = 0;
    double quantityPack = 0;   // 0: not sold in packs
    double rest = 0;
    QByteArray smallImage;
};
