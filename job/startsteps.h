#ifndef QUIB_JOB_STARTSTEPS_H
#define QUIB_JOB_STARTSTEPS_H

#include "core/utils.h"

#include <QtCore/QString>

#include <functional>

// One start operation as a chain of steps run in the order they are written: each check lets
// the start go on or ends it with the result of its failure; once ended, the later steps do
// nothing.
class StartSteps
{
public:
    // `operation` names the start in traces.
    explicit StartSteps(const char* operation)
        : m_operation(operation)
    {
    }

    const char* Operation() const { return m_operation; }
    // The failure of a start that is refused without a notification.
    static int Refused() { return 0; }

    // Goes on when `passes` returns true; otherwise writes a trace with `trace` and ends the
    // start with `failure()`.
    StartSteps& Require(const std::function<bool()>& passes, const std::function<int()>& failure,
                        const QString& trace = QString());
    // As Require, without a trace (the check writes its own, or none is due).
    StartSteps& RequireQuietly(const std::function<bool()>& passes,
                               const std::function<int()>& failure);
    // Runs `action` while the start goes on.
    StartSteps& Do(const std::function<void()>& action);
    // The start's result: that of `start` unless an earlier step ended it.
    int Start(const std::function<int()>& start);

private:
    const char* m_operation;
    bool m_ended = false;
    int m_result = 0;
};

// Takes back what a start operation's output check created (the empty output file, missing
// folders on its way) unless the start succeeds: a refused start leaves the disk as it was.
class CreatedOutputGuard
{
public:
    CreatedOutputGuard() = default;
    CreatedOutputGuard(const CreatedOutputGuard&) = delete;
    CreatedOutputGuard& operator=(const CreatedOutputGuard&) = delete;
    ~CreatedOutputGuard() { RemoveCreatedPaths(&paths); }

    // The start's result; what was created stays when the worker started.
    int KeepIf(int started)
    {
        if (started)
            paths = CreatedPaths();
        return started;
    }

    CreatedPaths paths;
};

#endif
