#include "drive/erasereports.h"

#include "core/trace.h"

EraseReports::EraseReports(std::function<void(int percent)> progress,
                           std::function<void(int state)> state)
    : m_progress(std::move(progress))
    , m_state(std::move(state))
{
}

int EraseReports::burnerCmdCallStatus(int status, int value, int)
{
    if (status == 0 && m_progress)
        m_progress(value);
    else if (status == 1 && m_state)
        m_state(value);
    else
        QUIB_TRACE_IN("EraseReports::burnerCmdCallStatus", "%s", "");
    return 1;
}
