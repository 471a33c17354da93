#include "jobs/jobharness.h"

#include "contracts/burnlines.h"
#include "helpers/testsupport.h"
#include "vdrive/virtualdrives.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <unistd.h>

namespace jobtest {

namespace {

const char kChildDirVariable[] = "QUIB_JOBTEST_DIR";
const int kChildTimeoutMs = 100000;

bool linkOrCopy(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

bool probeRealTool()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QString ini = dir.filePath(QStringLiteral("virtualdrives.ini"));
    quibtest::writeFile(ini, "[P]\naddress=3,0,0\nwrites=DVD+R\nmedia=DVD+R\nstate=blank\n"
                             "content=disc.bin\n");
    const QByteArray image = MakeBytes(16 * 2048, 3);
    const QString imagePath = dir.filePath(QStringLiteral("probe.iso"));
    quibtest::writeFile(imagePath, image);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUIB_VIRTUAL_DRIVES"), ini);
    tool.setProcessEnvironment(env);
    tool.start(quibtest::binDir() + QStringLiteral("/cdrecord"),
               {QStringLiteral("-v"), QStringLiteral("dev=3,0,0"),
                QStringLiteral("driveropts=burnfree"), QStringLiteral("autoreload=0"), imagePath});
    if (!tool.waitForStarted(10000))
        return false;
    const QByteArray finished(
        quib::contracts::burnMarkerText(quib::contracts::BurnMarker::BurnFinished));
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(finished) && timer.elapsed() < 15000
           && tool.state() != QProcess::NotRunning) {
        tool.waitForReadyRead(100);
        output += tool.readAllStandardOutput();
    }
    if (output.contains(finished)) {
        tool.write(quib::contracts::controlLine(quib::contracts::ControlMarker::HasFinished));
        tool.waitForBytesWritten(1000);
    }
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
           && quibtest::readFile(dir.filePath(QStringLiteral("disc.bin"))) == image;
}

} // namespace

bool RealToolBurns()
{
    static const bool burns = probeRealTool();
    return burns;
}

bool RunAsChild(Tool tool)
{
    if (qEnvironmentVariableIsSet(kChildDirVariable))
        return false;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());

    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString app = dir.filePath(QStringLiteral("app"));
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(app);
    QDir().mkpath(work + QStringLiteral("/tmp"));
    const QString self = QCoreApplication::applicationFilePath();
    const QString selfCopy = app + QLatin1Char('/') + QFileInfo(self).fileName();
    EXPECT_TRUE(linkOrCopy(self, selfCopy));
    const QString toolSource = quibtest::binDir()
                               + (tool == Tool::StandIn ? QStringLiteral("/fakecdrecord")
                                                        : QStringLiteral("/cdrecord"));
    EXPECT_TRUE(linkOrCopy(toolSource, app + QStringLiteral("/cdrecord")));
    // The image tools, for the jobs that build images on the way.
    for (const QString& name : {QStringLiteral("mkisofs"), QStringLiteral("Bluvist")}) {
        const QString imageTool = quibtest::binDir() + QLatin1Char('/') + name;
        if (QFileInfo::exists(imageTool)) {
            EXPECT_TRUE(linkOrCopy(imageTool, app + QLatin1Char('/') + name));
        }
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildDirVariable), work);
    env.insert(QStringLiteral("TMPDIR"), work + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QUIB_VIRTUAL_DRIVES"), work + QStringLiteral("/virtualdrives.ini"));
    env.insert(QStringLiteral("QUIB_REAL_CDRECORD"), quibtest::binDir() + QStringLiteral("/cdrecord"));
    const quibtest::RunResult run =
        quibtest::runProgram(selfCopy, {QStringLiteral("--gtest_filter=") + filter}, env,
                             kChildTimeoutMs);
    const QString output = QString::fromLocal8Bit(run.out + run.err);
    EXPECT_TRUE(run.finished) << "the child did not end in time:\n" << output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << output.toStdString();
    // A filter that matched nothing would pass without running anything.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    return true;
}

QString WorkDir()
{
    return QString::fromLocal8Bit(qgetenv(kChildDirVariable));
}

QString WorkFile(const QString& name)
{
    return WorkDir() + QLatin1Char('/') + name;
}

void WriteDrives(const QString& ini)
{
    const QString path = WorkFile(QStringLiteral("virtualdrives.ini"));
    quibtest::writeFile(path, ini.toUtf8());
    qputenv("QUIB_VIRTUAL_DRIVES", QFile::encodeName(path));
}

bool ChangeDrive(const QString& letter, const QString& key, const QString& value)
{
    // The description is plain INI: rewrite the key in the drive's group, or add it.
    const QString path = WorkFile(QStringLiteral("virtualdrives.ini"));
    QStringList lines = QString::fromUtf8(quibtest::readFile(path)).split(QLatin1Char('\n'));
    int group = -1;
    int end = lines.size();
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (group >= 0) {
                end = i;
                break;
            }
            if (line == QLatin1Char('[') + letter + QLatin1Char(']'))
                group = i;
        }
    }
    if (group < 0)
        return false;
    const QString entry = key + QLatin1Char('=') + value;
    bool replaced = false;
    for (int i = group + 1; i < end; ++i) {
        if (lines[i].trimmed().startsWith(key + QLatin1Char('='))) {
            lines[i] = entry;
            replaced = true;
        }
    }
    if (!replaced)
        lines.insert(group + 1, entry);
    return quibtest::writeFile(path, lines.join(QLatin1Char('\n')).toUtf8());
}

QString DriveValue(const QString& letter, const QString& key)
{
    const QString path = WorkFile(QStringLiteral("virtualdrives.ini"));
    for (const quib::vdrive::VirtualDrive& drive : quib::vdrive::loadDrives(path)) {
        if (drive.letter != letter)
            continue;
        if (key == QLatin1String("state"))
            return drive.state;
        if (key == QLatin1String("media"))
            return drive.media;
        if (key == QLatin1String("content"))
            return drive.contentPath;
        if (key == QLatin1String("cdtext"))
            return drive.cdTextPath;
    }
    return QString();
}

QByteArray MakeBytes(qint64 size, int seed)
{
    QByteArray bytes(static_cast<int>(size), '\0');
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (int i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

QByteArray MakeWave(int frames, int seed)
{
    const QByteArray pcm = MakeBytes(qint64(frames) * 4, seed);
    QByteArray wave;
    QDataStream out(&wave, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(44100) << quint32(44100 * 4)
        << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), pcm.size());
    return wave;
}

QVector<int> ProcessesOf(const QString& path)
{
    QVector<int> found;
    const QString wanted = QFileInfo(path).absoluteFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        if (exe == wanted)
            found << pid;
    }
    return found;
}

void Recorder::OnPostStatus(int iCmd, int wParam, int lParam)
{
    const Note note{true, wParam, lParam};
    notes << note;
    commands << iCmd;
    if (wParam == JOB_NOTIFY_FINISHED || wParam == JOB_NOTIFY_FAILED
        || wParam == JOB_NOTIFY_USER_STOP || wParam == JOB_NOTIFY_CHECK_RESULT) {
        if (!m_ended) {
            m_ended = true;
            endCode = wParam;
            endValue = lParam;
        }
        if (m_loop)
            m_loop->quit();
    }
    if (onNote)
        onNote(note);
}

int Recorder::OnSendStatus(int iCmd, int wParam, int lParam)
{
    const Note note{false, wParam, lParam};
    notes << note;
    commands << iCmd;
    if (wParam == JOB_NOTIFY_CHECK)
        m_job->SetNotifyResult(answer ? answer(lParam) : 0);
    if (onNote)
        onNote(note);
    return 0;
}

bool Recorder::WaitForEnd(int timeoutMs)
{
    if (!m_ended) {
        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = nullptr;
    }
    return m_ended;
}

bool Recorder::WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return quibtest::waitUntil(condition, timeoutMs);
}

QVector<int> Recorder::Values(int code) const
{
    QVector<int> found;
    for (const Note& note : notes) {
        if (note.code == code)
            found << note.value;
    }
    return found;
}

bool Recorder::SentAsPost(int code) const
{
    for (const Note& note : notes) {
        if (note.code == code)
            return note.post;
    }
    return false;
}

Session::Session(bool scan)
    : manager(IDeviceManager::Create())
    , job(IBurnerJob::Create(manager))
    , recorder(job)
{
    if (scan)
        found = manager->ScanBurners();
    job->SetCallBack(&recorder);
}

Session::~Session()
{
    IBurnerJob::Release(job);
    IDeviceManager::Release(manager);
}

} // namespace jobtest
