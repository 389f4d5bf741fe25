#include "NVKConfiguration.h"

NVKConfiguration& NVKConfiguration::sharedInstance() {
    static auto* instance = new NVKConfiguration;  // lives for the process, read during exit too
    return *instance;
}
