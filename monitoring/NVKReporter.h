// NVKReporter: the application's handle on monitoring, handed out by the facade.
#pragma once

#include <memory>

class NVKReporter {
public:
    static std::shared_ptr<NVKReporter> create() { return std::shared_ptr<NVKReporter>(new NVKReporter); }

private:
    NVKReporter() = default;
};
