#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The "name=value" lines of the basket file and of text orders: an ordered list
// whose names are found without regard to letter case unless told otherwise. A
// line without "=" is kept as it stands, so a damaged file loses nothing when it
// is written back.
class NameValueList {
public:
    explicit NameValueList(Qt::CaseSensitivity names = Qt::CaseInsensitive) : m_names(names) {}

    struct Entry {
        QString name;
        QString value;
        bool hasValue = true;   // false: a line without "=", kept verbatim in name
    };

    // Reads a Windows-1251 file; throws AppError when it cannot be read.
    static NameValueList Load(const QString &path, Qt::CaseSensitivity names = Qt::CaseInsensitive);
    static NameValueList FromLines(const QStringList &lines, Qt::CaseSensitivity names = Qt::CaseInsensitive);
    QStringList Lines() const;
    // Writes every entry followed by CR LF, atomically; throws AppError on failure.
    void Save(const QString &path) const;

    const std::vector<Entry> &Entries() const { return m_entries; }
    bool IsEmpty() const { return m_entries.empty(); }
    // Index of the entry with this name, -1 when none.
    int IndexOf(const QString &name) const;
    QString Value(const QString &name) const;
    // Sets the value of the entry with this name, or appends a new entry at the end.
    void Set(const QString &name, const QString &value);
    void Remove(const QString &name);
    void Clear() { m_entries.clear(); }

private:
    Qt::CaseSensitivity m_names;
    std::vector<Entry> m_entries;
};
