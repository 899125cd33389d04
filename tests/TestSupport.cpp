/*
 * Test helpers: a temporary folder that throws if it cannot be made, whole-file reads and writes
 * that throw on any failure, a QString printer for gtest, and a scoped switch of the process's C
 * locale.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <clocale>
#include <stdexcept>

TestDir::TestDir() : m_dir(QDir::tempPath() + QStringLiteral("/vitrella-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

void WriteBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A short write is a failure too, so a test never goes on with half a file.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write test file");
}

QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read test file");
    return f.readAll();
}

void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// The current locale name is copied into a std::string at once, because the pointer setlocale
// returns may be overwritten by the next setlocale call.
RussianCLocale::RussianCLocale() : m_saved(std::setlocale(LC_ALL, nullptr))
{
    m_installed = std::setlocale(LC_ALL, Name) != nullptr;
}

RussianCLocale::~RussianCLocale()
{
    std::setlocale(LC_ALL, m_saved.c_str());
}
