#pragma once

#include "basket/Basket.h"

class TDM;

// The product of a basket entry or an order line: the product with exactly this
// code, or, when there is none, one whose code differs only in letter case, so
// that files written before codes were told apart by case keep working.
std::optional<BasketProduct> ReadBasketProduct(TDM &dm, const QString &code);
