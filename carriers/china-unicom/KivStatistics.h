// KivStatistics: one hop of a pre-check run, as the redirect-cost report lists it.
#pragma once

#include <string>

struct KivStatistics {
    std::string url;       // the hop's address without its query
    std::string timecost;  // whole milliseconds, "%.0f"
};
