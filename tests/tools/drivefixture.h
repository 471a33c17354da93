#ifndef QUIB_TESTS_TOOLS_DRIVEFIXTURE_H
#define QUIB_TESTS_TOOLS_DRIVEFIXTURE_H

// A test of the real burning tool on one virtual drive V at 1,0,0 whose content is disc.bin
// in the test's folder, with libburn pseudo-drives when a test names them.

#include "helpers/testsupport.h"
#include "tools/toolprocess.h"
#include "vdrive/virtualdrives.h"

#include <QtCore/QProcessEnvironment>
#include <QtCore/QRandomGenerator>

namespace quibtest {

// `size` bytes of noise from `seed`.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : data)
        byte = char(generator.bounded(256));
    return data;
}

class VirtualDriveToolTest : public TempDirTest
{
protected:
    QString ini() const { return path("virtualdrives.ini"); }
    QString content() const { return path("disc.bin"); }

    // The tool's environment: C locale, the test's drives, the pseudo-drives `stdio`.
    QProcessEnvironment environment(const QString& stdio = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C");
        env.insert("QUIB_VIRTUAL_DRIVES", ini());
        env.insert("QUIB_CDRECORD_STDIO", stdio);
        return env;
    }
    // Drive V with `keys`.
    void describe(const QByteArray& keys)
    {
        ASSERT_TRUE(writeFile(ini(), "[V]\naddress=1,0,0\ncontent=disc.bin\n" + keys));
    }
    static QString tool() { return binDir() + QStringLiteral("/cdrecord"); }
    RunResult run(const QStringList& arguments, const QString& stdio = QString(),
                  int timeoutMs = kToolDeadlineMs)
    {
        return runProgram(tool(), arguments, environment(stdio), timeoutMs);
    }
    quib::vdrive::VirtualDrive drive() const
    {
        const QVector<quib::vdrive::VirtualDrive> drives = quib::vdrive::loadDrives(ini());
        return drives.isEmpty() ? quib::vdrive::VirtualDrive() : drives.first();
    }
};

} // namespace quibtest

#endif
