// The page side of the vendor service: presenting the authorization page, its parameters and its
// events. Until the presentation is written here no page is shown: a login call then reports nothing
// after its masked-number step.
#include "NVKDiskCache.h"
#include "NVKVendorService.h"

void NVKVendorService::privatePresentLoginPageWithRequest(const NVKRequestRef&, const NVKVendorConfigRef&,
                                                          const std::shared_ptr<NVKPreLoginCache>&, bool, NVKCompletion) {}

void NVKVendorService::perfectPresentPageParamsWithRequest(const NVKRequestRef&) {}

void NVKVendorService::loginPageEventWithRequest(const NVKRequestRef&, const platform::Dictionary&, platform::Date, bool,
                                                 const NVKCompletion&) {}
