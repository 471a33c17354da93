#ifndef QUIB_DRIVE_ERASEREPORTS_H
#define QUIB_DRIVE_ERASEREPORTS_H

#include <quibburnercdr/imburner.h>

#include <functional>

// A burner handle's erase reports (IBurnerCmdCallBack) handed on as two functions, so that the
// layer above takes them without implementing the handle's callback: status 0 gives `progress`
// the value (a percentage), status 1 gives `state` the value (0 the erase starts, 1 it has
// ended); other statuses write a trace. Called on the thread that runs the erase.
class EraseReports : public IBurnerCmdCallBack
{
public:
    EraseReports(std::function<void(int percent)> progress, std::function<void(int state)> state);
    // Returns 1.
    int burnerCmdCallStatus(int status, int value, int reserved) override;

private:
    std::function<void(int)> m_progress;
    std::function<void(int)> m_state;
};

#endif
