// Page events travelling up the responder chain: a view sends an event to itself and it goes to the
// first of its ancestors, or of their controllers (and their parents), that implements
// ZVEventResponder. Main thread only.
#pragma once

#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/View.h"

class ZVEventResponder {
public:
    virtual ~ZVEventResponder() = default;
    virtual void cmcc_respondEvent(const std::string& event, const platform::Value& data) = 0;
};

// Answers whether a responder took the event.
bool cmcc_respondEvent(platform::View& view, const std::string& event, const platform::Value& data);
