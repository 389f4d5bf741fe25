/*
 * Runs a pre-authorisation from its parameters to one callback, over HTTP when the caller says the
 * mobile network is in use and over the socket request otherwise. preAuth fills a Call, starts its
 * deadline and then sends. The answer reaches Call::answer, which succeeds, fails or, on result
 * 30002, asks one or two redirect addresses over the same route within the time that is left.
 * Answers and deadline compete for the callbacks, and the first to take them decides the outcome.
 * A Call is kept alive by the closures given to the deadline and the requests, not by the
 * QuillonSDK object.
 */
#include "carriers/china-telecom/QuillonSDK.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "carriers/china-telecom/QuillonCrypt.h"
#include "carriers/china-telecom/QuillonNetwork.h"
#include "carriers/china-telecom/QuillonParasUtil.h"
#include "platform/dispatch/CallOnceBeforeDeadline.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Duration.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Error;
using platform::Value;
using platform::dispatch::QueueRef;

namespace {

// Room for the transport's own time-out report before the call's deadline answers in its place.
constexpr double kDeadlineGrace = 0.05;

// NaN fails the comparison too, so a zero, negative or NaN setting gives the fallback, which is
// returned as it is.
double positiveOr(double v, double fallback) { return v > 0 ? platform::boundedSeconds(v) : fallback; }

}  // namespace

// One pre-authorisation: its callbacks (one of them called once), its deadline and what its answers
// need.
struct QuillonSDK::Call : std::enable_shared_from_this<QuillonSDK::Call> {
    // Kept as a pair so that taking one callback takes the other with it: after a success the
    // failure can no longer be called.
    struct Callbacks {
        Completion completion;
        Failure failure;
    };
    platform::dispatch::CallOnceBeforeDeadline<Callbacks> callbacks;

    // Guards reqId, which the sending thread and the answer write and the deadline reads.
    std::mutex mutex;
    std::string reqId;  // for the deadline's answer

    // These fields and the deadline are written before the request is sent and only read
    // afterwards, so they need no lock. Setting one later would race with the answer.
    std::shared_ptr<QuillonConfigModel> model;
    bool wwan = false;
    bool secureOrigin = true;
    std::string randomKey;
    double deadline = 0;  // Clock::monotonic()

    // The request in flight (one at a time, redirects included). The deadline cancels it, so a
    // request the call has given up on lets go of its connection at once.
    std::mutex transportMutex;
    // At most one of the two is set, depending on the route.
    platform::URLSessionTaskRef task;
    std::shared_ptr<QuillonSocketRequest> socketRequest;
    // Never cleared. Once it is set, track cancels what it receives instead of storing it.
    bool expired = false;

    Call(Completion completion, Failure failure) : callbacks(Callbacks{std::move(completion), std::move(failure)}) {}

    // The request is already running when it gets here, so the deadline may have passed in the
    // meantime. Testing the flag and storing the handles under one lock ensures that either this
    // method or cancelTransport cancels it.
    void track(platform::URLSessionTaskRef t, std::shared_ptr<QuillonSocketRequest> s) {
        {
            std::lock_guard lk(transportMutex);
            if (!expired) {
                task = std::move(t);
                socketRequest = std::move(s);
                return;
            }
        }
        // Started while the deadline was answering.
        if (t) t->cancel();
        if (s) s->cancel();
    }

    // The handles are moved out under the lock and cancelled after its release, so that a callback
    // run by a cancel could enter track without a deadlock.
    void cancelTransport() {
        platform::URLSessionTaskRef t;
        std::shared_ptr<QuillonSocketRequest> s;
        {
            std::lock_guard lk(transportMutex);
            expired = true;
            t = std::move(task);
            s = std::move(socketRequest);
        }
        if (t) t->cancel();
        if (s) s->cancel();
    }

    // Leaves the grace out: with a timeout of 3 s the deadline is at 3.05 s, and after 1.2 s this
    // gives 1.8. It turns negative once the time is used up, which redirectRequest checks.
    double remaining() const { return deadline - kDeadlineGrace - platform::Clock::monotonic(); }

    void start(double timeout, QueueRef queue) {
        // Set before anything is sent, because an answer on another thread may ask remaining() at
        // once.
        deadline = platform::Clock::monotonic() + timeout + kDeadlineGrace;
        // Keeps the call alive until it has answered (the first answer drops the deadline).
        callbacks.armDeadline(timeout + kDeadlineGrace, std::move(queue), [self = shared_from_this()] {
            std::string id;
            {
                // Copied out so that the lock is free again before the caller's code runs.
                std::lock_guard lk(self->mutex);
                id = self->reqId;
            }
            Dictionary info{{"msg", "请求超时"}, {"resultCode", std::to_string(kQuillonTimeoutCode)}};
            // The id is still empty when the deadline passes before the send call has returned it
            // and before any answer.
            if (!id.empty()) info["reqId"] = id;
            auto error = std::make_shared<Error>(kErrorDomain, kQuillonTimeoutCode, std::move(info));
            Failure f;
            // The failure is only moved out here and is called last, so the caller's code neither
            // runs inside expire nor delays the cancelling. It stays empty when an answer was
            // first.
            self->callbacks.expire([&f](Callbacks& c) { f = std::move(c.failure); });
            self->cancelTransport();
            if (f) f(error);
        });
    }

    // The first id that is not empty stays. preAuth and answer both call this, in either order,
    // since an answer can arrive before the send call has returned.
    void setReqId(const std::string& id) {
        std::lock_guard lk(mutex);
        if (reqId.empty()) reqId = id;
    }

    bool isDone() { return callbacks.isSettled(); }

    // Nothing happens when the completion is empty, be it that the caller gave none or that the
    // call was already settled.
    void succeed(const Dictionary& result) {
        if (Completion c = callbacks.take().completion) c(result);
    }

    void fail(const std::shared_ptr<Error>& error) {
        if (Failure f = callbacks.take().failure) f(error);
    }

    // The whole answer becomes the user information, so the caller sees the server's own "result"
    // and "msg"; "data" stays enciphered in it.
    void failWithAnswer(std::int64_t code, Dictionary answer, const std::string& id) {
        if (!id.empty()) answer["reqId"] = id;
        fail(std::make_shared<Error>(kErrorDomain, code, std::move(answer)));
    }

    // Moves the error into kErrorDomain but keeps its code and user information: a "requestError"
    // with 80000 reaches the caller as 80000 in this class's domain. Without an error the general
    // 80001 is used.
    void failWithTransport(const std::shared_ptr<Error>& error, const std::string& id) {
        Dictionary info = error ? error->userInfo()
                                : Dictionary{{"msg", "网络错误"}, {"resultCode", std::to_string(kQuillonNetworkErrorCode)}};
        if (!id.empty()) info["reqId"] = id;
        fail(std::make_shared<Error>(kErrorDomain, error ? error->code() : kQuillonNetworkErrorCode, std::move(info)));
    }

    // Takes a number or its text, so 0 and "0" are both success. A missing or unreadable "result"
    // gives kQuillonNoResultCode, which is neither 0 nor 30002 and therefore ends as a failure.
    static std::int64_t resultOf(const Dictionary& d) {
        auto it = d.find("result");
        if (it == d.end()) return kQuillonNoResultCode;
        return QuillonParasUtil::integerValue(it->second).value_or(kQuillonNoResultCode);
    }

    // None covers three cases alike: the value is not text, it cannot be deciphered with this key,
    // or the plain text is not a JSON object.
    static std::optional<Dictionary> decrypted(const Value& data, const std::string& key) {
        if (!data.isString()) return std::nullopt;
        auto plain = QuillonCrypt::decrypt(data.asString(), key);
        if (!plain) return std::nullopt;
        return QuillonParasUtil::dicFromJsonStr(*plain);
    }

    static Dictionary merged(const Dictionary& answer, const std::string& key, const std::string& id) {
        Dictionary out = answer;
        // The enciphered text is dropped in any case. When it cannot be deciphered, the other
        // entries are returned without it.
        out.erase("data");
        auto it = answer.find("data");
        if (it != answer.end()) {
            // Deciphered entries replace outer ones of the same name, "result" included; redirect
            // relies on this when it tests the first address's result again.
            if (auto inner = decrypted(it->second, key))
                for (auto& [k, v] : *inner) out[k] = v;
        }
        // Written last, so the request's own id wins over a "reqId" in the answer.
        if (!id.empty()) out["reqId"] = id;
        return out;
    }

    // The answer of the pre-authorisation request itself.
    void answer(const std::optional<Dictionary>& d, const std::shared_ptr<Error>& error, const std::string& id,
                const std::string& key) {
        setReqId(id);
        if (!d) return failWithTransport(error, id);
        const std::int64_t result = resultOf(*d);
        const std::string decryptKey = key.empty() ? randomKey : key;
        if (result == 0) return succeed(merged(*d, decryptKey, id));
        // The key goes along because the address list and the answers of the redirect addresses
        // are deciphered with it too.
        if (result == 30002) return redirect(*d, decryptKey, id);
        failWithAnswer(result, *d, id);
    }

    // Answer 30002: ask the redirect addresses it names.
    void redirect(const Dictionary& d, const std::string& key, const std::string& id) {
        std::vector<std::string> urls;
        auto dataIt = d.find("data");
        auto data = dataIt == d.end() ? std::nullopt : decrypted(dataIt->second, key);
        if (data) {
            const Value list = data->count("urls") ? data->at("urls") : Value();
            // A list of any other length is refused as a whole; three addresses are not cut down
            // to two.
            if (list.isArray() && (list.asArray().size() == 1 || list.asArray().size() == 2)) {
                for (const Value& u : list.asArray()) {
                    // Entries are dropped one by one. If the first of two is plain HTTP and the
                    // call started over TLS, the second is asked as a single address, without the
                    // first-address tag.
                    if (!u.isString()) continue;
                    auto parts = QuillonParasUtil::parseURL(u.asString());
                    // A call that started over TLS never goes on in the clear.
                    if (parts && (parts->secure || !secureOrigin)) urls.push_back(u.asString());
                }
            }
        }
        // Without a usable address the 30002 itself is the answer.
        if (urls.empty()) return failWithAnswer(30002, d, id);
        auto self = shared_from_this();
        if (urls.size() == 1) {
            return redirectRequest(
                urls[0], key, id, [self](const Dictionary& r) { self->succeed(r); },
                [self](const std::shared_ptr<Error>& e) { self->fail(e); });
        }
        // Read by the socket request's log decision, which runs before these callbacks; cleared once
        // the first address has answered so that it never outlives this call.
        QuillonParasUtil::setQuillonIRFirstUrlReqTag(kQuillonInnerRedirectFirstUrl);
        // Runs after an error of the first address or a result other than 0. The first outcome is
        // dropped, and the caller gets that of the second address. The tag is cleared before
        // sending so that the second request does not run under it.
        auto second = [self, url = urls[1], key, id] {
            QuillonParasUtil::setQuillonIRFirstUrlReqTag("");
            self->redirectRequest(
                url, key, id, [self](const Dictionary& r) { self->succeed(r); },
                [self](const std::shared_ptr<Error>& e) { self->fail(e); });
        };
        redirectRequest(
            urls[0], key, id,
            [self, second](const Dictionary& r) {
                QuillonParasUtil::setQuillonIRFirstUrlReqTag("");
                // The outer result was already 0, or redirectRequest would have reported an error.
                // This sees a "result" that merged took from the deciphered data: outer 0 with
                // inner 5 still leads to the second address.
                if (resultOf(r) == 0) return self->succeed(r);
                second();
            },
            [second](const std::shared_ptr<Error>&) { second(); });
    }

    // One request to a redirect address; its answers 30002 included are final.
    void redirectRequest(const std::string& url, const std::string& key, const std::string& id,
                         std::function<void(const Dictionary&)> onResult, std::function<void(const std::shared_ptr<Error>&)> onError) {
        // Measured anew for each address: if 2 of 3 seconds are gone when the second is asked, it
        // gets about 1.
        const double left = remaining();
        if (isDone() || left <= 0) return;  // the deadline answers
        auto self = shared_from_this();
        QuillonResponseBlock block = [self, key, onResult, onError](const std::optional<Dictionary>& d, const Bytes&,
                                                                     const std::optional<platform::URLResponse>&,
                                                                     const std::shared_ptr<Error>& error, const std::string& rid) {
            if (!d) {
                Dictionary info = error ? error->userInfo()
                                        : Dictionary{{"msg", "网络错误"}, {"resultCode", std::to_string(kQuillonNetworkErrorCode)}};
                if (!rid.empty()) info["reqId"] = rid;
                return onError(std::make_shared<Error>(kErrorDomain, error ? error->code() : kQuillonNetworkErrorCode, std::move(info)));
            }
            const std::int64_t result = resultOf(*d);
            if (result == 0) return onResult(merged(*d, key, rid));
            Dictionary info = *d;
            if (!rid.empty()) info["reqId"] = rid;
            onError(std::make_shared<Error>(kErrorDomain, result, std::move(info)));
        };
        if (wwan) {
            platform::URLRequest rq;
            rq.url = url;
            rq.method = "GET";
            // A setting that is not positive becomes the time left, and a longer one is cut to it:
            // with 1.5 s left, settings of 0 and 3 both give 1.5, while 1 stays 1.
            rq.timeoutInterval = std::min(positiveOr(model->apiTimeoutInterval(), left), left);
            platform::URLSessionTaskRef started;
            QuillonNetwork::startRequest(std::move(rq), id.empty() ? QuillonParasUtil::getQuillonHttpReqId() : id,
                                         kQuillonInternalHttpRedirectTag,
                                         std::min(positiveOr(model->timeoutIntervalForResource(), left), left), std::move(block),
                                         &started);
            track(std::move(started), nullptr);
        } else {
            // The model limits the connecting, while the request as a whole may use all the time
            // that is left.
            track(nullptr, QuillonNetwork::requestNetDataWithWWAN(url, kQuillonInternalSocketRedirectTag,
                                                                  std::min(positiveOr(model->socketConnectTimeoutInterval(), left), left),
                                                                  left, std::move(block), id));
        }
    }
};

std::shared_ptr<QuillonSDK> QuillonSDK::initWithSelfKey(const std::string& appKey, const std::string& appSecret) {
    std::shared_ptr<QuillonSDK> sdk(new QuillonSDK);
    sdk->appKey_ = appKey;
    sdk->appSecret_ = appSecret;
    QuillonParasUtil::setAppid(appKey);
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // Written only when nothing is stored, so a level kept by saveLogLevel survives the making of
    // another client.
    if (defaults.objectForKey(kQuillonLogLevelKey).isNull()) {
        defaults.setString("ALL", kQuillonLogLevelKey);
        defaults.synchronize();
    }
    return sdk;
}

std::string QuillonSDK::preAuthURL() {
    std::string base = platform::Settings::shared().value("quillon.preauthBaseURL", kDefaultPreAuthBaseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes are gone by now, so a configured base with or without them gives the same
    // address.
    return base + kPreAuthPath;
}

void QuillonSDK::requestPreAuthCode(const std::shared_ptr<QuillonConfigModel>& model, bool isReachableViaWWAN,
                                    Completion completion, Failure failure) {
    // requestPreAuthCode and requestPreAuth differ just in this business type, sent as
    // "bussinessType".
    preAuth(model, isReachableViaWWAN, "qhx", std::move(completion), std::move(failure));
}

void QuillonSDK::requestPreAuth(const std::shared_ptr<QuillonConfigModel>& model, bool isReachableViaWWAN,
                                Completion completion, Failure failure) {
    preAuth(model, isReachableViaWWAN, "mhqh", std::move(completion), std::move(failure));
}

void QuillonSDK::requestPreAuthCodeWithTimeout(double timeout, double socketTimeoutInterval, bool isReachableViaWWAN,
                                               Completion completion, Failure failure) {
    auto model = QuillonConfigModel::initWithDefaultConfig();
    model->setApiTimeoutInterval(timeout);
    // Limits the connecting alone. The socket route's deadline comes from
    // socketTotalTimeoutInterval, which keeps its default here.
    model->setSocketConnectTimeoutInterval(socketTimeoutInterval);
    requestPreAuthCode(model, isReachableViaWWAN, std::move(completion), std::move(failure));
}

void QuillonSDK::requestPreAuthWithTimeout(double timeout, double socketTimeoutInterval, bool isReachableViaWWAN,
                                           Completion completion, Failure failure) {
    auto model = QuillonConfigModel::initWithDefaultConfig();
    model->setApiTimeoutInterval(timeout);
    model->setSocketConnectTimeoutInterval(socketTimeoutInterval);
    requestPreAuth(model, isReachableViaWWAN, std::move(completion), std::move(failure));
}

void QuillonSDK::preAuth(const std::shared_ptr<QuillonConfigModel>& givenModel, bool isReachableViaWWAN,
                         const std::string& bussinessType, Completion completion, Failure failure) {
    auto model = givenModel ? givenModel : QuillonConfigModel::initWithDefaultConfig();
    auto call = std::make_shared<Call>(std::move(completion), std::move(failure));
    call->model = model;
    call->wwan = isReachableViaWWAN;
    // A new key for each call. The request carries it wrapped, and answers are deciphered with it
    // unless they arrive with a key of their own.
    call->randomKey = QuillonParasUtil::randomUUIDString();
    const std::string url = preAuthURL();
    auto parts = QuillonParasUtil::parseURL(url);
    // An address that cannot be parsed counts as secure, so plain HTTP redirects are refused in
    // that case as well.
    call->secureOrigin = !parts || parts->secure;

    char timeStamp[64];
    // Milliseconds since 1970 without fraction or exponent: 1700000000.5 seconds become
    // "1700000000500".
    std::snprintf(timeStamp, sizeof timeStamp, "%.0f", platform::Clock::now().timeIntervalSince1970 * 1000.0);
    const std::string networkType = QuillonParasUtil::getLogNetworkStatus().value_or("");
    // Empty stands for unknown, and the dictionary below then sends "null" or "15". getOnLineType
    // gives none, so "15" is what goes out.
    const std::string onlineType = QuillonParasUtil::getOnLineType().value_or("");
    Dictionary params{
        {"bussinessType", bussinessType},
        {"pipl", QuillonParasUtil::getPrivateIpList().value_or("")},
        {"timeStamp", std::string(timeStamp)},
        {"rl", "00000"},
        {"sdkVersion", kSdkVersion},
        {"networkType", networkType.empty() ? std::string("null") : networkType},
        {"onlineType", onlineType.empty() ? std::string("15") : onlineType},
    };
    // Copied so that the lock is not held while the request is sent. A key set after this point
    // counts for the next call.
    std::string appKey, appSecret;
    {
        std::lock_guard lk(mutex_);
        appKey = appKey_;
        appSecret = appSecret_;
    }

    // Holding the call here keeps it alive for as long as the request keeps its callback.
    auto onAnswer = [call](const std::optional<Dictionary>& d, const Bytes&, const std::optional<platform::URLResponse>&,
                           const std::shared_ptr<Error>& error, const std::string& reqId, const std::string& key) {
        call->answer(d, error, reqId, key);
    };
    if (isReachableViaWWAN) {
        // The shorter limit counts, and 1e9 stands for no limit: an interval of 3 with a resource
        // limit of 0 gives min(3, 1e9), which is 3.
        const double timeout = std::min(positiveOr(model->apiTimeoutInterval(), QuillonConfigModel::kDefaultApiTimeoutInterval),
                                        positiveOr(model->timeoutIntervalForResource(), 1e9));
        call->start(timeout, platform::dispatch::globalQueue());
        platform::URLSessionTaskRef task;
        const std::string reqId = QuillonNetwork::loadNetworkData(url, params, "POST", appKey, appSecret, "3.0", "30300", "json",
                                                                  call->randomKey, model->apiTimeoutInterval(),
                                                                  model->timeoutIntervalForResource(), onAnswer, &task);
        call->setReqId(reqId);
        call->track(std::move(task), nullptr);
    } else {
        const double total = positiveOr(model->socketTotalTimeoutInterval(), 3.0);
        // The main queue is also where the socket route calls back, so the caller hears of a
        // time-out and of an answer on the same queue.
        call->start(total, platform::dispatch::MainQueue::sharedRef());
        auto request = QuillonNetwork::loadNetworkDataWithWWAN(url, params, "POST", appKey, appSecret, "3.0", "30300", "json",
                                                               call->randomKey, model->socketConnectTimeoutInterval(), total,
                                                               onAnswer);
        call->setReqId(request->reqId());
        call->track(nullptr, request);
        // Remembers the latest socket request for socketObj(). A later call replaces it here,
        // while each Call tracks its own for cancelling.
        std::lock_guard lk(mutex_);
        socketObj_ = request;
    }
}

// Returned by value: the copy is made under the lock and is not touched by a later setAppKey.
std::string QuillonSDK::appKey() const {
    std::lock_guard lk(mutex_);
    return appKey_;
}
void QuillonSDK::setAppKey(const std::string& appKey) {
    std::lock_guard lk(mutex_);
    appKey_ = appKey;
}
std::string QuillonSDK::appSecret() const {
    std::lock_guard lk(mutex_);
    return appSecret_;
}
void QuillonSDK::setAppSecret(const std::string& appSecret) {
    std::lock_guard lk(mutex_);
    appSecret_ = appSecret;
}
// Null until a call has used the socket route; calls over HTTP leave it as it was.
std::shared_ptr<QuillonSocketRequest> QuillonSDK::socketObj() const {
    std::lock_guard lk(mutex_);
    return socketObj_;
}

// The secret is replaced by a fixed row of stars, so not even its length shows.
std::string QuillonSDK::description() const {
    std::lock_guard lk(mutex_);
    return "<QuillonSDK appKey=" + appKey_ + " appSecret=******>";
}
