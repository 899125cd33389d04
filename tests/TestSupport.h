#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <ostream>

// A temporary folder that lives as long as the test.
class TestDir {
public:
    TestDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Tests show texts as texts when they differ.
void PrintTo(const QString &text, std::ostream *out);

void WriteBytes(const QString &path, const QByteArray &data);
QByteArray ReadBytes(const QString &path);
