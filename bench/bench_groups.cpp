// The group editor on large catalogues, through its window as the supplier uses it:
// opening it, adding a group (as the first subgroup of the tree's first group, which
// moves every later group one place on), moving a group with 200 subgroups up and
// down among its neighbours, giving it a new parent and deleting a group. Each figure
// includes the window showing the groups again; the main window's tree is not there.
// Several catalogues are measured one after the other and printed side by side.
// Works on copies: the catalogues given are never written.
//
//   bench_groups [CATALOGUE...]   (none: one made with vitrella-admin, 50 000 products, 2 000 groups)

#include "BenchCatalogue.h"
#include "admin/GroupEditing.h"
#include "admin/GroupEditorWindow.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"
#include "widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr int Runs = 5;

// The best of runs of work, in milliseconds; prepare runs before each, untimed.
double bestMs(const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    double best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

struct Figures {
    QString catalogue;
    qint64 products = 0;
    size_t groups = 0;
    double open = 0, addFirst = 0, addLast = 0, move = 0, parent = 0, remove = 0;
    QString fault;   // the numbering was broken afterwards
};

// The groups' numbering as stored now, checked.
std::optional<QString> NumberingFault(TDM &dm)
{
    dm.qryProductGroups.Reread();
    std::vector<GroupOrderRow> rows;
    for (const ProductGroupRow &row : dm.qryProductGroups.Rows())
        rows.push_back({row.code, row.parentCode.value_or(0), row.sortNumber});
    return GroupOrderFault(rows);
}

Figures Measure(const QString &source, const QString &copy)
{
    Figures figures;
    figures.catalogue = QFileInfo(source).fileName();
    QFile::remove(copy);
    if (!QFile::copy(source, copy)) {
        figures.fault = QStringLiteral("cannot copy");
        return figures;
    }
    QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    TDM dm;
    dm.DatabaseName = copy;
    dm.Connect();
    figures.products = dm.qryCommand(QStringLiteral("SELECT COUNT(*) FROM PRODUCTS")).value(0).toLongLong();
    {
        GroupEditing groups(dm.dbMain);
        // A top-level group with 200 subgroups, between two neighbours, at the top of the tree.
        groups.AddFirstChild(0);
        const qint32 moved = groups.AddFirstChild(0);
        groups.AddFirstChild(0);
        for (int i = 0; i < 200; ++i)
            groups.AddFirstChild(moved);
    }
    dm.qryProductGroups.Open();
    figures.groups = dm.qryProductGroups.Rows().size();
    const std::vector<ProductGroupRow> &rows = dm.qryProductGroups.Rows();
    const qint32 first = rows[0].code;
    const qint32 moved = rows[1].code;
    const qint32 last = rows.back().code;

    figures.open = bestMs([&dm] {
        TEditProductGroupsForm form(dm);
        form.show();
        QCoreApplication::processEvents();
    });

    TEditProductGroupsForm form(dm);
    form.show();
    QCoreApplication::processEvents();
    // Adds a subgroup of code, then deletes it again untimed, so every run finds the same tree.
    const auto addUnder = [&form](qint32 code) {
        qint32 added = 0;
        const double ms = bestMs(
            [&] {
                form.actNewExecute();
                added = form.FocusedCode();
            },
            [&] {
                if (added) {
                    form.FocusGroup(added);
                    form.actDelExecute();
                }
                form.FocusGroup(code);
            });
        form.FocusGroup(added);
        form.actDelExecute();
        return ms;
    };
    figures.addFirst = addUnder(first);
    figures.addLast = addUnder(last);
    figures.move = bestMs([&] {
        form.FocusGroup(moved);
        form.actDownExecute();
        form.actUpExecute();
    }) / 2;
    figures.parent = bestMs([&] {
        form.SetGroupParent(moved, first);
        form.SetGroupParent(moved, 0);
    }) / 2;
    figures.remove = bestMs(
        [&] { form.actDelExecute(); },
        [&] {
            form.FocusGroup(first);
            form.actNewExecute();
        });
    if (const auto fault = NumberingFault(dm))
        figures.fault = *fault;
    dm.Disconnect();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and folders of a home of its own: the benchmark leaves the user's alone.
    QTemporaryDir work;
    const QByteArray home = QFile::encodeName(work.path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    PrepareAppStorage(work.filePath(QStringLiteral("bench_groups")));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    // "Удалить группу …?" is answered yes.
    SetQueryDialogResponder([](TDlgQueryForm &) { return int(QDialog::Accepted); });

    QStringList sources;
    for (int i = 1; i < argc; ++i)
        sources << QString::fromLocal8Bit(argv[i]);
    if (sources.isEmpty()) {
        const QString made = BenchCatalogue(1, argv, 50000, 2000, 50);
        if (made.isEmpty())
            return 1;
        sources << made;
    }
    std::vector<Figures> all;
    for (const QString &source : sources) {
        if (!QFile::exists(source)) {
            out << "no catalogue " << source << "\n";
            return 1;
        }
        all.push_back(Measure(source, work.filePath(QStringLiteral("Vitrella.fdb"))));
        QFile::remove(work.filePath(QStringLiteral("Vitrella.fdb")));
    }

    const auto row = [&](const char *what, const std::function<QString(const Figures &)> &cell) {
        out << QString::fromUtf8(what).leftJustified(46);
        for (const Figures &f : all)
            out << cell(f).rightJustified(14);
        out << "\n";
    };
    const auto ms = [](double value) -> QString { return QString::number(value, 'f', 1) + QStringLiteral(" ms"); };
    row("catalogue", [](const Figures &f) { return f.catalogue; });
    row("products", [](const Figures &f) { return QString::number(f.products); });
    row("groups (a top group with 200 subgroups added)", [](const Figures &f) { return QString::number(f.groups); });
    row("opening the group editor", [&](const Figures &f) { return ms(f.open); });
    row("adding a group under the first one", [&](const Figures &f) { return ms(f.addFirst); });
    row("adding a group under the last one", [&](const Figures &f) { return ms(f.addLast); });
    row("moving the 200-subgroup group up or down", [&](const Figures &f) { return ms(f.move); });
    row("giving it a new parent", [&](const Figures &f) { return ms(f.parent); });
    row("deleting a group", [&](const Figures &f) { return ms(f.remove); });
    out << "(best of " << Runs << " runs each, the window showing the groups again included)\n";
    bool broken = false;
    for (const Figures &f : all)
        if (!f.fault.isEmpty()) {
            out << f.catalogue << ": numbering broken: " << f.fault << "\n";
            broken = true;
        }
    return broken ? 1 : 0;
}
