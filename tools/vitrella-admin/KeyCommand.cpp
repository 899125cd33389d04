/*
 * Runs the key subcommands on the supplier's signing key kept at SupplierKeyPath(). keyCommand
 * picks show, export, import or new from the second argument. Each branch reads the stored key
 * through ExistingKey or ReadSupplierKey, writes through WriteSupplierKey and reports through
 * PrintKey. Every refusal is thrown as AppError for the caller to print. The new branch stores the
 * old secret beside the fresh one, so later packages carry both keys.
 */
#include "KeyCommand.h"

#include "core/AppError.h"
#include "exchange/SupplierKey.h"

#include <QFileInfo>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// The stored key, or an AppError that points to a first publish or to key import. show, export and
// new all go through it, so none of them runs without a key already on this computer.
SupplierKey ExistingKey()
{
    std::optional<SupplierKey> key = ReadSupplierKey(SupplierKeyPath());
    if (!key)
        throw AppError(u"На этом компьютере нет ключа подписи поставщика: он появится при первой выгрузке пакета "
                       "или установочного файла, или его можно перенести командой key import"_s);
    return *key;
}

QString FileArgument(const QStringList &args)
{
    // args[0] is "key" and args[1] the subcommand, so the file must be at index 2. An option
    // there, such as "--replace" given without a file, is refused rather than taken as a file
    // name.
    if (args.size() < 3 || args[2].startsWith(u"--"))
        throw AppError(u"Не указан файл ключа"_s);
    return QFileInfo(args[2]).absoluteFilePath();
}

void PrintKey(const SupplierKey &key)
{
    QTextStream out(stdout);
    out << "Ключ подписи поставщика: " << KeyFingerprint(key.PublicKey()) << '\n'
        << "Открытый ключ: " << key.PublicKey().toBase64() << '\n'
        << "Файл: " << SupplierKeyPath() << '\n';
    // An empty previousSecretKey means no earlier key vouches for this one, so the line is left
    // out.
    if (!key.previousSecretKey.isEmpty())
        out << "Прежний ключ, который ручается за этот в пакетах: " << KeyFingerprint(key.PreviousPublicKey()) << '\n';
    out.flush();
}

} // namespace

int keyCommand(const QStringList &args)
{
    const QString what = args.value(1);
    if (what == u"show") {
        PrintKey(ExistingKey());
        return 0;
    }
    if (what == u"export") {
        const QString file = FileArgument(args);
        // An existing file is refused, so export does not write over another key file.
        if (QFileInfo::exists(file))
            throw AppError(u"Файл «%1» уже существует; ключ не записан"_s.arg(file));
        WriteSupplierKey(file, ExistingKey());
        QTextStream(stdout) << "Ключ записан в " << file
                            << ". Храните файл так же бережно, как сам компьютер поставщика: им можно "
                               "подписать пакет для ваших покупателей."
                            << Qt::endl;
        return 0;
    }
    if (what == u"import") {
        const QString file = FileArgument(args);
        const std::optional<SupplierKey> imported = ReadSupplierKey(file);
        if (!imported)
            throw AppError(u"Файл «%1» не найден"_s.arg(file));
        const std::optional<SupplierKey> present = ReadSupplierKey(SupplierKeyPath());
        // Importing the same secret again passes without the flag; only a different key needs it.
        // For example, with key A stored and file B given, the import is refused unless
        // "--replace" is anywhere among the arguments.
        if (present && present->secretKey != imported->secretKey && !args.contains(u"--replace"_s))
            throw AppError(u"На этом компьютере уже есть другой ключ подписи (%1). Сохраните его командой key export "
                           "и повторите с --replace"_s.arg(KeyFingerprint(present->PublicKey())));
        WriteSupplierKey(SupplierKeyPath(), *imported);
        PrintKey(*imported);
        return 0;
    }
    if (what == u"new") {
        // The old key vouches for the new one in every package from now on, so that
        // customers who know only the old one take the new one.
        SupplierKey key = NewSupplierKey();
        // The fresh key is made first, but ExistingKey throws when no key is stored, so "new"
        // writes nothing unless a key already exists to vouch for it.
        key.previousSecretKey = ExistingKey().secretKey;
        WriteSupplierKey(SupplierKeyPath(), key);
        PrintKey(key);
        QTextStream(stdout) << "Следующая выгрузка передаст покупателям новый ключ, подписанный прежним." << Qt::endl;
        return 0;
    }
    // A missing subcommand reaches here too: args.value(1) is then empty and the message quotes an
    // empty word.
    throw AppError(u"Неизвестная команда key: «%1» (show, export, import, new)"_s.arg(what));
}
