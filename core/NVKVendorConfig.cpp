/*
 * Maps a vendor key to its number by exact comparison and tells whether a configuration is
 * complete.
 */
#include "NVKVendorConfig.h"

std::int64_t NVKVendorConfig::operatorId() const {
    if (vendorKey == "cm_zyhl") return 1;
    if (vendorKey == "cu_xw") return 2;
    if (vendorKey == "ct_sjl") return 3;
    return 0;
}

bool NVKVendorConfig::isValid() const {
    return !vendorKey.empty() && !vendorAccessId.empty() && !vendorAccessSecret.empty();
}
