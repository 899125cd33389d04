/*
 * Turns "name=value" lines into entries and back. Each line splits at its first "=", and a line
 * without one is kept whole as an entry that no lookup can find. IndexOf is the single search that
 * Value, Set and Remove use. When a name appears more than once, all three act only on the
 * earliest entry, and Remove deletes only that one.
 */
#include "basket/NameValueList.h"

#include "core/TextFile.h"

NameValueList NameValueList::Load(const QString &path, Qt::CaseSensitivity names)
{
    return FromLines(ReadWin1251Lines(path), names);
}

NameValueList NameValueList::FromLines(const QStringList &lines, Qt::CaseSensitivity names)
{
    NameValueList list(names);
    for (const QString &line : lines) {
        // Splitting at the first "=" means "Key=a=b" gives the name "Key" and the value "a=b", and
        // "=x" gives an empty name.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            list.m_entries.push_back({line, QString(), false});
        else
            list.m_entries.push_back({line.left(equals), line.mid(equals + 1), true});
    }
    return list;
}

QStringList NameValueList::Lines() const
{
    QStringList lines;
    for (const Entry &entry : m_entries)
        lines << (entry.hasValue ? entry.name + u'=' + entry.value : entry.name);
    return lines;
}

void NameValueList::Save(const QString &path) const
{
    WriteWin1251Lines(path, Lines());
}

int NameValueList::IndexOf(const QString &name) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].hasValue && m_entries[i].name.compare(name, m_names) == 0)
            return int(i);
    return -1;
}

QString NameValueList::Value(const QString &name) const
{
    const int index = IndexOf(name);
    return index < 0 ? QString() : m_entries[size_t(index)].value;
}

void NameValueList::Set(const QString &name, const QString &value)
{
    const int index = IndexOf(name);
    if (index < 0)
        m_entries.push_back({name, value, true});
    else
        m_entries[size_t(index)].value = value;
}

void NameValueList::Remove(const QString &name)
{
    const int index = IndexOf(name);
    if (index >= 0)
        m_entries.erase(m_entries.begin() + index);
}
