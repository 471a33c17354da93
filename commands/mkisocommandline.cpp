#include "commands/mkisocommandline.h"

#include "commands/imburnerjobcmd.h"
#include "core/trace.h"
#include "core/utils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace {

// The head of a command: the program name, then the options (whose log text begins with a
// blank of its own, so the log shows two blanks there).
BurnCommand commandHead(const MkIsoSettings& settings)
{
    const BurnCommand options = MkIsoOptions(settings);
    BurnCommand command;
    command.logText = MkIsoToolName() + QLatin1Char(' ') + options.logText;
    command.arguments = options.arguments;
    return command;
}

} // namespace

QString MkIsoToolName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("mkisofs.exe");
#else
    return QStringLiteral("mkisofs");
#endif
}

QString MkIsoToolPath()
{
    return ApplicationToolPath(MkIsoToolName());
}

BurnCommand MkIsoOptions(const MkIsoSettings& settings)
{
    BurnCommand command;
    if (settings.udf != 0)
        AppendArgument(command, QStringLiteral("-UDF"));
    if (settings.isoLevel != 0) {
        AppendArgument(command, QStringLiteral("-iso-level"));
        AppendArgument(command, QString::number(settings.isoLevel));
    }
    if (!settings.volumeLabel.isEmpty()) {
        AppendArgument(command, QStringLiteral("-volid"));
        AppendQuotedArgument(command, settings.volumeLabel);
    }
    if (settings.followLinks != 0)
        AppendArgument(command, QStringLiteral("-follow-links"));
    return command;
}

BurnCommand MkIsoFolderCommand(const MkIsoSettings& settings, const QString& pathList,
                               const QString& share)
{
    BurnCommand command = commandHead(settings);
    AppendArgument(command, QStringLiteral("--path-list"));
    AppendQuotedArgument(command, pathList);
    AppendArgument(command, QStringLiteral("-sharvexfile"));
    AppendArgument(command, share);
    return command;
}

BurnCommand MkIsoProjectCommand(const MkIsoSettings& settings, const QString& projectFile,
                                const QString& share)
{
    BurnCommand command = commandHead(settings);
    AppendArgument(command, QStringLiteral("-project"));
    AppendArgument(command, projectFile);
    AppendArgument(command, QStringLiteral("-sharvexfile"));
    AppendArgument(command, share);
    return command;
}

// The path-list file of a folder image (declared with the other command functions).
QString ImBurnerJobCmd::AppendFolderByTempFile(const QString& folder)
{
    if (QDir::tempPath().isEmpty()) {
        QUIB_TRACE_IN("ImBurnerJobCmd::AppendFolderByTempFile", "%s", "");
        return QString();
    }
    const QString name = GetTempFile(QStringLiteral("burn"), QStringLiteral("txt"));
    if (name.isEmpty())
        return QStringLiteral("");
    // The file was just made by us, owner-only, in a directory where nobody else can replace it.
    QFile file(name);
    const QByteArray content = folder.toLocal8Bit();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::ExistingOnly)
        || file.write(content) != content.size() || !file.flush()) {
        file.close();
        QFile::remove(name);
        QUIB_TRACE_IN("ImBurnerJobCmd::AppendFolderByTempFile", "%s", "");
        return QStringLiteral("");
    }
    return QLatin1Char('"') + name + QLatin1Char('"');
}
