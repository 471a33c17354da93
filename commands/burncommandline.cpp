/*
 * Builds the burning tool's command lines, keeping a readable log text and the real argument list
 * side by side. BurnCommandHead starts from BurnToolCommand and adds the options, then one of the
 * tail functions adds what is to be burned, so the head must come first. SpeedArgument supplies
 * the speed option that the head takes through its settings.
 */
#include "commands/burncommandline.h"

#include "core/utils.h"

#include <QtCore/QFileInfo>

void AppendArgument(BurnCommand& command, const QString& argument)
{
    command.logText += QLatin1Char(' ') + argument;
    command.arguments << argument;
}

void AppendQuotedArgument(BurnCommand& command, const QString& argument)
{
    command.logText += QStringLiteral(" \"") + argument + QLatin1Char('"');
    command.arguments << argument;
}

QString BurnToolName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("cdrecord.exe");
#else
    return QStringLiteral("cdrecord");
#endif
}

BurnCommand BurnToolCommand(const QString& bus, const QString& target, const QString& lun)
{
    BurnCommand command;
    command.logText = BurnToolName();
    AppendArgument(command, QStringLiteral("-v"));
    AppendArgument(command, QStringLiteral("dev=%1,%2,%3").arg(bus, target, lun));
    return command;
}

BurnCommand BurnCommandHead(const BurnHeadSettings& settings)
{
    BurnCommand command = BurnToolCommand(settings.scsiBus, settings.scsiTarget, settings.scsiLun);
    if (!settings.speed.isEmpty() && !settings.speedArg.isEmpty()) {
        // The log keeps the option's own blanks, so two blanks follow it.
        command.logText += settings.speedArg;
        // The blanks of " speed=16 " are for the log only; left in, they would become part of the
        // argument.
        command.arguments << settings.speedArg.trimmed();
    }
    if (settings.newDVDPlusRW) {
        AppendArgument(command, QStringLiteral("-format"));
        if (settings.kind != BurnKind::ImageFile)
            AppendArgument(command, QStringLiteral("-force"));
    }
    if (settings.kind == BurnKind::AudioCD || settings.dao)
        AppendArgument(command, QStringLiteral("-dao"));
    AppendArgument(command, QStringLiteral("driveropts=burnfree"));
    AppendArgument(command, QStringLiteral("autoreload=0"));
    return command;
}

void AppendImageTail(BurnCommand& command, const QString& image)
{
    AppendQuotedArgument(command, image);
}

void AppendAudioTail(BurnCommand& command, const QString& cdTextFile, const QStringList& files)
{
    if (!cdTextFile.isEmpty()) {
        // The quotes appear only in the log; in the argument they would count as part of the file
        // name.
        command.logText += QStringLiteral(" textfile=\"") + cdTextFile + QLatin1Char('"');
        command.arguments << QStringLiteral("textfile=") + cdTextFile;
    }
    AppendArgument(command, QStringLiteral("-audio"));
    AppendArgument(command, QStringLiteral("-pad"));
    // The log is given the whole list, while the loop below skips missing files, so the log can
    // name more files than the tool receives.
    command.logText += QuotedFileList(files);
    for (const QString& file : files) {
        if (QFileInfo::exists(file))
            command.arguments << file;
    }
    AppendArgument(command, QStringLiteral("-usercheckstop=1"));
}

QString SpeedArgument(const QString& speed, const QVector<BurnDiscSpeed>& recorded,
                      const QVector<BurnDiscSpeed>& probed)
{
    if (recorded.isEmpty() || recorded.size() != probed.size())
        return QString();
    // One differing entry is enough to drop the option, even if the wanted speed is in both lists.
    for (int i = 0; i < recorded.size(); ++i) {
        if (recorded[i].speedKB != probed[i].speedKB)
            return QString();
    }
    bool ok = false;
    // "16" gives " speed=16 ", while "0", "-4" and "16x" give no option.
    const int factor = speed.toInt(&ok);
    if (!ok || factor <= 0)
        return QString();
    return QStringLiteral(" speed=") + speed + QLatin1Char(' ');
}
