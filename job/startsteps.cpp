#include "job/startsteps.h"

#include "core/trace.h"

StartSteps& StartSteps::Require(const std::function<bool()>& passes,
                                const std::function<int()>& failure, const QString& trace)
{
    if (m_ended || passes())
        return *this;
    QUIB_TRACE_IN(m_operation, "%s", trace.toLocal8Bit().constData());
    m_ended = true;
    m_result = failure();
    return *this;
}

StartSteps& StartSteps::RequireQuietly(const std::function<bool()>& passes,
                                       const std::function<int()>& failure)
{
    if (m_ended || passes())
        return *this;
    m_ended = true;
    m_result = failure();
    return *this;
}

StartSteps& StartSteps::Do(const std::function<void()>& action)
{
    if (!m_ended)
        action();
    return *this;
}

int StartSteps::Start(const std::function<int()>& start)
{
    if (!m_ended) {
        m_ended = true;
        m_result = start();
    }
    return m_result;
}
