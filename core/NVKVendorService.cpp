#include "core/NVKVendorService.h"

#include <atomic>

#include "core/NVKCMVendorHandler.h"
#include "core/NVKCTVendorHandler.h"
#include "core/NVKCUVendorHandler.h"
#include "core/NVKPendingPage.h"
#include "monitoring/NVKMonitor.h"
#include "core/NVKResultCode.h"
#include "platform/foundation/Clock.h"

using platform::Date;
using platform::Value;

namespace {

// The registry, the slots and the carrier check all compare with these texts. They also stand in
// core/NVKVendorConfig.cpp, and "cu_xw" in NVKCUVendorHandler::kVendorKey, so change them
// together.
constexpr const char* kCMKey = "cm_zyhl";
constexpr const char* kCUKey = "cu_xw";
constexpr const char* kCTKey = "ct_sjl";


// The queue's label, put together when the service is made.
std::string vendorQueueLabel() {
    static constexpr const char* kParts[] = {"nvk", ".", "vendor", ".", "queue"};
    std::string label;
    for (const char* p : kParts) label += p;
    return label;
}

}  // namespace

// The request must not be null; privateCarrierRequest returns before this call when it is.
bool NVKVendorService::isFlagSet(const NVKRequestRef& request, const char* key) {
    return request->param(key).asBool();
}

// ---- NVKVendorInterface ----

void NVKVendorInterface::getVerifyTokenWithRequest(const NVKRequestRef&, NVKCompletion) {}
// The default operations return without calling the completion. A handler may therefore say that
// it offers an operation only if it overrides it, and callers have to ask first.
void NVKVendorInterface::getMaskNumberWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKVendorInterface::deleteCache() {}
void NVKVendorInterface::getLoginTokenWithRequest(const NVKRequestRef&, NVKCompletion) {}

// ---- NVKVendorHandlerRegistry ----

NVKVendorHandlerRegistry::NVKVendorHandlerRegistry() : factories_(defaultFactories()) {}

std::map<std::string, NVKVendorHandlerRegistry::Factory> NVKVendorHandlerRegistry::defaultFactories() {
    // Each carrier handler adds its factory here under its vendor key.
    return {
        {kCMKey, [](const NVKVendorConfigRef& config) -> NVKVendorHandlerRef {
             return NVKCMVendorHandler::initWithVendorConfig(config);
         }},
        {kCUKey, [](const NVKVendorConfigRef& config) -> NVKVendorHandlerRef {
             return NVKCUVendorHandler::initWithVendorConfig(config);
         }},
        {kCTKey, [](const NVKVendorConfigRef& config) -> NVKVendorHandlerRef {
             return NVKCTVendorHandler::initWithVendorConfig(config);
         }},
    };
}

void NVKVendorHandlerRegistry::resetToDefaults() {
    auto defaults = defaultFactories();
    std::lock_guard lk(mutex_);
    // The old map ends up in the local, which is declared before the lock and so destroyed after
    // it is released. Destroying a factory can then use the registry without blocking on its
    // mutex.
    factories_.swap(defaults);
}

NVKVendorHandlerRegistry& NVKVendorHandlerRegistry::shared() {
    // Never deleted, so the registry can still be used while the process exits.
    static auto* registry = new NVKVendorHandlerRegistry;
    return *registry;
}

bool NVKVendorHandlerRegistry::isCarrierVendorKey(const std::string& vendorKey) {
    return vendorKey == kCMKey || vendorKey == kCUKey || vendorKey == kCTKey;
}

// An unknown key changes nothing and returns false; an empty factory removes the carrier's entry.
// Handlers that a service already holds stay in use until a different configuration arrives for
// their carrier.
bool NVKVendorHandlerRegistry::setFactory(const std::string& vendorKey, Factory factory) {
    if (!isCarrierVendorKey(vendorKey)) return false;
    std::lock_guard lk(mutex_);
    if (factory)
        factories_[vendorKey] = std::move(factory);
    else
        factories_.erase(vendorKey);
    return true;
}

NVKVendorHandlerRegistry::Factory NVKVendorHandlerRegistry::factory(const std::string& vendorKey) const {
    std::lock_guard lk(mutex_);
    auto it = factories_.find(vendorKey);
    // Returns a copy, so the factory can be called after the lock is released, even if its entry
    // is replaced meanwhile.
    return it == factories_.end() ? Factory() : it->second;
}

void NVKVendorHandlerRegistry::removeAll() {
    // Declared before the lock so that the removed factories are destroyed after the mutex is
    // free.
    std::map<std::string, Factory> old;
    std::lock_guard lk(mutex_);
    old.swap(factories_);
}

NVKVendorHandlerRef NVKVendorHandlerRegistry::makeHandler(const NVKVendorConfigRef& config) const {
    if (!config || !config->vendorKey) return nullptr;
    // Called without the lock: a factory may take its time or use the registry itself.
    Factory f = factory(*config->vendorKey);
    // Null when the carrier has no factory; the service then refuses the request as an unsupported
    // vendor.
    return f ? f(config) : nullptr;
}

// ---- NVKVendorService ----

NVKVendorService::NVKVendorService() : nvkVendorQueue_(platform::dispatch::createSerialQueue(vendorQueueLabel())) {}

NVKVendorService::~NVKVendorService() = default;

// Steps run one at a time in the order they were queued. They do not keep the service alive: once
// it is gone, a waiting step is dropped and its completion is not called.
void NVKVendorService::onQueue(std::function<void(NVKVendorService&)> step) {
    std::weak_ptr<NVKVendorService> weak = weak_from_this();
    nvkVendorQueue_->async([weak, step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

// Takes the slot by reference and reads it only inside the queue, after the steps queued before.
// It must not be called from a step on this queue, which would wait for itself.
NVKVendorHandlerRef NVKVendorService::readHandler(const NVKVendorHandlerRef& slot) const {
    NVKVendorHandlerRef copy;
    nvkVendorQueue_->sync([&] { copy = slot; });
    return copy;
}

NVKVendorHandlerRef NVKVendorService::nvkCMHandler() const { return readHandler(nvkCMHandler_); }
NVKVendorHandlerRef NVKVendorService::nvkCUHandler() const { return readHandler(nvkCUHandler_); }
NVKVendorHandlerRef NVKVendorService::nvkCTHandler() const { return readHandler(nvkCTHandler_); }

// Returns the address of the slot so that the caller can replace the handler in it; use it only on
// the queue.
NVKVendorHandlerRef* NVKVendorService::slotForVendorKey(const std::string& vendorKey) {
    if (vendorKey == kCMKey) return &nvkCMHandler_;
    if (vendorKey == kCUKey) return &nvkCUHandler_;
    if (vendorKey == kCTKey) return &nvkCTHandler_;
    return nullptr;
}

// Runs on the queue. A handler whose configuration equals the given one is reused, with whatever
// state it holds; a changed one, such as a new access secret, gives a new handler. A null
// configuration, or one without a known key, leaves all slots as they are.
NVKVendorHandlerRef NVKVendorService::buildVendoHandlerWithVendorConfig(const NVKVendorConfigRef& vendorConfig) {
    if (!vendorConfig || !vendorConfig->vendorKey) return nullptr;
    NVKVendorHandlerRef* slot = slotForVendorKey(*vendorConfig->vendorKey);
    if (!slot) return nullptr;
    const NVKVendorConfigRef current = *slot ? (*slot)->vendorConfig() : nullptr;
    if (!current || !current->isEqualToVendorConfig(vendorConfig)) {
        // A handler for an outdated configuration is dropped even when no new one can be made: its
        // credentials no longer belong to the application's configuration.
        *slot = NVKVendorHandlerRegistry::shared().makeHandler(vendorConfig);
    }
    // Null when the factory is absent or made nothing; the next request for this carrier then
    // tries again.
    return *slot;
}

void NVKVendorService::updateVendorHandlers(const NVKVendorConfigsRef& configs) {
    onQueue([configs](NVKVendorService& self) { self.privateUpdateVendorHandlers(configs); });
}

void NVKVendorService::privateUpdateVendorHandlers(const NVKVendorConfigsRef& configs) {
    if (!configs) return;
    // Only carriers in the set are touched, so a carrier that is missing from it keeps its present
    // handler.
    for (const auto& [key, config] : configs->dataSource()) buildVendoHandlerWithVendorConfig(config);
}

void NVKVendorService::getVerifyTokenWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                                 NVKCompletion complete) {
    // The lambda is mutable so that the completion can be moved on into the step instead of
    // copied.
    onQueue([request, vendorConfig, complete = std::move(complete)](NVKVendorService& self) mutable {
        self.privateCarrierRequest(Operation::VerifyToken, request, vendorConfig, std::move(complete));
    });
}

void NVKVendorService::getMaskNumberWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                                NVKCompletion complete) {
    onQueue([request, vendorConfig, complete = std::move(complete)](NVKVendorService& self) mutable {
        self.privateCarrierRequest(Operation::MaskNumber, request, vendorConfig, std::move(complete));
    });
}

void NVKVendorService::getLoginTokenWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                                NVKCompletion complete) {
    onQueue([request, vendorConfig, complete = std::move(complete)](NVKVendorService& self) mutable {
        self.privateCarrierRequest(Operation::LoginToken, request, vendorConfig, std::move(complete));
    });
}

void NVKVendorService::privateCarrierRequest(Operation op, const NVKRequestRef& request,
                                             const NVKVendorConfigRef& vendorConfig, NVKCompletion complete) {
    if (!request) return;
    NVKVendorHandlerRef handler = buildVendoHandlerWithVendorConfig(vendorConfig);
    bool offered = false;
    if (handler) {
        switch (op) {
            case Operation::VerifyToken: offered = handler->offersGetVerifyToken(); break;
            case Operation::MaskNumber: offered = handler->offersGetMaskNumber(); break;
            case Operation::LoginToken: offered = handler->offersGetLoginToken(); break;
        }
    }
    if (!offered) {
        const NVKResult refusal =
            op == Operation::MaskNumber ? NVKResult::UnsupportedVendorMask : NVKResult::UnsupportedVendorToken;
        auto response = std::make_shared<NVKResponse>();
        response->isSuccess = false;
        response->resultCode = NVKResultCode::code(refusal, request->milestone);
        const std::string key = vendorConfig && vendorConfig->vendorKey ? *vendorConfig->vendorKey : "(null)";
        response->msg = NVKResultCode::message(refusal, request->milestone, {key});
        if (complete) complete(response);
        return;
    }

    std::int64_t monitorType = NVKMonitorTypeCarrierVerifyToken;
    if (op == Operation::LoginToken) {
        monitorType = NVKMonitorTypeCarrierLoginToken;
    } else if (op == Operation::MaskNumber) {
        if (isFlagSet(request, "isGetToken"))
            monitorType = NVKMonitorTypeCarrierLoginToken;
        else if (isFlagSet(request, "isPrefetch"))
            monitorType = NVKMonitorTypeCarrierPrefetchNumber;
        else
            monitorType = NVKMonitorTypeCarrierPageNumber;
    }
    const Date start = platform::Clock::now();
    // One request gets one carrier answer: a second one from the handler is dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    NVKCompletion onAnswer = [op, monitorType, start, request, answered,
                              complete = std::move(complete)](const NVKResponseRef& response) {
        if (answered->exchange(true)) return;
        NVKResponseRef r = response ? response : std::make_shared<NVKResponse>();
        if (op == Operation::LoginToken && r->resultCode == NVKResultCode::kLegacySuccess)
            r->resultCode = NVKResultCode::kLegacyLoginSuccess;
        NVKMonitor::monitorWithType(monitorType, start, request, r, std::nullopt);
        if (complete) complete(r);
    };
    switch (op) {
        case Operation::VerifyToken: handler->getVerifyTokenWithRequest(request, std::move(onAnswer)); break;
        case Operation::MaskNumber: handler->getMaskNumberWithRequest(request, std::move(onAnswer)); break;
        case Operation::LoginToken: handler->getLoginTokenWithRequest(request, std::move(onAnswer)); break;
    }
}

void NVKVendorService::deleteCacheWithVendorConfigs(const NVKVendorConfigsRef& configs) {
    onQueue([configs](NVKVendorService& self) {
        // Queued behind this step: the handlers that exist now drop their caches first.
        self.updateVendorHandlers(configs);
        // updateVendorHandlers above only queues its work, so these are still the old handlers.
        // Calling privateUpdateVendorHandlers there instead would replace outdated handlers before
        // they could delete their caches.
        for (const NVKVendorHandlerRef* slot : {&self.nvkCMHandler_, &self.nvkCTHandler_, &self.nvkCUHandler_}) {
            // A carrier whose handler was not built has an empty slot and is skipped.
            if (*slot && (*slot)->offersDeleteCache()) (*slot)->deleteCache();
        }
    });
}

void NVKVendorService::presentLoginPageWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                                   const std::shared_ptr<NVKPreLoginCache>& preLoginCache, bool isDebug,
                                                   NVKCompletion complete, std::shared_ptr<NVKPendingPage> pending) {
    if (!pending) pending = NVKPendingPage::begin();
    onQueue([request, vendorConfig, preLoginCache, isDebug, complete = std::move(complete),
             pending = std::move(pending)](NVKVendorService& self) mutable {
        self.privatePresentLoginPageWithRequest(request, vendorConfig, preLoginCache, isDebug, std::move(complete),
                                                std::move(pending));
    });
}
