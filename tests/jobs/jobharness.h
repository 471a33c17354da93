#ifndef QUIB_TESTS_JOBS_JOBHARNESS_H
#define QUIB_TESTS_JOBS_JOBHARNESS_H

// Burn jobs tested as an application runs them. The library finds its tools beside the
// application, so every test runs twice over: the test process (the "parent") makes a private
// application folder holding a copy of this test program and a burning tool, then runs the same
// test there (the "child"), where the test body runs the job on its own thread's event loop.

#include <quibburnercdr/iburnerjob.h>
#include <quibburnercdr/idevicemanager.h>

#include <QtCore/QString>
#include <QtCore/QVector>

#include <functional>
#include <ostream>

class QEventLoop;

namespace jobtest {

// The burning tool a test runs against: the scripted stand-in (which hands everything but the
// burns to the real tool) or the real tool.
enum class Tool { StandIn, Real };

inline void PrintTo(Tool tool, std::ostream* os)
{
    *os << (tool == Tool::StandIn ? "stand-in" : "real tool");
}

// True when the real tool burns images (it has a burning side); tests skip the real tool
// otherwise.
bool RealToolBurns();

// In the parent: sets up the child's application folder with `tool` (and the image tools of the
// build beside it) and runs the current test there, failing the test when the child fails;
// returns true (the caller returns). In the child: returns false and the caller runs the test
// body.
bool RunAsChild(Tool tool);

// The child's work folder (virtual drives, images, temporary files); TMPDIR points into it.
QString WorkDir();
// A file of the work folder.
QString WorkFile(const QString& name);

// Writes the virtual-drive description `ini` to the work folder and points the tools at it.
void WriteDrives(const QString& ini);
// Changes the virtual drive `letter` (key = value pairs written back); false on failure.
bool ChangeDrive(const QString& letter, const QString& key, const QString& value);
// A key of a virtual drive as the description holds it now ("state", "media", and "content"
// and "cdtext" as absolute paths).
QString DriveValue(const QString& letter, const QString& key);

// A file of `size` bytes of varied content.
QByteArray MakeBytes(qint64 size, int seed);
// A PCM WAV file (16-bit stereo 44.1 kHz) with `frames` sample frames.
QByteArray MakeWave(int frames, int seed);

// Process ids of running processes whose program is `path`.
QVector<int> ProcessesOf(const QString& path);

struct Note {
    bool post;
    int code;
    int value;
};

// The application's callback: records every notification and answers questions.
class Recorder : public IBurnerJobCallBack
{
public:
    explicit Recorder(IBurnerJob* job) : m_job(job) {}

    void OnPostStatus(int iCmd, int wParam, int lParam) override;
    int OnSendStatus(int iCmd, int wParam, int lParam) override;

    // Runs the caller's event loop until the job's end notification or `timeoutMs`; true when
    // the end arrived.
    bool WaitForEnd(int timeoutMs);
    // Runs the event loop until `condition` holds or `timeoutMs` passed; the condition's value.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

    QVector<int> Values(int code) const;
    int Count(int code) const { return Values(code).size(); }
    bool SentAsPost(int code) const;

    // The answer to JOB_NOTIFY_CHECK with a reason; 0 (give up) by default.
    std::function<int(int reason)> answer;
    // Called after each notification is recorded.
    std::function<void(const Note&)> onNote;

    QVector<Note> notes;
    QVector<int> commands;  // iCmd of each notification
    int endCode = -1;       // FINISHED, FAILED, USER_STOP or CHECK_RESULT
    int endValue = 0;

private:
    IBurnerJob* m_job;
    bool m_ended = false;
    QEventLoop* m_loop = nullptr;
};

// A device manager (its drives scanned when `scan`) and a job with a recorder, released in the
// right order.
struct Session {
    explicit Session(bool scan);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    IDeviceManager* manager;
    IBurnerJob* job;
    Recorder recorder;
    int found = 0;  // drives found by the scan
};

} // namespace jobtest

#endif
