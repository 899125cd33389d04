#include "TestSupport.h"

#include "core/AppError.h"
#include "core/TextFile.h"
#include "db/CatalogueDatabase.h"
#include "db/Schema.h"
#include "exchange/Installer.h"

#include <QDate>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(InstallerTest, SetupScriptIsWrittenByteForByte)
{
    // Quotes, an ampersand and the number sign go from the name; Cyrillic and the
    // guillemets stay.
    const QString name = InstallerApplicationName(u"ООО \"Рога & Копыта\" «Север» №1 - электронный каталог"_s);
    EXPECT_EQ(name, u"ООО Рога  Копыта «Север» 1 - электронный каталог"_s);
    TestDir dir;
    const QString path = dir.file(u"setup.iss"_s);
    WriteWin1251Lines(path, SetupScriptLines(name, u"ООО \"Рога & Копыта\" «Север» №1"_s, u"C:\\Vitrella\\"_s,
                                             u"C:\\Users\\Иван\\Documents\\catalog.exe"_s));
    const QString expected = uR"([Setup]
AppName=ООО Рога  Копыта «Север» 1 - электронный каталог
AppVerName=ООО Рога  Копыта «Север» 1 - электронный каталог
AppPublisher=ООО "Рога & Копыта" «Север» №1
DefaultDirName={pf}\VitrellaGoods
DefaultGroupName=ООО Рога  Копыта «Север» 1 - электронный каталог
OutputDir=C:\Users\Иван\Documents\
OutputBaseFilename=catalog
PrivilegesRequired=poweruser
InternalCompressLevel=max

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"; Flags: unchecked

[Files]
Source: "C:\Vitrella\Vitrella.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\Vitrella.chm"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\intl\*"; DestDir: "{app}\intl"; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "C:\Vitrella\udf\*"; DestDir: "{app}\udf"; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "C:\Vitrella\fbclient.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\gds32.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\ib_util.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\icudt30.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\icuin30.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\Vitrella.bak"; DestDir: "{app}"; Flags: onlyifdoesntexist; DestName: Vitrella.fdb
Source: "C:\Vitrella\icuuc30.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\firebird.msg"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\firebird.conf"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\msvcp80.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\msvcr80.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\7z.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "C:\Vitrella\Codecs\LZMA.dll"; DestDir: {app}\Codecs; Flags: ignoreversion
Source: "C:\Vitrella\Formats\7z.dll"; DestDir: {app}\Formats; Flags: ignoreversion

[Icons]
Name: "{group}\ООО Рога  Копыта «Север» 1 - электронный каталог"; Filename: "{app}\Vitrella.exe"; WorkingDir: "{app}"
Name: "{group}\Справка"; Filename: "{app}\Vitrella.chm";
Name: "{group}\{cm:UninstallProgram,ООО Рога  Копыта «Север» 1 - электронный каталог}"; Filename: "{uninstallexe}"
Name: "{userdesktop}\ООО Рога  Копыта «Север» 1 - электронный каталог"; Filename: "{app}\Vitrella.exe"; WorkingDir: "{app}"; Tasks: desktopicon

[Run]
Filename: "{app}\Vitrella.exe"; Description: "{cm:LaunchProgram,ООО Рога  Копыта «Север» 1 - электронный каталог}"; Flags: nowait postinstall skipifsilent
)"_s;
    QString crlf = expected;
    crlf.replace(u"\n"_s, u"\r\n"_s);
    EXPECT_EQ(ReadBytes(path), EncodeWin1251(crlf));
}

// Inno Setup reads "{" as the start of one of its constants, and a comma or "}" as the end
// of a constant's argument: a name holding them stays a name in every line it goes into.
TEST(InstallerTest, BracesAndCommasOfTheNamesStayText)
{
    const QString name = InstallerApplicationName(u"Склад {dst} Север} - электронный каталог"_s);
    const QStringList lines = SetupScriptLines(name, u"ООО {app}\nExec"_s, u"C:\\V\\"_s, u"C:\\out\\catalog.exe"_s);
    const auto line = [&](const QString &start) {
        for (const QString &l : lines)
            if (l.startsWith(start))
                return l;
        return QString();
    };
    EXPECT_EQ(line(u"AppName="_s), u"AppName=Склад {{dst} Север} - электронный каталог"_s);
    EXPECT_EQ(line(u"AppPublisher="_s), u"AppPublisher=ООО {{app} Exec"_s);   // the line break a blank
    EXPECT_EQ(line(u"Name: \"{group}\\{cm:"_s),
              u"Name: \"{group}\\{cm:UninstallProgram,Склад %7bdst%7d Север%7d - электронный каталог}\"; Filename: \"{uninstallexe}\""_s);
    EXPECT_TRUE(line(u"Filename: \"{app}\\Vitrella.exe\"; Description"_s)
                    .contains(u"{cm:LaunchProgram,Склад %7bdst%7d Север%7d - электронный каталог}"_s));
}

class CustomerCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateCatalogue(dir.file(u"Vitrella.fdb"_s));
        dm.DatabaseName = dir.file(u"Vitrella.fdb"_s);
        dm.afterConnect = [this] { modes << dm.IsEditable(); };
        dm.Connect();
        EnterpriseRow row = dm.qryEnterprise.Row();
        row.name = u"ООО «Север»"_s;
        row.datePrices = QDate(2026, 1, 15);
        dm.qryEnterprise.Post(row);
        dm.CommitWrite();
        modes.clear();
    }
    void TearDown() override { dm.Disconnect(); }

    // The ENTERPRISE row of a catalogue file, read by a connection of its own.
    static EnterpriseRow Stored(const QString &path)
    {
        TDM other;
        other.DatabaseName = path;
        other.Connect();
        const EnterpriseRow row = other.qryEnterprise.Row();
        other.Disconnect();
        return row;
    }

    TestDir dir;
    TDM dm;
    QList<bool> modes;   // the editing mode seen by each after-connect handling
};

TEST_F(CustomerCopyTest, TheCopyIsTheCustomersAndTheCatalogueStaysTheSuppliers)
{
    const QString copy = dir.file(u"Vitrella.bak"_s);
    for (int run = 0; run < 2; ++run) {   // a second run replaces the copy
        MakeCustomerCopy(dm, copy);
        EXPECT_EQ(modes.takeLast(), false);   // the window works as the customer's for the rest of the run
        const EnterpriseRow handedOut = Stored(copy);
        EXPECT_EQ(handedOut.readOnly, 1);
        EXPECT_EQ(handedOut.datePrices, QDate::currentDate());
        EXPECT_EQ(handedOut.name, u"ООО «Север»"_s);
    }
    dm.Disconnect();
    const EnterpriseRow own = Stored(dm.DatabaseName);
    EXPECT_EQ(own.readOnly, 0);   // committed at once, not only at the end of the run
    EXPECT_EQ(own.datePrices, QDate::currentDate());
}

TEST_F(CustomerCopyTest, ACopyThatCannotBeWrittenLeavesEverythingAsItWas)
{
    const QString copy = dir.file(u"Vitrella.bak"_s);
    MakeCustomerCopy(dm, copy);
    const QByteArray goodCopy = ReadBytes(copy);
    EnterpriseRow row = dm.qryEnterprise.Row();
    row.datePrices = QDate(2026, 2, 1);
    dm.qryEnterprise.Post(row);
    dm.CommitWrite();
    modes.clear();

    // A folder that cannot hold the file: its "folder" is a file.
    WriteBytes(dir.file(u"file"_s), "x");
    EXPECT_THROW(MakeCustomerCopy(dm, dir.file(u"file/Vitrella.bak"_s)), AppError);
    EXPECT_EQ(modes.last(), true);   // the window is back in editing mode
    EXPECT_EQ(ReadBytes(copy), goodCopy);
    dm.Disconnect();
    const EnterpriseRow own = Stored(dm.DatabaseName);
    EXPECT_EQ(own.readOnly, 0);
    EXPECT_EQ(own.datePrices, QDate(2026, 2, 1));   // the price date as it was
}

} // namespace
