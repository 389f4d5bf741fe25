// GQProtectHandler: the process-wide holder of the gateway's demotion switches and rate limits.
// At start-up it fetches the protection configuration; before each protected operation the business
// services ask whether it is demoted or limited, and count the requests they let through.
//
// Every switch, the stored failure code with its date and every limit live in the user-defaults store
// in plain form and change only through a configuration answer (or, for the counters, through checks
// and counting). A stored failure code "7" suppresses the configuration request for the rest of that
// calendar day, "22" for good.
//
// Thread safety: the switches are guarded by the handler's lock and each limit by its own; the last
// write wins. The demotion and limit callbacks run on the caller's thread before the call returns,
// with no lock held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/GQLimitModel.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class GQProtectHandler : public std::enable_shared_from_this<GQProtectHandler> {
public:
    // isDemoted or isLimit, and the protection information ("nvk_message", "nvk_detail").
    using ProtectComplete = std::function<void(bool, const platform::Dictionary& protectInfo)>;
    // The gateway's configuration call: completes once with a success flag, a message and the answer.
    using ConfigAnswer = std::function<void(bool isSuccess, std::string msg, platform::Value result)>;
    using ConfigRequest = std::function<void(ConfigAnswer complete)>;

    // The outside operations the configuration answer drives: by default the gateway client, the
    // retry of failed monitoring uploads and the log-upload command. Tests observe them here; an
    // empty handler restores the default (an empty request completes with NO at once).
    static void setConfigRequest(ConfigRequest request);
    static void setUploadFailedDataHandler(std::function<void()> handler);
    static void setUploadLogHandler(std::function<void(const platform::Value& uploadLog)> handler);

    // Created once, with the standard user-defaults store; never destroyed.
    static GQProtectHandler& shareInstance();
    // A handler over the given store (none: the standard store, looked up on each access). Create it
    // with std::make_shared so a late configuration answer finds it gone instead of dangling.
    explicit GQProtectHandler(platform::UserDefaults* store = nullptr);
    GQProtectHandler(const GQProtectHandler&) = delete;
    GQProtectHandler& operator=(const GQProtectHandler&) = delete;

    // Fetches the configuration; complete is called exactly once, YES only after a successful answer.
    void requestConfigInfo(std::function<void(bool isSuccess)> complete);

    // Demoted when the global switch or the type's own switch is on. complete runs before returning.
    void checkRequestDemotionWithType(GQProtectType type, const ProtectComplete& complete);
    // For types 0 to 6 only: complete runs before returning. For any other type it is not called at
    // all, which callers treat as not limited.
    void checkRequestLimitWithType(GQProtectType type, const ProtectComplete& complete);
    // Counts one request of the type when its limit is on.
    void increaseReuqestCountWithType(GQProtectType type);
    // The limit check and, when the request passes, its count, as one step: concurrent callers can
    // never let more requests through a window than the limit allows. Same callback rules as
    // checkRequestLimitWithType.
    void checkRequestLimitAndIncreaseCountWithType(GQProtectType type, const ProtectComplete& complete);

    // The limit of types 0 to 6, none otherwise.
    std::shared_ptr<GQLimitModel> getLimitModelWithType(GQProtectType type) const;
    platform::Dictionary buildProtectInfoWithisDemoted(bool isDemoted, bool isLimit, GQLimitModel* limitModel);

    // The switches and the stored failure, read lazily: a YES switch stays YES without reading the
    // store; a NO switch, an absent code or an absent date is read from the store on each access.
    // Setters store at once.
    bool isDemoted();
    void setIsDemoted(bool v);
    bool isAuthDemoted();
    void setIsAuthDemoted(bool v);
    bool isLoginDemoted();
    void setIsLoginDemoted(bool v);
    bool isQlxDemoted();
    void setIsQlxDemoted(bool v);
    bool isCrashDemoted();
    void setIsCrashDemoted(bool v);
    std::optional<std::string> configCode();
    void setConfigCode(const std::optional<std::string>& v);
    std::optional<platform::Date> configCodeDate();
    void setConfigCodeDate(const std::optional<platform::Date>& v);

    const std::shared_ptr<GQLimitModel>& limitQlx() const { return limits_[0]; }
    const std::shared_ptr<GQLimitModel>& limitConfig() const { return limits_[1]; }
    const std::shared_ptr<GQLimitModel>& limitVendor() const { return limits_[2]; }
    const std::shared_ptr<GQLimitModel>& limitAuthToken() const { return limits_[3]; }
    const std::shared_ptr<GQLimitModel>& limitLoginPhone() const { return limits_[4]; }
    const std::shared_ptr<GQLimitModel>& limitLoginToken() const { return limits_[5]; }
    const std::shared_ptr<GQLimitModel>& limitLoginPage() const { return limits_[6]; }

private:
    struct Switch {
        const char* key;
        bool value = false;
    };
    bool readSwitch(Switch& s);
    void writeSwitch(Switch& s, bool v);
    platform::UserDefaults& store() const;
    platform::Dictionary buildProtectInfo(bool isDemoted, bool isLimit, const GQLimitModel* model,
                                          const GQPersistedLimit::Check* check);
    void handleConfigAnswer(bool isSuccess, const platform::Value& result);

    platform::UserDefaults* const store_;
    std::mutex mutex_;  // the switches, configCode_, configCodeDate_
    Switch isDemoted_{"nvk_isDemoted"};
    Switch isAuthDemoted_{"nvk_isAuthDemoted"};
    Switch isLoginDemoted_{"nvk_isLoginDemoted"};
    Switch isQlxDemoted_{"nvk_isQlxDemoted"};
    Switch isCrashDemoted_{"nvk_isCrashDemoted"};
    std::optional<std::string> configCode_;
    std::optional<platform::Date> configCodeDate_;
    std::shared_ptr<GQLimitModel> limits_[7];
};
