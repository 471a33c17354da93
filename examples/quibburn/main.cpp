// quibburn: a command-line application on the library.
//
//   quibburn disc-types
//   quibburn cdtext OUT.dat [--album TITLE] [--performer NAME] [--upc CODE]
//                           --track "TITLE[|PERFORMER[|ISRC]]" ...
//   quibburn image-info IMAGE
//   quibburn drives
//   quibburn disc LETTER
//   quibburn eject LETTER | load LETTER
//   quibburn erase LETTER [--all]
//   quibburn monitor
//   quibburn burn | audio | check | erase-job | convert | read | copy | burn-folder |
//            burn-project | make-iso | burn-bd | make-bd-iso ...   (jobs, see jobcommands.h)
//   quibburn --help                             the usage with a line per command
#include "jobcommands.h"
#include "udfvolume.h"

#include <quibburnercdr/audiocdtext.h>
#include <quibburnercdr/disctypes.h>
#include <quibburnercdr/idatasource.h>
#include <quibburnercdr/idevicemanager.h>
#include <quibburnercdr/idevmonitor.h>
#include <quibburnercdr/imburner.h>
#include <quibburnercdr/imburnerinfo.h>
#include <quibburnercdr/imdiscinfo.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

void out(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

void err(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

QString usageText()
{
    return QStringLiteral(
               "usage: quibburn COMMAND [ARGUMENTS]\n"
               "\n"
               "  disc-types                     the disc-type codes, names and media bits\n"
               "  cdtext OUT.dat [--album TITLE] [--performer NAME] [--upc CODE]\n"
               "         --track \"TITLE[|PERFORMER[|ISRC]]\" ...\n"
               "                                 writes a CD-TEXT file\n"
               "  image-info IMAGE               size, identifier and label of an image\n"
               "  drives                         the burners, their media and write speeds\n"
               "  disc LETTER                    the disc in a drive\n"
               "  eject LETTER | load LETTER     moves the tray\n"
               "  erase LETTER [--all]           erases a rewritable disc (drive command)\n"
               "  monitor                        prints drives and discs coming and going\n")
           + jobCommandsUsage();
}

// The usage on standard error, for a command line that does not fit.
int usage()
{
    std::fputs(usageText().toLocal8Bit().constData(), stderr);
    return 2;
}

// A one-line complaint about the command line.
int badUsage(const QString& text)
{
    err(QStringLiteral("quibburn: %1 (see quibburn --help)").arg(text));
    return 2;
}

int discTypes()
{
    out(QStringLiteral("code  name       family  writable  rewritable  media bit"));
    for (int code : { 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 26, 27, 43, 64, 65, 66, 67 }) {
        const QString family = ImDiscInfo::IsCDType(code)    ? QStringLiteral("CD")
                               : ImDiscInfo::IsDVDType(code) ? QStringLiteral("DVD")
                                                             : QStringLiteral("BD");
        const int bit = DiscTypeToMediaMask(code);
        out(QStringLiteral("%1  %2 %3  %4  %5  %6")
                .arg(code, 4)
                .arg(DiscTypeToName(code), -10)
                .arg(family, -6)
                .arg(ImDiscInfo::DiscTypeIsCanBurnType(code) ? QStringLiteral("yes")
                                                             : QStringLiteral("no"), -8)
                .arg(IsRewritableDiscType(code) ? QStringLiteral("yes") : QStringLiteral("no"), -10)
                .arg(bit ? QStringLiteral("0x%1").arg(bit, 4, 16, QLatin1Char('0'))
                         : QStringLiteral("-")));
    }
    return 0;
}

int cdText(const QStringList& args)
{
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--")))
        return badUsage(QStringLiteral("cdtext takes OUT.dat and at least one --track"));
    const QString outFile = args.first();
    AudioCDTextMaker maker;
    QString album, upc;
    for (int i = 1; i < args.size(); ++i) {
        const QString& option = args[i];
        if (!option.startsWith(QLatin1String("--")))
            return badUsage(QStringLiteral("cdtext takes one output file, not also %1").arg(option));
        if (option != QLatin1String("--album") && option != QLatin1String("--performer")
            && option != QLatin1String("--upc") && option != QLatin1String("--track"))
            return badUsage(QStringLiteral("unknown option %1").arg(option));
        if (i + 1 >= args.size())
            return badUsage(QStringLiteral("%1 needs a value").arg(option));
        const QString value = args[++i];
        if (option == QLatin1String("--album")) {
            album = value;
        } else if (option == QLatin1String("--performer")) {
            QString performer = value;
            maker.SetDefaultPerformer(performer);
        } else if (option == QLatin1String("--upc")) {
            upc = value;
            if (!upcProblem(upc).isEmpty())
                return badUsage(upcProblem(upc));
        } else {
            const QStringList parts = value.split(QLatin1Char('|'));
            AudioCDTextItem item;
            item.title = parts.value(0);
            item.performer = parts.value(1);
            item.isrc = parts.value(2);
            if (!isrcProblem(item.isrc).isEmpty())
                return badUsage(isrcProblem(item.isrc));
            maker.PushBack(item);
        }
    }
    QVector<AudioCDTextItem>& items = maker.GetAudioCDCDTextItem();
    if (items.isEmpty())
        return badUsage(QStringLiteral("cdtext needs at least one --track"));
    items[0].albumTitle = album;
    items[0].upcEan = upc;
    if (items.size() > 99) {
        err(QStringLiteral("quibburn: %1 tracks do not fit CD-TEXT (at most 99)").arg(items.size()));
        return 1;
    }
    if (maker.CreateCDTextFile(outFile) != 1 || !QFileInfo(outFile).isFile()) {
        err(QStringLiteral("quibburn: could not write the CD-TEXT file %1: either it cannot be "
                           "written there, or the texts do not fit CD-TEXT (at most 256 packs "
                           "of 12 characters); shorten the titles")
                .arg(outFile));
        return 1;
    }
    const qint64 size = QFileInfo(outFile).size();
    out(QStringLiteral("wrote %1: %2 tracks, %3 packs of CD-TEXT (%4 bytes)")
            .arg(outFile)
            .arg(items.size())
            .arg((size - 4) / 18)
            .arg(size));
    return 0;
}

int imageInfo(const QStringList& args)
{
    if (args.size() != 1)
        return badUsage(QStringLiteral("image-info takes IMAGE"));
    ImDataSouceFactory factory;
    IDataSource* source = factory.Open(args.first());
    if (!source) {
        err(QStringLiteral("quibburn: %1: %2").arg(args.first(), ImDataSouceFactory::LastError()));
        return 1;
    }
    int status = 0;
    if (!source->Open(args.first())) {
        const QString reason = ImDataSouceFactory::LastError();
        err(QStringLiteral("quibburn: %1: cannot open the image: %2")
                .arg(args.first(), reason.isEmpty() ? QStringLiteral("unknown reason") : reason));
        status = 1;
    } else {
        QString label = source->GetVolumeLabel();
        QString id = source->GetProperty(QStringLiteral("id"));
        // Without an ISO 9660 file system (a Blu-ray image), the UDF volume's identifier.
        if (id != QLatin1String("CD001")) {
            if (const std::optional<UdfVolume> udf = ReadUdfVolume(source)) {
                id = udf->standard;
                label = udf->label;
            }
        }
        out(QStringLiteral("size:      %1 bytes").arg(source->GetSize()));
        out(QStringLiteral("id:        %1").arg(id));
        out(QStringLiteral("system id: %1").arg(source->GetProperty(QStringLiteral("system_id"))));
        out(QStringLiteral("label:     %1").arg(label));
    }
    IDataSource::Release(source);
    return status;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// The display names of the media in `mask`, each once.
QStringList mediaNames(int mask)
{
    QStringList names;
    for (int code : { 9, 10, 17, 19, 20, 21, 22, 27, 26, 43, 18, 65, 66, 67 }) {
        const QString name = DiscTypeToName(code);
        if ((mask & DiscTypeToMediaMask(code)) && !names.contains(name))
            names << name;
    }
    return names;
}

// A refreshed device manager and, for a drive command, a handle on one of its drives.
class DriveSession
{
public:
    DriveSession()
        : m_manager(IDeviceManager::Create())
    {
        m_manager->ScanBurners();
    }
    ~DriveSession()
    {
        ImBurner::Release(m_burner);
        IDeviceManager::Release(m_manager);
    }
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;

    IDeviceManager* manager() const { return m_manager; }
    // The handle on `letter`; null, with a message, when the refresh did not find it.
    ImBurner* open(const QString& letter)
    {
        m_burner = m_manager->OpenBurner(letter);
        if (!m_burner || !m_burner->GetBurnerInfo()->present) {
            err(QStringLiteral("quibburn: no burner %1 (see quibburn drives)").arg(letter));
            return nullptr;
        }
        return m_burner;
    }

private:
    IDeviceManager* m_manager;
    ImBurner* m_burner = nullptr;
};

int drives(const QStringList& args)
{
    if (!args.isEmpty())
        return badUsage(QStringLiteral("drives takes no arguments"));
    DriveSession session;
    IDeviceManager* manager = session.manager();
    const int count = manager->GetBurnerCount();
    if (count == 0) {
        const QString missing = missingBurningToolText();
        if (!missing.isEmpty()) {
            err(QStringLiteral("quibburn: ") + missing);
            return 1;
        }
        out(QStringLiteral("no burners found"));
    }
    for (int i = 0; i < count; ++i) {
        ImBurnerInfo* info = manager->GetBurnerInfo(i);
        out(manager->GetBurnerName(i));
        out(QStringLiteral("    device: %1,%2,%3")
                .arg(info->scsiBus, info->scsiTarget, info->scsiLun));
        if (info->busy) {
            out(QStringLiteral("    in use by another program: its media and speeds are unknown now"));
            continue;
        }
        const QStringList media = mediaNames(info->mediaMask);
        out(QStringLiteral("    writes: %1")
                .arg(media.isEmpty() ? QStringLiteral("-") : media.join(QStringLiteral(", "))));
        const QVector<QString> speeds =
            ImBurnerInfo::GetShowSpeedList(info->mediaMask, info->GetXSpeeds(), 0);
        QStringList labels;
        for (const QString& speed : speeds)
            labels << speed + QLatin1Char('x');
        out(QStringLiteral("    speeds: %1").arg(labels.join(QStringLiteral(" "))));
    }
    return 0;
}

int disc(const QStringList& args)
{
    if (args.size() != 1)
        return badUsage(QStringLiteral("disc takes LETTER"));
    DriveSession session;
    ImBurner* burner = session.open(args.first());
    if (!burner)
        return 1;
    ImDiscInfo* info = burner->GetDiscInfo();
    if (!info && burner->GetBurnerInfo()->busy) {
        err(QStringLiteral("quibburn: %1 is in use by another program; try again when it has finished")
                .arg(args.first()));
        return 1;
    }
    if (!info) {
        out(QStringLiteral("no disc in %1").arg(args.first()));
        return 1;
    }
    out(QStringLiteral("type:        %1 (%2)")
            .arg(info->GetDiscTypeName().isEmpty() ? DiscTypeToName(info->GetDiscType())
                                                   : info->GetDiscTypeName())
            .arg(info->GetDiscType()));
    out(QStringLiteral("blank:       %1").arg(yesNo(info->IsEmpty())));
    out(QStringLiteral("writable:    %1").arg(yesNo(info->IsCanBurnEx())));
    out(QStringLiteral("rewritable:  %1").arg(yesNo(info->DiscIsWriteAndErase())));
    out(QStringLiteral("capacity:    %1 bytes").arg(info->GetCapability()));
    out(QStringLiteral("data:        %1 bytes").arg(info->GetDataSize()));
    if (info->GetDiscType() == DT_DVD_PLUS_RW || info->GetDiscType() == DT_BD_RE)
        out(QStringLiteral("formatted:   %1").arg(yesNo(info->IsNewDisc() == 0)));
    return 0;
}

int tray(const QStringList& args, bool eject)
{
    if (args.size() != 1)
        return badUsage(eject ? QStringLiteral("eject takes LETTER")
                              : QStringLiteral("load takes LETTER"));
    DriveSession session;
    ImBurner* burner = session.open(args.first());
    if (!burner)
        return 1;
    if ((eject ? burner->EjectDisc(0) : burner->CloseDoor(0)) != 1) {
        if (burner->GetBurnerInfo()->busy)
            err(QStringLiteral("quibburn: %1 is in use by another program; try again when it has finished")
                    .arg(args.first()));
        else
            err(QStringLiteral("quibburn: %1 failed on %2")
                    .arg(eject ? QStringLiteral("eject") : QStringLiteral("load"), args.first()));
        return 1;
    }
    out(QStringLiteral("%1 %2").arg(eject ? QStringLiteral("ejected") : QStringLiteral("loaded"),
                                    args.first()));
    return 0;
}

int erase(const QStringList& args)
{
    if (args.isEmpty() || args.size() > 2
        || (args.size() == 2 && args[1] != QLatin1String("--all")))
        return badUsage(QStringLiteral("erase takes LETTER [--all]"));
    const bool full = args.size() == 2;
    DriveSession session;
    ImBurner* burner = session.open(args.first());
    if (!burner)
        return 1;
    ImDiscInfo* info = burner->GetDiscInfo();
    if (!info && burner->GetBurnerInfo()->busy) {
        err(QStringLiteral("quibburn: %1 is in use by another program; try again when it has finished")
                .arg(args.first()));
        return 1;
    }
    if (!info) {
        err(QStringLiteral("quibburn: no disc in %1").arg(args.first()));
        return 1;
    }
    if (!info->DiscIsWriteAndErase()) {
        err(QStringLiteral("quibburn: the %1 in %2 cannot be erased")
                .arg(DiscTypeToName(info->GetDiscType()), args.first()));
        return 1;
    }
    out(QStringLiteral("erasing %1 (%2)...").arg(args.first(), full ? QStringLiteral("all")
                                                                    : QStringLiteral("fast")));
    if (burner->Erase(full ? 1 : 0) != 1) {
        err(QStringLiteral("quibburn: erasing %1 failed").arg(args.first()));
        return 1;
    }
    out(QStringLiteral("erased %1").arg(args.first()));
    return 0;
}

std::atomic<bool> interrupted{ false };

void onInterrupt(int)
{
    interrupted = true;
}

// Prints each arrival and removal until Ctrl-C.
int monitor(const QStringList& args)
{
    if (!args.isEmpty())
        return badUsage(QStringLiteral("monitor takes no arguments"));
    IDevMonitor* devMonitor = IDevMonitor::Create();
    QObject::connect(devMonitor, &IDevMonitor::Notify, [](const QString& device, int arrive) {
        out(QStringLiteral("%1 %2").arg(arrive ? QStringLiteral("arrived") : QStringLiteral("removed"),
                                        device));
        std::fflush(stdout);
    });
    std::signal(SIGINT, onInterrupt);
    QTimer interruptCheck;
    QObject::connect(&interruptCheck, &QTimer::timeout, [] {
        if (interrupted)
            QCoreApplication::quit();
    });
    interruptCheck.start(200);
    out(QStringLiteral("watching drives; Ctrl-C ends"));
    std::fflush(stdout);
    devMonitor->Start();
    QCoreApplication::exec();
    IDevMonitor::Release(devMonitor);
    return 0;
}

const struct {
    const char* name;
    int (*run)(const QStringList&);
} kJobCommands[] = {{"burn", burnImageCommand},
                    {"audio", burnAudioCommand},
                    {"check", checkDiscCommand},
                    {"erase-job", eraseJobCommand},
                    {"convert", convertImageCommand},
                    {"burn-folder", burnFolderCommand},
                    {"burn-project", burnProjectCommand},
                    {"make-iso", makeIsoCommand},
                    {"burn-bd", burnBDCommand},
                    {"make-bd-iso", makeBDIsoCommand},
                    {"read", readDiscCommand},
                    {"copy", copyDiscCommand}};

} // namespace

int main(int argc, char** argv)
{
    for (const auto& job : kJobCommands) {
        if (argc > 1 && qstrcmp(argv[1], job.name) == 0)
            holdInterruptsForJobs();
    }
    QCoreApplication app(argc, argv);
    // The library's debug lines are for its developers, not for this program's users.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (command == QLatin1String("disc-types"))
        return discTypes();
    if (command == QLatin1String("cdtext"))
        return cdText(args.mid(1));
    if (command == QLatin1String("image-info"))
        return imageInfo(args.mid(1));
    if (command == QLatin1String("drives"))
        return drives(args.mid(1));
    if (command == QLatin1String("disc"))
        return disc(args.mid(1));
    if (command == QLatin1String("eject"))
        return tray(args.mid(1), true);
    if (command == QLatin1String("load"))
        return tray(args.mid(1), false);
    if (command == QLatin1String("erase"))
        return erase(args.mid(1));
    if (command == QLatin1String("monitor"))
        return monitor(args.mid(1));
    for (const auto& job : kJobCommands) {
        if (command == QLatin1String(job.name))
            return job.run(args.mid(1));
    }
    if (command.isEmpty())
        err(QStringLiteral("quibburn: no command given"));
    else
        err(QStringLiteral("quibburn: unknown command '%1'").arg(command));
    return usage();
}
