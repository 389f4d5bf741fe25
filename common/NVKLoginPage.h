// NVKLoginPage: what the business services do with the authorization page shown now, from any thread.
// The page controller implements it; the runtime configuration holds the page through it.
#pragma once

#include <functional>

class NVKLoginPage {
public:
    virtual ~NVKLoginPage() = default;

    // Posted to the main queue, in call order.
    virtual void showLoading() = 0;
    virtual void hideLoading() = 0;
    // Read on the main queue (synchronously when called elsewhere).
    virtual bool loginControllerIsViewLoaded() = 0;
    // Dismisses the page with whatever holds and whatever it presents.
    virtual void dismissLoginControllerAnimated(bool flag, std::function<void()> completion) = 0;
};
