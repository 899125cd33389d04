#include "widgets/MessageDialog.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The message windows end a sentence with "!" but never put it after a sentence that has its own end.
TEST(ExclaimedTest, AddsTheMarkOnlyWhereTheSentenceHasNoEnd)
{
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {u"Файл не загружен"_s, u"Файл не загружен!"_s},
        {u"Каталог не изменён."_s, u"Каталог не изменён."_s},
        {u"Готово!"_s, u"Готово!"_s},
        {u"Продолжить?"_s, u"Продолжить?"_s},
        {u"Загрузка…"_s, u"Загрузка…"_s},
        {u"Каталог не изменён.\r\n"_s, u"Каталог не изменён.\r\n"_s},
        {QString(), u"!"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Exclaimed(c.text), c.shown) << c.text.toStdString();
}
