// The page side of the vendor service: presenting the authorization page, its parameters and its
// events. Until the page controller is in place no page is shown: a login call then ends at its
// masked-number step (or at the pipeline's time-out when the facade armed none).
#include "NVKDiskCache.h"
#include "NVKVendorService.h"

void NVKVendorService::privatePresentLoginPageWithRequest(const NVKRequestRef&, const NVKVendorConfigRef&,
                                                          const std::shared_ptr<NVKPreLoginCache>&, bool, NVKCompletion) {}

void NVKVendorService::perfectPresentPageParamsWithRequest(const NVKRequestRef&) {}

void NVKVendorService::loginPageEventWithRequest(const NVKRequestRef&, const platform::Dictionary&, platform::Date, bool,
                                                 const NVKCompletion&) {}
