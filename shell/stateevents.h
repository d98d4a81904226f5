#pragma once
#include <map>

// A window's dispensers' states as its events report them: a state is posted when it differs
// from the last one seen at the same address ("! state ADDRESS CODE NAME").
class StateEvents
{
public:
    // The state now seen at the address; posted when it is new there.
    void update(int address, int state);

private:
    std::map<int, int> m_last;
};
