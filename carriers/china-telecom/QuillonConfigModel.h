// Stands in for the carrier client's request configuration: the four time-outs of one
// pre-authorisation, in seconds. Safe to read and write from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

class QuillonConfigModel : public platform::Object {
public:
    // The defaults of initWithDefaultConfig.
    static constexpr double kDefaultApiTimeoutInterval = 3.0;
    static constexpr double kDefaultTimeoutIntervalForResource = 3.0;
    static constexpr double kDefaultSocketConnectTimeoutInterval = 3.0;
    static constexpr double kDefaultSocketTotalTimeoutInterval = 3.0;

    static std::shared_ptr<QuillonConfigModel> initWithDefaultConfig();

    // HTTP route: the whole exchange.
    double apiTimeoutInterval() const { return apiTimeoutInterval_; }
    void setApiTimeoutInterval(double v) { apiTimeoutInterval_ = v; }
    // HTTP route: the resource as a whole (the shorter of the two bounds an exchange).
    double timeoutIntervalForResource() const { return timeoutIntervalForResource_; }
    void setTimeoutIntervalForResource(double v) { timeoutIntervalForResource_ = v; }
    // Socket route: connecting.
    double socketConnectTimeoutInterval() const { return socketConnectTimeoutInterval_; }
    void setSocketConnectTimeoutInterval(double v) { socketConnectTimeoutInterval_ = v; }
    // Socket route: the whole request, redirects included; <= 0 means 3 s.
    double socketTotalTimeoutInterval() const { return socketTotalTimeoutInterval_; }
    void setSocketTotalTimeoutInterval(double v) { socketTotalTimeoutInterval_ = v; }

    std::string className() const override { return "QuillonConfigModel"; }
    std::string description() const override;

private:
    std::atomic<double> apiTimeoutInterval_{kDefaultApiTimeoutInterval};
    std::atomic<double> timeoutIntervalForResource_{kDefaultTimeoutIntervalForResource};
    std::atomic<double> socketConnectTimeoutInterval_{kDefaultSocketConnectTimeoutInterval};
    std::atomic<double> socketTotalTimeoutInterval_{kDefaultSocketTotalTimeoutInterval};
};
