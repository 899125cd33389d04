// The catalogue benchmarks at two sizes in one run, their figures side by side: what
// grows with the catalogue shows at once, and whether it grows faster than the catalogue.
//
//   bench_scale [SMALL LARGE]   (catalogues; made with vitrella-admin when missing:
//                                50 000 products in 2 000 groups with 50 pictures, and
//                                500 000 products in 10 000 groups without pictures)
//
// Each benchmark runs on its own beside this program, on each catalogue in turn; a line
// "what: figure" of one is paired with the same line of the other, its numbers aside.
// bench_groups, which prints catalogues side by side itself, runs once on both.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Size {
    QString catalogue;
    int products = 0;
    int groups = 0;
    int pictures = 0;
};

bool makeWhenMissing(const Size &size)
{
    if (QFile::exists(size.catalogue))
        return true;
    QTextStream(stdout) << "making " << size.catalogue << " ..." << Qt::endl;
    return QProcess::execute(QStringLiteral(VITRELLA_ADMIN),
                             {u"create"_s, size.catalogue, u"--demo"_s, u"--products"_s, QString::number(size.products),
                              u"--groups"_s, QString::number(size.groups), u"--pictures"_s,
                              QString::number(size.pictures)})
           == 0;
}

// What a line measures, without its numbers ("44 949 of 50 000 shown" and "449 494 of
// 500 000 shown" are the same figure).
QString figureName(const QString &what)
{
    static const QRegularExpression numbers(u"\\d[\\d  .,]*\\d|\\d"_s);
    return QString(what).replace(numbers, u"N"_s).simplified();
}

struct Figures {
    QStringList order;                 // the names in the order the benchmark printed them
    QMap<QString, QString> values;     // by name
};

Figures run(const QString &program, const QString &catalogue)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // bench_basket's quick order runs on its second catalogue: the same one here.
    QStringList arguments{catalogue};
    if (program.endsWith(u"bench_basket"_s))
        arguments << catalogue;
    process.start(program, arguments);
    Figures figures;
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        figures.order << u"(did not run)"_s;
        return figures;
    }
    for (const QString &line : QString::fromUtf8(process.readAll()).split(u'\n')) {
        const qsizetype colon = line.indexOf(u": "_s);
        if (colon <= 0 || line.startsWith(u"catalogue:"_s) || line.startsWith(u"QStandardPaths"_s)
            || line.startsWith(u"Demo catalogue created"_s))
            continue;
        QString name = figureName(line.left(colon));
        while (figures.values.contains(name))
            name += u"'"_s;
        figures.order << name;
        figures.values[name] = line.mid(colon + 2).trimmed();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        figures.order << u"(ended with an error)"_s;
    return figures;
}

QString cell(QString text)
{
    return text.isEmpty() ? u"—"_s : text.replace(u'|', u'/');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments().mid(1);
    const std::vector<Size> sizes{
        {args.value(0, QDir::tempPath() + u"/bench-50000.fdb"_s), 50000, 2000, 50},
        {args.value(1, QDir::tempPath() + u"/bench-500000.fdb"_s), 500000, 10000, 0},
    };
    for (const Size &size : sizes)
        if (!makeWhenMissing(size)) {
            out << "could not make " << size.catalogue << Qt::endl;
            return 1;
        }
    const QString here = QCoreApplication::applicationDirPath();
    // bench_groups prints several catalogues side by side itself.
    {
        QProcess groups;
        groups.start(here + u"/bench_groups"_s, {sizes[0].catalogue, sizes[1].catalogue});
        groups.waitForFinished(-1);
        out << "\nbench_groups\n\n```\n" << QString::fromUtf8(groups.readAllStandardOutput()).trimmed() << "\n```\n";
        out.flush();
    }
    for (const QString &bench : {u"bench_browse"_s, u"bench_basket"_s, u"bench_exchange"_s, u"bench_import"_s}) {
        std::vector<Figures> bySize;
        for (const Size &size : sizes)
            bySize.push_back(run(here + u'/' + bench, size.catalogue));
        out << "\n" << bench << "\n\n| figure | " << sizes[0].catalogue << " | " << sizes[1].catalogue << " |\n|---|---|---|\n";
        QStringList names = bySize[0].order;
        for (const QString &name : bySize[1].order)
            if (!names.contains(name))
                names << name;
        for (const QString &name : names)
            out << "| " << cell(name) << " | " << cell(bySize[0].values.value(name)) << " | "
                << cell(bySize[1].values.value(name)) << " |\n";
        out.flush();
    }
    return 0;
}
