// NVKVendorConfig: what the library needs to talk to one carrier's client: the carrier's vendor key
// and the application's access id and secret there, tagged with the scene code they belong to.
#pragma once

#include <cstdint>
#include <string>

class NVKVendorConfig {
public:
    std::string sceneCode;
    std::string vendorKey;
    std::string vendorAccessId;
    std::string vendorAccessSecret;

    // 1 "cm_zyhl", 2 "cu_xw", 3 "ct_sjl", 0 any other key.
    std::int64_t operatorId() const;
    // Vendor key, access id and access secret are all non-empty; the scene code plays no part.
    bool isValid() const;
};
