#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <ostream>
#include <string>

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

// While it lives, the C locale of the whole process is ru_RU.UTF-8, whose numbers
// have a decimal comma: what the application object sets on a Russian desktop.
// installed() is false where the system lacks that locale; .ci/run generates it.
class RussianCLocale {
public:
    RussianCLocale();
    ~RussianCLocale();
    RussianCLocale(const RussianCLocale &) = delete;
    RussianCLocale &operator=(const RussianCLocale &) = delete;
    bool installed() const { return m_installed; }
    static constexpr const char *Name = "ru_RU.UTF-8";
    static constexpr const char *Missing = "the locale ru_RU.UTF-8 is not installed: "
                                           "localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 (as .ci/run does)";

private:
    std::string m_saved;
    bool m_installed = false;
};
