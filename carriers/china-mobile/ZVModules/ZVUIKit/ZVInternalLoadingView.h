// ZVInternalLoadingView: the page's built-in loading indicator: a grey veil over a view with a small
// spinner in the middle. Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/View.h"

class ZVInternalLoadingView final : public platform::View {
public:
    explicit ZVInternalLoadingView(platform::Rect frame);
    std::string className() const override { return "ZVInternalLoadingView"; }

    // Adds a new loading view over the view (each call adds one) and starts it.
    static std::shared_ptr<ZVInternalLoadingView> startLoadingInSuperView(const std::shared_ptr<platform::View>& view);
    // Stops and removes the topmost loading view of the view, if any.
    static void stopLoadingInSuperView(const std::shared_ptr<platform::View>& view);
    static std::shared_ptr<ZVInternalLoadingView> loadingViewForView(const std::shared_ptr<platform::View>& view);

    const std::shared_ptr<platform::View>& containerView() const { return containerView_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& loadingActivity() const { return loadingActivity_; }
    void startLoading();
    void stopLoading();

private:
    std::shared_ptr<platform::View> containerView_;
    std::shared_ptr<platform::ActivityIndicatorView> loadingActivity_;
};
