// The vendor-list answer of the gateway client, decoded into a scene's configuration set and the
// response the service completes with.
#pragma once

#include <optional>
#include <string>

#include "common/NVKRequest.h"
#include "common/NVKVendorConfig.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

// The decoded vendor-list answer: the set (or none) and the response handed to the service's completion.
struct NVKVendorListResult {
    NVKVendorConfigsRef configs;
    NVKResponseRef response;
};

// Decodes what the gateway client's vendor-list call completed with. On success with a dictionary
// answer whose "module_list" is a dictionary, the set is built from "module_list"."module"; a valid set
// gives a success response of the request's interface ("600000" or "6666"). Otherwise the response
// fails with the interface's vendor-list code ("600004" or "3333") and `msg`. Either way the response's
// vorpTraceId is the answer's "requestId" text, and monitor record type 11 is written with `startDate`,
// the request and the response.
NVKVendorListResult NVKDecodeVendorListAnswer(bool isSuccess, const std::string& msg, const std::string& aesKey,
                                              const platform::Value& result, const std::optional<std::string>& sceneCode,
                                              const NVKRequestRef& request, std::optional<platform::Date> startDate);
