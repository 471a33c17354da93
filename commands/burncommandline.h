#ifndef QUIB_COMMANDS_BURNCOMMANDLINE_H
#define QUIB_COMMANDS_BURNCOMMANDLINE_H

// Command lines of the burning tool's burns, built as pure values: the text written to the run
// log and the argument list actually passed to the tool. Caller text (paths, the share name)
// is always one argument of its own, so it can never change what the command does.

#include <quibburnercdr/imburnerinfo.h>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// A command line in both forms.
struct BurnCommand {
    QString logText;          // "cdrecord -v dev=1,0,0 ..." as the run log shows it
    QStringList arguments;    // the tool's arguments, without the program
};

// What a burn writes.
enum class BurnKind { ImageFile, SharedImage, AudioCD };

// The settings the head of a burn command depends on.
struct BurnHeadSettings {
    QString scsiBus, scsiTarget, scsiLun;  // the drive's address
    QString speed;            // the speed text as set on the job ("16"); empty: none chosen
    QString speedArg;         // " speed=16 " when the speed was accepted, else empty
    bool newDVDPlusRW = false;  // a DVD+RW or BD-RE that was never formatted
    bool dao = false;         // disc-at-once asked for (audio CDs always use it)
    BurnKind kind = BurnKind::ImageFile;
};

// Appends `argument` to both forms: to the log text after a blank, to the arguments as it is.
void AppendArgument(BurnCommand& command, const QString& argument);
// The same with the log text showing `argument` in double quotes (still one argument).
void AppendQuotedArgument(BurnCommand& command, const QString& argument);

// The burning tool's program name as the run log shows it ("cdrecord", "cdrecord.exe").
QString BurnToolName();

// The burning tool's command for the drive at B,T,L: its name in the log text, "-v dev=B,T,L".
BurnCommand BurnToolCommand(const QString& bus, const QString& target, const QString& lun);

// "-v dev=B,T,L", the speed option, "-format" (image file) or "-format -force" (the other
// kinds) for a new DVD+RW, "-dao" (audio always, else when asked), "driveropts=burnfree",
// "autoreload=0".
BurnCommand BurnCommandHead(const BurnHeadSettings& settings);

// Appends the image file (image burn) or the shared image's name (shared-image burn) as the
// last argument; the log text shows it in double quotes.
void AppendImageTail(BurnCommand& command, const QString& image);

// Appends the audio tail: "textfile=PATH" when `cdTextFile` is not empty, "-audio", "-pad",
// every existing file of `files` as an argument of its own (the log text quotes them), and
// "-usercheckstop=1".
void AppendAudioTail(BurnCommand& command, const QString& cdTextFile,
                                      const QStringList& files);

// The speed option for `speed` (a whole number of speed factors as text): " speed=N " when it
// is greater than 0 and the drive's probed speeds `probed` have the same non-zero number of
// entries with the same kB/s, position by position, as the recorded `recorded`; else empty.
QString SpeedArgument(const QString& speed,
                                       const QVector<BurnDiscSpeed>& recorded,
                                       const QVector<BurnDiscSpeed>& probed);

#endif
