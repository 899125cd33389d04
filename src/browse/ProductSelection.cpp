/*
 * Keeps the catalogue's products in memory as a ProductTable, read once on a background thread at
 * start-up or on first need, then brought up to date by reading changes whenever the database's
 * change count moves. A search picks the table's indices into the selection, and the stock, image
 * and code filters narrow that selection into the visible indices, among which one row is current.
 * The table is read lazily: Table, Open and the counts pull it in through readProductsIfChanged.
 * Free functions build the search's SQL clause and statement and read the makers.
 */
#include "browse/ProductSelection.h"

#include "core/Formats.h"
#include "db/CatalogueDatabase.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

// The text is matched, lowercased, against name or code, and the group, maker and new-only
// conditions are ANDed after it. For example, text "Ab" gives the quoted pattern %ab% for both
// LIKEs.
QString BuildProductCondition(const ProductSearch &search)
{
    // A comparison with NULL matches no row, so "nothing" gives an empty result from a clause that
    // is still valid.
    if (search.nothing)
        return QStringLiteral("WHERE CODE IN (NULL)");
    QString condition;
    // The group code lists are joined as they stand, so each must already be valid SQL inside IN.
    if (!search.groupCodeLists.isEmpty())
        condition += QStringLiteral(" AND ProductGroupCode IN (") + search.groupCodeLists.join(QLatin1Char(',')) + QLatin1Char(')');
    if (!search.maker.isEmpty() && search.maker != AllMakersText)
        condition += QStringLiteral(" AND Maker = ") + QuotedSqlText(search.maker);
    if (search.newOnly)
        condition += QStringLiteral(" AND IsNew = 1 ");
    // The pattern goes inside '%...%' as it stands: "%" and "_" keep their meaning.
    const QString pattern = QuotedSqlText(QLatin1Char('%') + search.text.toLower() + QLatin1Char('%'));
    return QStringLiteral("WHERE (Lower(Name) LIKE ") + pattern + QStringLiteral(" OR Lower(Code) LIKE ") + pattern
           + QLatin1Char(')') + condition;
}

// The condition is appended as built by BuildProductCondition. Rows come by price descending, and
// ties by code.
QString ProductListStatement(const QString &condition)
{
    return QStringLiteral("SELECT\nNAME,\nCODE,\nDESCRIPTION,\nSMALLIMAGE,\nPRODUCTGROUPCODE,\nPRICE,\nMAKER,\nISSTOCK,\n"
                          "ISORDER,\nQUANTITYPACK,\nCHECKSUM,\nUPDATEDATE,\nREST,\nBARCODE,\nISNEW\nFROM\nPRODUCTS\n")
           + condition + QStringLiteral("\nORDER BY Price DESC, Code");
}

namespace {

// The products are read on threads of their own, whose memory pools keep what the
// reading freed (the halves joined, the vectors grown); given back to the system.
void ReturnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

ProductList::ProductList(TDM &dm) : m_dm(dm) {}

ProductList::~ProductList()
{
    if (m_reading)
        m_reading->Wait();
}

// Starts at most one read. None starts while one runs, once a table is held, or for a server
// address. ready runs on the worker thread when the read ends.
void ProductList::StartReading(std::function<void()> ready)
{
    if (m_reading || m_table || IsServerAddress(m_dm.DatabaseName))
        return;   // a server's catalogue needs the user's login: read when first needed
    m_readingDone = false;
    // These are copied now so the worker never reads m_dm. The change count records what the read
    // reflects.
    const QString catalogue = m_dm.DatabaseName;
    const quint64 changeCount = m_dm.dbMain.changeCount();
    m_reading = std::make_unique<BackgroundWork>([this, catalogue, changeCount, ready = std::move(ready)] {
        // The destructor runs on every way out of the lambda, including an exception from
        // ReadApart, so m_readingDone is always set and ready always called.
        struct Done {
            std::atomic<bool> &done;
            const std::function<void()> &ready;
            ~Done()
            {
                done = true;
                if (ready)
                    ready();
            }
        } done{m_readingDone, ready};
        m_readInBackground = ProductTable::ReadApart(catalogue, changeCount);
    });
}

bool ProductList::IsReading() const
{
    return m_reading && !m_readingDone;
}

const ProductTable *ProductList::Table()
{
    readProductsIfChanged();
    return m_table.get();
}

QHash<qint32, int> ProductList::ProductCounts()
{
    const ProductTable *table = Table();
    return table ? table->ProductCounts() : QHash<qint32, int>();
}

QStringList ProductList::Makers()
{
    const ProductTable *table = Table();
    return table ? table->Makers() : QStringList();
}

// Close comes first, so the old selection never mixes with the new one. With "nothing", no read
// happens and the selection stays empty.
void ProductList::Open(const ProductSearch &search)
{
    Close();
    m_search = search;
    if (!search.nothing)
        readProductsIfChanged();
    if (m_table)
        m_selected = m_table->Select(search);
    m_open = true;
    refilter();
}

// The start-up read's result is taken first. A table for a later change count than this
// connection's is dropped. A table that is behind is brought up to date below by ReadChanges.
void ProductList::readProductsIfChanged()
{
    if (m_reading) {
        // The read of the start-up; when it failed, the products are read here.
        const bool read = m_reading->Wait() && m_readInBackground;
        m_reading.reset();
        if (read && m_readInBackground->ChangeCount() <= m_dm.dbMain.changeCount()) {
            m_table = std::move(m_readInBackground);
            m_middleCode = m_table->MiddleCode();
        }
        m_readInBackground.reset();
        ReturnFreedMemory();
    }
    // m_changedElsewhere forces a refresh even when the counts agree.
    if (m_table && m_table->ChangeCount() == m_dm.dbMain.changeCount() && !m_changedElsewhere)
        return;
    // Any change may alter descriptions, so the cache starts empty.
    m_descriptions.clear();
    m_changedElsewhere = false;
    if (m_table) {
        try {
            // ReadChanges returning false or throwing DbError both fall through to a whole read.
            if (m_table->ReadChanges(m_dm))
                return;
        } catch (const DbError &) {
            // Read whole below, which says what fails.
        }
    }
    m_table.reset();   // the old and the new are never held at once
    m_table = ProductTable::Read(m_dm, m_middleCode);
    // The middle code is taken from each table and handed to the next whole read.
    m_middleCode = m_table->MiddleCode();
    ReturnFreedMemory();
}

void ProductList::Close()
{
    // The products read stay for the next search.
    m_open = false;
    m_selected.clear();
    m_visible.clear();
    m_current = -1;
}

const std::vector<ProductListRow> &ProductList::Rows() const
{
    static const std::vector<ProductListRow> none;
    return m_table ? m_table->Rows() : none;
}

void ProductList::SetFilter(bool stockOnly, bool withImageOnly)
{
    m_stockOnly = stockOnly;
    m_withImageOnly = withImageOnly;
    refilter();
}

// Two empty optionals compare equal, so clearing again costs nothing.
void ProductList::SetOnlyCodes(std::optional<QSet<QString>> codes)
{
    // Set with the filter after every search, mostly to none again: no second pass then.
    if (codes == m_onlyCodes)
        return;
    m_onlyCodes = std::move(codes);
    refilter();
}

// m_current is an index into Rows, not into m_visible. The previous current product stays current
// if it is still visible; otherwise the first visible product is current, or -1 when none is.
void ProductList::refilter()
{
    const QString currentCode = CurrentRow() ? CurrentRow()->code : QString();
    m_visible.clear();
    for (int i : m_selected) {
        const ProductListRow &row = Rows()[size_t(i)];
        if ((m_stockOnly && !row.passesStockFilter()) || (m_withImageOnly && !row.hasImage())
            || (m_onlyCodes && !m_onlyCodes->contains(row.code)))
            continue;
        m_visible.push_back(i);
    }
    m_current = -1;
    if (currentCode.isEmpty() || !Locate(currentCode))
        m_current = m_visible.empty() ? -1 : m_visible.front();
}

// Only the range is checked; the row need not be visible.
void ProductList::SetCurrent(int row)
{
    m_current = (row >= 0 && row < int(Rows().size())) ? row : -1;
}

const ProductListRow *ProductList::CurrentRow() const
{
    return m_current >= 0 && m_current < int(Rows().size()) ? &Rows()[size_t(m_current)] : nullptr;
}

bool ProductList::Locate(const QString &code)
{
    for (int i : m_visible) {
        if (Rows()[size_t(i)].code == code) {
            m_current = i;
            return true;
        }
    }
    return false;
}

QByteArray ProductList::SmallImage(const ProductListRow &row) const
{
    if (!row.hasImage())
        return QByteArray();
    try {
        return ReadBlob(m_dm.trRead, row.smallImage);
    } catch (const DbError &) {
        // The product changed since the list was read; its picture shows again after the next search.
        return QByteArray();
    }
}

// A description is read once per code and kept until the products change. A failed read returns
// empty and is not kept, so it is tried again.
QString ProductList::Description(const QString &code) const
{
    if (const QString *kept = m_descriptions.object(code))
        return *kept;
    QString description;
    try {
        FbStatement &query = PrepareOnce(m_descriptionQuery, m_dm.trRead,
                                         QStringLiteral("SELECT DESCRIPTION FROM PRODUCTS WHERE CODE = ?"));
        query.setText(0, code);
        query.open(m_dm.trRead);
        if (query.fetch())
            description = query.getText(0);
        query.close();
    } catch (const DbError &) {
        // Shown as none; the next search reads the products again.
        return QString();
    }
    // The cache takes the new string.
    m_descriptions.insert(code, new QString(description));
    return description;
}

// Gives each maker once, NULLs left out, sorted without regard to case. Database errors reach the
// caller.
QStringList ReadMakers(TDM &dm)
{
    FbStatement query(dm.trRead, QStringLiteral(
        "SELECT MAKER\nFROM PRODUCTS\nWHERE MAKER IS NOT NULL\nGROUP BY MAKER\nORDER BY UPPER(MAKER)"));
    QStringList makers;
    query.open(dm.trRead);
    while (query.fetch())
        makers.append(query.getText(0));
    query.close();
    return makers;
}
