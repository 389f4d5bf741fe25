// NVKVendorService: the one door from a business service to the carriers. It keeps at most one handler
// per carrier, chosen by the vendor key of the configuration it is given and rebuilt when that
// carrier's configuration changes, runs every request on its own serial queue, records one monitor
// event per carrier answer, and presents the authorization page.
//
// NVKVendorInterface: what a carrier handler offers. All four operations are optional; a handler says
// which it offers. Handlers are made by the factories of NVKVendorHandlerRegistry, one per vendor key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/NVKRequest.h"
#include "common/NVKVendorConfig.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class NVKPendingPage;
class NVKPreLoginCache;

class NVKVendorInterface {
public:
    virtual ~NVKVendorInterface() = default;

    // The configuration the handler was built with.
    virtual NVKVendorConfigRef vendorConfig() const = 0;

    // Each operation is called on the vendor service's queue and must return at once; the handler
    // answers once, on any thread.
    virtual bool offersGetVerifyToken() const { return false; }
    virtual void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual bool offersGetMaskNumber() const { return false; }
    virtual void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual bool offersDeleteCache() const { return false; }
    virtual void deleteCache();
    virtual bool offersGetLoginToken() const { return false; }
    virtual void getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete);
};

using NVKVendorHandlerRef = std::shared_ptr<NVKVendorInterface>;

// The process-wide table of handler factories, keyed by vendor key. Only the three carriers' keys
// ("cm_zyhl", "cu_xw", "ct_sjl") are taken; a key without a factory gets no handler, so its requests
// are refused as from an unsupported vendor. Safe to use from any thread.
class NVKVendorHandlerRegistry {
public:
    using Factory = std::function<NVKVendorHandlerRef(const NVKVendorConfigRef& config)>;

    static NVKVendorHandlerRegistry& shared();

    static bool isCarrierVendorKey(const std::string& vendorKey);

    // Installs (or, with an empty factory, removes) the factory of a carrier; NO for any other key.
    bool setFactory(const std::string& vendorKey, Factory factory);
    // The factory of the key, or an empty one.
    Factory factory(const std::string& vendorKey) const;
    // Removes every factory.
    void removeAll();
    // Back to the built-in factories of the carrier handlers (after a test installed its own).
    void resetToDefaults();

    // A handler for the configuration from its key's factory, or none.
    NVKVendorHandlerRef makeHandler(const NVKVendorConfigRef& config) const;

private:
    NVKVendorHandlerRegistry();
    // The factories the library itself brings, one per carrier handler it contains.
    static std::map<std::string, Factory> defaultFactories();
    mutable std::mutex mutex_;
    std::map<std::string, Factory> factories_;
};

class NVKVendorService : public platform::Object, public std::enable_shared_from_this<NVKVendorService> {
public:
    // Create with std::make_shared: the queued steps hold the service weakly.
    NVKVendorService();
    ~NVKVendorService() override;

    std::string className() const override { return "NVKVendorService"; }

    // Each returns at once and continues on nvkVendorQueue; when the service is gone by then, nothing
    // happens. Completions run on the thread on which the handler answers (refusals: on the queue),
    // at most once per request.
    void updateVendorHandlers(const NVKVendorConfigsRef& configs);
    void getVerifyTokenWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                   NVKCompletion complete);
    void getMaskNumberWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                  NVKCompletion complete);
    void getLoginTokenWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                  NVKCompletion complete);
    // Reaches the handlers that exist when the step runs, then brings the handlers in line with the set.
    void deleteCacheWithVendorConfigs(const NVKVendorConfigsRef& configs);

    // Presents the authorization page from the request's "controller" with its "model"; the completion
    // receives the page-shown result (or the refusal) and then every page event, on the main thread.
    // `pending` stands for the page until it is up (one is begun here when none is given): a dismissal
    // asked for meanwhile is carried out once the page is shown.
    void presentLoginPageWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                     const std::shared_ptr<NVKPreLoginCache>& preLoginCache, bool isDebug,
                                     NVKCompletion complete, std::shared_ptr<NVKPendingPage> pending = nullptr);

    const platform::dispatch::QueueRef& nvkVendorQueue() const { return nvkVendorQueue_; }

    // The current handler of each carrier, read on the vendor queue (waits for the steps posted
    // before; from the queue itself it reads at once).
    NVKVendorHandlerRef nvkCMHandler() const;
    NVKVendorHandlerRef nvkCUHandler() const;
    NVKVendorHandlerRef nvkCTHandler() const;

protected:
    // Page side. On the vendor queue: the page parameters, then the presentation on the main queue,
    // which stores the page as NVKConfiguration's loginController. A page that cannot be shown (the
    // controller already presents, is gone or is in no window, or a page shown before is still up:
    // it would be lost to the core) is reported as a "600002" / "3344" event.
    void privatePresentLoginPageWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                                    const std::shared_ptr<NVKPreLoginCache>& preLoginCache,
                                                    bool isDebug, NVKCompletion complete,
                                                    std::shared_ptr<NVKPendingPage> pending = nullptr);
    // Adds "isFullScreen", "isVertical", "isChecked" and "isCheckboxHidden" to the request's parameters.
    void perfectPresentPageParamsWithRequest(const NVKRequestRef& request);
    // Turns one page event dictionary into a response, records it unless debugging, and passes it on.
    void loginPageEventWithRequest(const NVKRequestRef& request, const platform::Dictionary& result,
                                   platform::Date startDate, bool isDebug, const NVKCompletion& complete);

    // A flag parameter: YES when it is text or a number whose boolean reading is YES; NO when absent.
    static bool isFlagSet(const NVKRequestRef& request, const char* key);

    // Vendor queue only: the handler for the configuration, built or rebuilt as needed; none for a
    // configuration without one of the three carriers' keys.
    NVKVendorHandlerRef buildVendoHandlerWithVendorConfig(const NVKVendorConfigRef& vendorConfig);

private:
    enum class Operation { VerifyToken, MaskNumber, LoginToken };

    void onQueue(std::function<void(NVKVendorService&)> step);
    void privateUpdateVendorHandlers(const NVKVendorConfigsRef& configs);
    void privateCarrierRequest(Operation op, const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                               NVKCompletion complete);
    NVKVendorHandlerRef* slotForVendorKey(const std::string& vendorKey);
    NVKVendorHandlerRef readHandler(const NVKVendorHandlerRef& slot) const;

    platform::dispatch::QueueRef nvkVendorQueue_;
    // Written and read on nvkVendorQueue_ only.
    NVKVendorHandlerRef nvkCUHandler_;
    NVKVendorHandlerRef nvkCMHandler_;
    NVKVendorHandlerRef nvkCTHandler_;
};
