#include "widgets/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <locale.h>

using namespace Qt::StringLiterals;

namespace {

const char RussianLocaleName[] = "ru_RU.UTF-8";

// Texts of Qt's file dialogs that Qt's Russian file does not hold: the file type
// column names folders and drives with them.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        static const QHash<QByteArray, QString> texts{
            {"Drive", u"Диск"_s},     {"Folder", u"Папка"_s},      {"File Folder", u"Папка"_s},
            {"File", u"Файл"_s},      {"%1 File", u"Файл %1"_s},   {"Shortcut", u"Ярлык"_s},
            {"Alias", u"Псевдоним"_s},
        };
        return texts.value(QByteArray(sourceText));
    }

    bool isEmpty() const override { return false; }
};

bool IsRussian(const QByteArray &localeName) { return localeName.startsWith("ru"); }

} // namespace

void PreferRussianDates()
{
    if (!qEnvironmentVariableIsEmpty("LC_ALL"))
        return;
    const QByteArray time = qEnvironmentVariableIsEmpty("LC_TIME") ? qgetenv("LANG") : qgetenv("LC_TIME");
    if (IsRussian(time))
        return;
    // A locale the C library lacks would make its whole setlocale fail, not only the dates.
    const locale_t russian = newlocale(LC_TIME_MASK, RussianLocaleName, locale_t(nullptr));
    if (!russian)
        return;
    freelocale(russian);
    qputenv("LC_TIME", RussianLocaleName);
}

bool InstallQtTranslations(QCoreApplication &app)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString folders[] = {QCoreApplication::applicationDirPath() + u"/translations"_s,
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString &folder : folders) {
        auto *translator = new QTranslator(&app);
        if (translator->load(russian, u"qtbase"_s, u"_"_s, folder) && QCoreApplication::installTranslator(translator)) {
            // Installed last, so asked first; it answers only what Qt's file has not.
            QCoreApplication::installTranslator(new MissingQtTexts(&app));
            return true;
        }
        delete translator;
    }
    return false;
}
