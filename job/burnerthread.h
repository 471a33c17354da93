#ifndef QUIB_JOB_BURNERTHREAD_H
#define QUIB_JOB_BURNERTHREAD_H

#include <quibburnercdr/quibglobal.h>

#include <QtCore/QThread>

#include <functional>

// Qt ends a worker thread through its own futex-based wait, which ThreadSanitizer cannot see;
// these tell it that what a finished worker did happens before what the owner does next.
#if defined(__SANITIZE_THREAD__)
#  include <sanitizer/tsan_interface.h>
#  define QUIB_TSAN_RELEASE(address) __tsan_release(address)
#  define QUIB_TSAN_ACQUIRE(address) __tsan_acquire(address)
#else
#  define QUIB_TSAN_RELEASE(address) ((void)(address))
#  define QUIB_TSAN_ACQUIRE(address) ((void)(address))
#endif

// Worker numbers: what a BurnerThread runs.
enum WorkerMode : int {
    WORKER_BURN_IMAGE = 1,          // burn an image file
    WORKER_DISC_CHECK = 2,          // check the disc
    WORKER_BURN_SHARED = 3,         // burn the shared image (consumer)
    WORKER_ERASE = 4,               // erase the disc
    WORKER_BURN_AUDIO = 5,          // burn an audio CD
    WORKER_FOLDER_PRODUCER = 12,    // build an image from a folder into the shared image
    WORKER_PROJECT_PRODUCER = 13,   // build an image from a project into the shared image
    WORKER_REMOTE_PRODUCER = 14,    // read a converted image into the shared image
    WORKER_WRITE_ISO = 15,          // write the shared image to an ISO file (consumer)
    WORKER_CONVERT = 16,            // convert an image file to ISO
    WORKER_BD_PRODUCER = 18,        // build a Blu-ray image into the shared image
    WORKER_DISC_READ_PRODUCER = 20, // read the disc into the shared image
    WORKER_COPY_ONE_DRIVE = 21,     // copy a disc with one drive through a temporary image
};

// One worker thread of a job; runs `entry` (the worker of `mode`) once per start. Parent: the
// job. `mode` and `entry` are set by the owner's thread before start() and not changed while
// the thread runs.
class BurnerThread : public QThread
{
    Q_OBJECT

public:
    explicit BurnerThread(QObject* parent = nullptr);
    ~BurnerThread() override;

    int mode;
    std::function<void()> entry;

protected:
    void run() override;
};

#endif
