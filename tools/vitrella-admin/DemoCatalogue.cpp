/*
 * Fills the catalogue database at the given path with a demo company, a group tree, pictures and
 * products, then commits once and disconnects. Groups are planned first, as a hand-made tree for
 * small counts or a generated three-level tree sized exactly to the request. Pictures are drawn
 * from their index, passed through the same large-picture and thumbnail steps a customer's load
 * uses, and reused in turn across products. Products are dealt round-robin to the groups without
 * subgroups. Their names, prices, stock, packs and barcodes come from the product index and a
 * fixed-seed generator.
 */
#include "DemoCatalogue.h"

#include "core/Checksum.h"
#include "core/Formats.h"
#include "core/Picture.h"
#include "db/CatalogueDatabase.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct GroupName {
    // A nesting depth from 0 to 2; planGroups uses it to find each group's parent.
    int level;
    const char16_t *name;
};

// The hand-made tree of the small demo: two or three levels.
const GroupName DemoGroups[] = {
    {0, u"Крепёж"},
    {1, u"Болты и винты"},
    {1, u"Гайки и шайбы"},
    {0, u"Инструмент"},
    {1, u"Ручной инструмент"},
    {2, u"Отвёртки"},
    {2, u"Ключи"},
    {1, u"Электроинструмент"},
    {0, u"Хозяйственные товары"},
    {1, u"Бытовая химия"},
    {0, u"Новинки сезона"},
};

// The fallback product names, used for groups that have no theme of their own.
const char16_t *const Items[] = {
    u"Болт шестигранный", u"Винт самонарезающий", u"Гайка с фланцем", u"Шайба пружинная", u"Саморез по дереву",
    u"Дюбель распорный", u"Анкер клиновой", u"Отвёртка крестовая", u"Ключ рожковый", u"Ключ разводной",
    u"Набор бит", u"Дрель ударная", u"Шуруповёрт аккумуляторный", u"Лобзик электрический", u"Перфоратор",
    u"Средство для стёкол", u"Чистящий гель", u"Перчатки хозяйственные", u"Губка для посуды", u"Мешки для мусора",
};
// Series names that need no agreement with the noun before them.
const char16_t *const Qualities[] = {u"(стандарт)", u"(эконом)", u"(премиум)", u"(профи)", u"(мини)", u"(макси)"};

// What the small demo's groups hold, so that a customer finds bolts among the bolts.
struct Theme {
    const char16_t *group;
    std::vector<const char16_t *> items;
};
// Matched to groups by exact name, so only groups of the small demo tree get themed names.
const Theme Themes[] = {
    {u"Болты и винты", {u"Болт шестигранный М8", u"Винт самонарезающий", u"Саморез по дереву", u"Анкер клиновой", u"Дюбель распорный"}},
    {u"Гайки и шайбы", {u"Гайка с фланцем М8", u"Шайба пружинная", u"Гайка колпачковая", u"Шайба плоская"}},
    {u"Отвёртки", {u"Отвёртка крестовая PH2", u"Отвёртка шлицевая", u"Набор отвёрток, 6 шт."}},
    {u"Ключи", {u"Ключ рожковый 10-12", u"Ключ разводной", u"Набор бит, 32 шт.", u"Ключ торцевой"}},
    {u"Электроинструмент", {u"Дрель ударная", u"Шуруповёрт аккумуляторный", u"Лобзик электрический", u"Перфоратор"}},
    {u"Бытовая химия", {u"Средство для стёкол", u"Чистящий гель", u"Перчатки хозяйственные", u"Губка для посуды",
                        u"Мешки для мусора"}},
    {u"Новинки сезона", {u"Термокружка", u"Фонарь светодиодный", u"Удлинитель с USB"}},
};

std::vector<const char16_t *> itemsFor(const QString &group)
{
    // Returns a copy of the theme's list. Any other name, including an empty one, gets the whole
    // fallback list.
    for (const Theme &theme : Themes)
        if (group == QString::fromUtf16(theme.group))
            return theme.items;
    return std::vector<const char16_t *>(std::begin(Items), std::end(Items));
}
const char16_t *const Makers[] = {u"Норванта", u"ЗУБР", u"Kraftwerk", u"Мастер", u"ACME", u"Уралмет"};

// An EAN-13 with a correct check digit, Russian prefix 460.
QString barcode(int n)
{
    // Prefix plus the number padded to nine digits gives twelve digits. Weights alternate 1, 3
    // from the first digit, and the check digit is (10 - sum % 10) % 10. For n = 1: 4 + 6 * 3 + 1
    // * 3 = 25, so the check digit is 5 and the barcode is 4600000000015.
    QString digits = QStringLiteral("460") + QStringLiteral("%1").arg(n, 9, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += digits[i].digitValue() * (i % 2 ? 3 : 1);
    return digits + QString::number((10 - sum % 10) % 10);
}

// A photo-like picture: soft background, a lit round "product" in its own colour.
Bitmap drawPicture(int n, int width, int height)
{
    // Seeded from n, so the same n always gives the same picture; each colour channel lies between
    // 40 and 230.
    std::mt19937 random(unsigned(n) * 7919u + 13u);
    std::uniform_int_distribution<int> channel(40, 230);
    const int r = channel(random), g = channel(random), b = channel(random);
    Bitmap bitmap{width, height, 3, std::vector<uint8_t>(size_t(width) * height * 3)};
    // The centre moves across the middle fifth of the width in five steps of n % 5; n = 2 puts it
    // at half the width. The radius is 0.35 of the shorter side, 268.8 for 1024 by 768.
    const double cx = width * (0.4 + 0.2 * (n % 5) / 4.0), cy = height * 0.5, radius = std::min(width, height) * 0.35;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = bitmap.row(y);
        for (int x = 0; x < width; ++x) {
            // Inside the disc, d < 1. Shade is highest at the centre and falls toward the lower
            // right, because dx + dy grows there.
            const double dx = (x - cx) / radius, dy = (y - cy) / radius, d = dx * dx + dy * dy;
            double shade;
            int pr, pg, pb;
            if (d < 1) {
                shade = 0.55 + 0.45 * std::sqrt(1 - d) - 0.25 * (dx + dy);
                pr = r, pg = g, pb = b;
            } else {
                // The background is light grey, darkening from 0.95 at the top to 0.70 at the
                // bottom.
                shade = 0.95 - 0.25 * double(y) / height;
                pr = pg = pb = 235;
            }
            // Shade can exceed 1 (about 1.12 at dx = dy = -0.5), and 230 * 1.12 would not fit a
            // byte, so each channel is clamped before the cast.
            row[x * 3 + 0] = uint8_t(std::clamp(pr * shade, 0.0, 255.0));
            row[x * 3 + 1] = uint8_t(std::clamp(pg * shade, 0.0, 255.0));
            row[x * 3 + 2] = uint8_t(std::clamp(pb * shade, 0.0, 255.0));
        }
    }
    return bitmap;
}

// The stored large picture, its thumbnail and its checksum as a decimal string.
struct Picture {
    QByteArray large;
    QByteArray small;
    QString checksum;
};

Picture makePicture(int n)
{
    // Drawn larger than the large-picture box, so it goes through the shrink rule.
    const QByteArray file = EncodeJpeg(drawPicture(n, 1024, 768), 92);
    // Thumbnail and checksum of the stored large picture, as a customer's load makes them
    // from the published picture file: both sides of an update then agree.
    const QByteArray large = MakeLargePicture(file);
    return {large, MakeThumbnail(large), QString::number(ChecksumOfBytes(large.constData(), large.size()))};
}

struct GroupPlan {
    // Codes start at 1 and follow list order; a parent of 0 marks a top group.
    qint32 code;
    QString name;
    qint32 parent;
};

// Groups in depth-first pre-order, so the list order is the sort order.
std::vector<GroupPlan> planGroups(int count)
{
    std::vector<GroupPlan> groups;
    if (count <= 0)
        return groups;
    if (count <= int(std::size(DemoGroups))) {
        // parents[level] holds the code of the last group seen at that level, so each group's
        // parent is the latest group one level up. For count 5: Крепёж 1; Болты и винты 2 and
        // Гайки и шайбы 3 under 1; Инструмент 4; Ручной инструмент 5 under 4.
        std::vector<qint32> parents(3, 0);
        for (int i = 0; i < count; ++i) {
            const GroupName &g = DemoGroups[i];
            groups.push_back({i + 1, QString::fromUtf16(g.name), g.level ? parents[size_t(g.level - 1)] : 0});
            parents[size_t(g.level)] = i + 1;
        }
        return groups;
    }
    // A large tree: top groups, each with sections, each with subsections; the
    // count is shared out so that the total is exactly what was asked.
    auto share = [](int total, int parts, int index) { return total / parts + (index < total % parts ? 1 : 0); };
    // For 100 groups: 4 top groups of 25 each. Each has 24 groups below, split into 4 sections of
    // 6, so every section has 5 subsections: 4 * (1 + 4 * 6) = 100.
    const int top = std::max(1, int(std::cbrt(double(count))));
    for (int t = 0; t < top; ++t) {
        const int inTop = share(count, top, t);
        const qint32 topCode = qint32(groups.size()) + 1;
        groups.push_back({topCode, QStringLiteral("Раздел %1").arg(t + 1), 0});
        const int below = inTop - 1;
        const int sections = std::max(1, int(std::sqrt(double(below))));
        // A top group whose share is 1 gets no sections.
        for (int s = 0; s < sections && below > 0; ++s) {
            const int inSection = share(below, sections, s);
            const qint32 sectionCode = qint32(groups.size()) + 1;
            groups.push_back({sectionCode, QStringLiteral("Группа %1.%2").arg(t + 1).arg(s + 1), topCode});
            for (int u = 1; u < inSection; ++u)
                groups.push_back({qint32(groups.size()) + 1, QStringLiteral("Подгруппа %1.%2.%3").arg(t + 1).arg(s + 1).arg(u),
                                  sectionCode});
        }
    }
    return groups;
}

} // namespace

void FillDemoCatalogue(const QString &path, const DemoOptions &options)
{
    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();

    EnterpriseRow company = dm.qryEnterprise.Row();
    company.name = QStringLiteral("ООО «Норванта»");
    company.address = QStringLiteral("620014, г. Екатеринбург, ул. Малышева, д. 51, офис 304");
    company.phone = QStringLiteral("+7 (343) 200-45-67");
    company.inn = QStringLiteral("6671234567");
    company.email = QStringLiteral("zakaz@norvanta.example");
    company.www = QStringLiteral("https://norvanta.example");
    company.workingTime = QStringLiteral("Пн–Пт 9:00–18:00");
    company.comment = QStringLiteral("Оптовые поставки крепежа, инструмента и хозяйственных товаров.");
    company.inet = QStringLiteral("https://norvanta.example/vitrella/");
    company.imageInet = QStringLiteral("https://norvanta.example/vitrella/images/");
    company.datePrices = QDate::currentDate();
    company.image = EncodeJpeg(drawPicture(9999, 300, 100), 90);
    dm.qryEnterprise.Post(company);

    const std::vector<GroupPlan> groups = planGroups(options.groups);
    {
        FbStatement insert(dm.trRead, QStringLiteral(
            "INSERT INTO PRODUCTGROUPS (CODE, NAME, PARENTCODE, SORTNUMBER) VALUES (?, ?, ?, ?)"));
        for (const GroupPlan &g : groups) {
            insert.setInt(0, g.code);
            insert.setText(1, g.name);
            insert.setInt(2, g.parent);
            insert.setInt(3, g.code);
            insert.execute(dm.trWrite);
        }
    }

    std::vector<Picture> pictures;
    // No more pictures are drawn than there are products to carry them.
    for (int i = 0; i < std::min(options.pictures, options.products); ++i)
        pictures.push_back(makePicture(i));

    // Products go to the groups that have no subgroups, where a customer looks for them.
    std::vector<const GroupPlan *> leaves;
    for (size_t i = 0; i < groups.size(); ++i)
        if (i + 1 == groups.size() || groups[i + 1].parent != groups[i].code)
            leaves.push_back(&groups[i]);

    std::mt19937 random(2026);
    const QDate today = QDate::currentDate();
    for (int i = 0; i < options.products; ++i) {
        ProductRow p;
        p.code = QStringLiteral("NV-%1").arg(i + 1, 5, 10, QLatin1Char('0'));
        const GroupPlan *leaf = leaves.empty() ? nullptr : leaves[size_t(i) % leaves.size()];
        const std::vector<const char16_t *> items = itemsFor(leaf ? leaf->name : QString());
        // Round counts how many times all leaves have been dealt to, so each leaf walks through
        // its own names in order.
        const size_t round = leaves.empty() ? size_t(i) : size_t(i) / leaves.size();
        // The name is an item plus a series in brackets: a leaf with 4 items at round 5 gets item
        // 1 with series 1. Names repeat on a leaf only after every item has taken all six series.
        p.name = QString::fromUtf16(items[round % items.size()]) + u' '
                 + QString::fromUtf16(Qualities[(round / items.size()) % std::size(Qualities)]);
        // Every fifth product, where i % 5 is 4, has no description.
        if (i % 5 != 4)
            p.description = QStringLiteral("%1. Надёжное качество для дома и профессиональной работы; "
                                           "поставляется в фирменной упаковке.").arg(p.name);
        p.productGroupCode = leaf ? leaf->code : 0;
        // Drawn between 5 and 25000, rounded, then divided by 10, giving prices from 0.5 to 2500.0
        // in whole tenths.
        p.price = std::round(std::uniform_real_distribution<double>(5, 25000)(random)) / 10.0;   // whole tenths, as typed
        p.maker = i % 7 == 6 ? QString() : QString::fromUtf16(Makers[size_t(i) % std::size(Makers)]);
        p.isOrder = i % 11 == 3;
        // Stock is 0 when i % 9 is 4 and otherwise 1 to 500; isStock follows from it.
        p.rest = (i % 9 == 4) ? 0 : double(random() % 500 + 1);
        p.isStock = p.rest > 0;
        // Every fourth product has no pack size; the others get 10, 20 or 30 by i % 3.
        p.quantityPack = (i % 4 == 0) ? 0 : double((i % 3 + 1) * 10);
        p.barcode = barcode(i + 1);
        p.isNew = i % 8 == 1;
        // Every thirteenth product has no picture. The others reuse the pictures in turn, and only
        // they get an update date.
        if (!pictures.empty() && i % 13 != 12) {
            const Picture &picture = pictures[size_t(i) % pictures.size()];
            p.image = picture.large;
            p.smallImage = picture.small;
            p.checksum = picture.checksum;
            p.updateDate = today;
        }
        dm.qryProduct.Insert(p);
    }
    // All groups and products are committed together in one commit.
    dm.CommitWrite();
    dm.Disconnect();
}
