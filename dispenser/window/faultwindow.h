#pragma once
// The dispenser's fault plan in the shared fault window, in the words of replies.

#include "dispenser/faultplan.h"
#include "widgets/faultwindow.h"

namespace dispenser {

// "задержка 40 мс"; "задержка 40 мс, каждый ответ, только ответы на S (сработал: 12)".
inline QString faultShortText(const Fault &fault)
{
    return ::faultShortText(fault, replyFaultWords());
}
inline QString faultShownText(const Fault &fault)
{
    return ::faultShownText(fault, replyFaultWords());
}

class FaultWindow : public ::FaultWindow
{
public:
    FaultWindow(FaultPlan &plan, std::function<void()> changed, QWidget *parent)
        : ::FaultWindow(plan, replyFaultWords(), std::move(changed), parent)
    {
    }
};

} // namespace dispenser
