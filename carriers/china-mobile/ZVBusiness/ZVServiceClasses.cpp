#include "carriers/china-mobile/ZVBusiness/ZVService.h"

// The package's own services register here, by the names the orchestrator links them under.
void ZVServiceRegisterPackageClasses() { ZVService::registerServiceClass<ZVService>("ZVService"); }
