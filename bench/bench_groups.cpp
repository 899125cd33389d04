// The group editor on a large catalogue: opening the editor window, moving a group
// with 200 subgroups up and down among its neighbours and giving it a new parent,
// each followed by reading the groups again as the window does. Works on a copy.
//
//   bench_groups [CATALOGUE]   (made with vitrella-admin when missing: 50 000 products, 2 000 groups)

#include "BenchCatalogue.h"
#include "admin/GroupEditing.h"
#include "admin/GroupEditorWindow.h"
#include "core/Settings.h"
#include "db/CatalogueDatabase.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The median of runs of work, in milliseconds.
double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
    const QString source = BenchCatalogue(argc, argv, 50000, 2000, 50);
    if (source.isEmpty())
        return 1;
    const QString path = work.filePath(QStringLiteral("Vitrella.fdb"));
    QFile::copy(source, path);

    TDM dm;
    dm.DatabaseName = path;
    dm.Connect();
    GroupEditing groups(dm.dbMain);
    // A top-level group with 200 subgroups, between two neighbours.
    const qint32 first = groups.AddFirstChild(0);
    const qint32 moved = groups.AddFirstChild(0);
    groups.AddFirstChild(0);
    for (int i = 0; i < 200; ++i)
        groups.AddFirstChild(moved);
    dm.qryProductGroups.Open();
    out << "groups: " << dm.qryProductGroups.Rows().size() << ", the moved one with 200 subgroups\n";

    const double open = medianMs(5, [&dm] {
        TEditProductGroupsForm form(dm);
        form.show();
        QCoreApplication::processEvents();
    });
    const double down = medianMs(5, [&] {
        groups.MoveDown(moved);
        dm.qryProductGroups.Open();
        groups.MoveUp(moved);
        dm.qryProductGroups.Open();
    }) / 2;
    const double parent = medianMs(5, [&] {
        groups.SetParent(moved, first);
        dm.qryProductGroups.Open();
        groups.SetParent(moved, 0);
        dm.qryProductGroups.Open();
    }) / 2;
    if (const auto fault = GroupOrderFault([&] {
            std::vector<GroupOrderRow> rows;
            for (const ProductGroupRow &row : dm.qryProductGroups.Rows())
                rows.push_back({row.code, row.parentCode.value_or(0), row.sortNumber});
            return rows;
        }())) {
        out << "numbering broken: " << *fault << "\n";
        return 1;
    }
    out << "opening the group editor:               " << open << " ms\n";
    out << "moving the group up or down, and reading: " << down << " ms\n";
    out << "giving it a new parent, and reading:     " << parent << " ms\n";
    dm.Disconnect();
    return 0;
}
