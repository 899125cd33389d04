// Which catalogue the program opens: the one named for the run, else the server's
// catalogue last logged in to, else the file beside the program or the installed one.

#include "TestSupport.h"

#include "core/Settings.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class CatalogueChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(dir.file(u"bin"_s));
        PrepareAppStorage(dir.file(u"bin"_s), dir.file(u"docs"_s), dir.file(u"data"_s),
                          std::make_unique<TAppIni>(dir.file(u"settings.ini"_s)));
        besideProgram = JoinPath(ProgramDir(), u"Vitrella.fdb"_s);
        installed = JoinPath(AppDataDir(), u"Vitrella.fdb"_s);
    }
    void TearDown() override
    {
        SetGivenCatalogue(QString());
        ReleaseAppStorage();
    }
    static void touch(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    TestDir dir;
    QString besideProgram, installed;
};

} // namespace

TEST_F(CatalogueChoiceTest, TheRunsCatalogueThenTheLastServerThenTheFiles)
{
    const QString address = u"shop.example/3050:/srv/catalogue.fdb"_s;
    EXPECT_EQ(CataloguePath(), besideProgram);   // reported missing by start-up
    touch(installed);
    EXPECT_EQ(CataloguePath(), installed);

    AppIni().WriteString(QString::fromLatin1(LastServerCatalogue), address);
    EXPECT_EQ(CataloguePath(), address);
    touch(besideProgram);
    EXPECT_EQ(CataloguePath(), address);

    const QString given = dir.file(u"elsewhere.fdb"_s);
    SetGivenCatalogue(given);
    EXPECT_EQ(CataloguePath(), given);
    SetGivenCatalogue(QString());
    AppIni().Remove(QString::fromLatin1(LastServerCatalogue));
    EXPECT_EQ(CataloguePath(), besideProgram);
}
