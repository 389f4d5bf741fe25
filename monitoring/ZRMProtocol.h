// ZRMProtocol: what the upload engine hands its batches to. A batch is an array of record
// dictionaries; the answer is YES when the batch was delivered. Called on the engine's operation
// threads, which block for as long as a call takes.
#pragma once

#include "platform/foundation/Value.h"

class ZRMProtocol {
public:
    virtual ~ZRMProtocol() = default;
    virtual bool uploadMonitors(const platform::Value& monitors) = 0;
    virtual bool uploadLogs(const platform::Value& logs) = 0;
};
