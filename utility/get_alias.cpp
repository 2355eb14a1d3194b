// The alias lookup over the user's settings store.
#include "utility/get_alias.h"

#include <QFileInfo>
#include <QSettings>

namespace quor {

namespace {

// Value names compare without regard to case, as the host application's
// store does; an exact match wins.
QString FindValueName(const QSettings& Store, const QString& AliasName) {
    const QStringList Names = Store.childKeys();
    if (Names.contains(AliasName))
        return AliasName;
    for (const QString& Name : Names)
        if (Name.compare(AliasName, Qt::CaseInsensitive) == 0)
            return Name;
    return QString();
}

} // namespace

QString GetAliasPath(const QString& AliasName) {
    QSettings Store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Larder"), QStringLiteral("Alias"));
    // A store that does not exist or cannot be read is a key that cannot be
    // opened; the store itself is never created here.
    const QFileInfo File(Store.fileName());
    if (!File.exists() || !File.isReadable() || Store.status() != QSettings::NoError)
        return QString();

    const QString Name = FindValueName(Store, AliasName);
    if (Name.isEmpty())
        return QString();
    const QVariant Value = Store.value(Name);
    if (Value.typeId() != QMetaType::QString)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AliasName).toStdString());
    // The stored text ends at its first NUL.
    QString Text = Value.toString();
    const qsizetype End = Text.indexOf(QChar(0));
    if (End >= 0)
        Text.truncate(End);
    return Text;
}

} // namespace quor
