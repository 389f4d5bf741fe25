// ZVService: the base of every service of the China Mobile client's chains. The orchestrator links
// services by class name (through the registry below, since C++ cannot look a class up by its name),
// hands the first one the request data, and each service passes its data and results on to the next
// one (accessNextService) or ends the chain (finishServiceWithResult). Each service owns the network
// object that performs its requests.
//
// Threads: every data operation (setData ... addResult, setNext, next) takes the service's own lock and
// may be called from any thread; none of them calls back into another. The chain's completion runs on
// the thread that ends the chain (usually the network object's thread), at most once per service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

// Dictionary keys shared with the orchestrator and the network object.
inline constexpr const char* kZVServiceName = "Serice-Name";
inline constexpr const char* kZVServiceResult = "Service-Result";
inline constexpr const char* kZVHTTPRequestHead = "HTTP-Head";
inline constexpr const char* kZVHTTPRequestBody = "HTTP-Body";
inline constexpr const char* kZVNetworkConfigResponseData = "response_data";
inline constexpr const char* kZVNetworkConfigResponseJson = "response_json";
inline constexpr const char* kZVNetworkConfigResponseOrigin = "response_origin";

// Keys of the service data that the category's gates read: "SDK_CONFIG" is a dictionary whose
// booleans "CLOSE_SDK", "CLOSE_WAPS" and "CLOSE_LOG_REPORT" close the gateways (absent: open);
// "networktype" is the diagnosis' network type ("0": no network).
inline constexpr const char* kZVServiceSDKConfig = "SDK_CONFIG";
inline constexpr const char* kZVConfigCloseSDK = "CLOSE_SDK";
inline constexpr const char* kZVConfigCloseWaps = "CLOSE_WAPS";
inline constexpr const char* kZVConfigCloseLogReport = "CLOSE_LOG_REPORT";

class ZVService;
class ZVServiceNetwork;

// A "network class": makes the network object of one service. Empty means no class was given.
using ZVServiceNetworkClass = std::function<std::shared_ptr<ZVServiceNetwork>()>;

// The chain's completion: `result` is the dictionary given to finishServiceWithResult, or null when
// accessNextService ran past the last service; `results` is the chain's results list at that moment.
using ZVServiceCompletion = std::function<void(const platform::Value& result, const platform::Array& results)>;

// Makes an object of a registered class, initialised with the network class. A class whose objects
// are not ZVService subclasses may be registered too: such objects are refused by setNext.
using ZVServiceClassFactory = std::function<platform::ObjectRef(const ZVServiceNetworkClass& networkClass)>;

class ZVService : public platform::Object, public std::enable_shared_from_this<ZVService> {
public:
    // initWithServiceNetworkClass: makes one network object (none when the class is empty or makes
    // nothing), an empty data dictionary and an empty results list.
    explicit ZVService(const ZVServiceNetworkClass& networkClass);
    ~ZVService() override;

    // The name the class is registered under; subclasses override it.
    std::string className() const override { return "ZVService"; }

    // --- Class registry -------------------------------------------------------------------------
    // Registers (or replaces) a class name. Thread-safe. The package's own services are registered
    // on first use of the registry (ZVServiceClasses.cpp).
    static void registerClass(const std::string& className, ZVServiceClassFactory factory);
    template <class T>
    static void registerServiceClass(const std::string& className) {
        registerClass(className, [](const ZVServiceNetworkClass& networkClass) -> platform::ObjectRef {
            return std::make_shared<T>(networkClass);
        });
    }
    static void unregisterClass(const std::string& className);

    // --- Class operations -----------------------------------------------------------------------
    // An object of the named class; none when the name is not text, the network class is empty or no
    // class has that name.
    static platform::ObjectRef serviceWithClassName(const platform::Value& className,
                                                    const ZVServiceNetworkClass& networkClass);
    // The first service of the linked chain; none unless `classNames` is a non-empty array whose first
    // name makes a service. Names that make nothing are skipped; an object that is not a service ends
    // the linking (the remaining names are dropped).
    static std::shared_ptr<ZVService> serviceLinkedWithClassNames(const platform::Value& classNames,
                                                                  const ZVServiceNetworkClass& networkClass);

    // Percent-encoded with the characters allowed in URL queries.
    static std::string URLEncodingWithString(const std::string& text);
    // Local time "yyyyMMddHHmmssSSS" (17 digits) from platform::Clock; safe from any thread.
    static std::string currentTimestamp();
    // The JSON value of a text. Empty text: domain "ZVStringToJSONDomain", code -1, failure reason
    // "Not UTF-8 string"; text that is not JSON: the JSON reader's error ("NSCocoaErrorDomain", 3840).
    // The error goes to *error when given, else to the console.
    static std::optional<platform::Value> jsonFromString(const std::string& text,
                                                         std::shared_ptr<platform::Error>* error = nullptr);
    // Pretty-printed JSON bytes. Null: "ZVJSONToDataDomain", -1, "JSON is nil"; a value that is not a
    // valid JSON object: "NSCocoaErrorDomain", -1, "Invalidate JSON object".
    static std::optional<platform::Bytes> dataFromJSON(const platform::Value& json,
                                                       std::shared_ptr<platform::Error>* error = nullptr);
    // A request to an absolute http(s) address (none otherwise): method as given ("GET" when none);
    // header fields from the description's "HTTP-Head" dictionary (text values, or numbers as text);
    // for "POST" (any case) the body is the pretty JSON of its "HTTP-Body"; time-out 60 s.
    static std::optional<platform::URLRequest> requestWithURL(const std::optional<std::string>& url,
                                                              const std::optional<std::string>& method,
                                                              const platform::Value& data);
    // For each key in order: the value's text ("" when absent) followed by the separator. "" unless
    // `dictionary` is a dictionary and `keys` a non-empty array.
    static std::string sortedValuesInDictionary(const platform::Value& dictionary, const platform::Value& keys,
                                                const std::string& separator);
    // Milliseconds between neighbouring uptimes (seconds), rounded, as decimal texts.
    static platform::Array interfaceElaspedsWithTimings(const platform::Value& timings);
    // For each source key of the map, the source's value under the target key; none when either is
    // not a non-empty dictionary or nothing was found.
    static std::optional<platform::Dictionary> fetchValuesWithKeysMap(const platform::Value& keysMap,
                                                                      const platform::Value& dataSource);

    // --- Addresses (class operations of the subclasses; none in the base) ------------------------
    virtual std::optional<std::string> URL() const { return std::nullopt; }
    virtual std::optional<std::string> URLWithDomainConfig(const platform::Value& domainConfig) const;

    // --- Chain ------------------------------------------------------------------------------------
    // Keeps `next` when it is a ZVService; anything else clears it.
    void setNext(const platform::ObjectRef& next);
    std::shared_ptr<ZVService> next() const;
    const std::shared_ptr<ZVServiceNetwork>& serviceNetwork() const { return serviceNetwork_; }
    ZVServiceCompletion completion() const;

    // The base adds the dictionary's entries to the data, appends the array's entries to the results
    // and keeps the completion. Subclasses call it first, then do their work.
    virtual void accessServiceWithData(const platform::Value& data, const platform::Value& results,
                                       ZVServiceCompletion completion);
    // Called by the network object when a request of this service was answered with a redirect.
    virtual void serviceNetworkDisposedRedirectionResponse(const platform::URLResponse& response);
    virtual bool shouldAccessServiceGateway() { return true; }
    virtual std::optional<platform::URLRequest> serviceRequest() { return std::nullopt; }

    // --- Data (each holds the lock) ---------------------------------------------------------------
    // Null removes the entry.
    void setData(const platform::Value& value, const std::string& key);
    // Null when absent.
    platform::Value dataForKey(const std::string& key) const;
    // The value read as a boolean (numbers, text as boolValueOfText); NO otherwise.
    bool boolValueForKey(const std::string& key) const;
    // The value read as an integer (numbers, decimal text); 0 otherwise.
    std::int64_t integerValueForKey(const std::string& key) const;
    // Appends to the array stored under the key; nothing without a value or without an array there.
    void addDataForArrayKey(const platform::Value& value, const std::string& key);
    void removeDataForKeys(const std::vector<std::string>& keys);
    platform::Dictionary allData() const;
    platform::Array allResults() const;
    // Adds a dictionary's entries to the data.
    void mergeResult(const platform::Value& result);
    // Appends a dictionary to the results.
    void addResult(const platform::Value& result);

    // --- Category (stands in for the client's own category of these operations) -------------------
    // Hands a copy of the data and results (and the completion) to the next service; without one,
    // ends the chain: the completion runs with null and the results.
    void accessNextService();
    // Ends the chain: the completion runs with the result and the results. The completion runs at
    // most once per service: later calls of either operation do nothing.
    void finishServiceWithResult(const platform::Value& result);
    // NO when the data's "networktype" is "0", or, without one, when the device is not reachable.
    bool isNetworkReachable() const;
    bool shouldCloseSDK() const;
    bool shoulCloseWaps() const;
    bool shouldCloseLogReport() const;
    // YES when the expiry (milliseconds since 1970 as text or number, compared with platform::Clock)
    // has passed, or when it is absent or unreadable.
    static bool isPhonescripExpired(const platform::Value& phonescripED);

private:
    bool configFlag(const char* key) const;
    ZVServiceCompletion takeCompletion();

    std::shared_ptr<ZVServiceNetwork> serviceNetwork_;
    mutable std::mutex lock_;
    std::shared_ptr<ZVService> next_;
    ZVServiceCompletion completion_;
    bool completionTaken_ = false;
    platform::Dictionary serviceData_;
    platform::Array results_;
};

// Registers the package's own service classes; defined in ZVServiceClasses.cpp.
void ZVServiceRegisterPackageClasses();
