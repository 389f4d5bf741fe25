// NVKLoginViewActionDelegate: what the page view reports. Every operation is optional: the defaults do
// nothing. A delegate that takes link taps says so with implementsProtocolLinkTap(); otherwise the
// platform opens a tapped link itself.
#pragma once

#include <string>

class NVKLoginView;

class NVKLoginViewActionDelegate {
public:
    virtual ~NVKLoginViewActionDelegate() = default;
    virtual void clickNavigationLeftButtonActionWithTargetView(NVKLoginView& view) { (void)view; }
    virtual void clickNavigationCloseButtonActionWithTargetView(NVKLoginView& view) { (void)view; }
    virtual void clickLoginButtonActionWithTargetView(NVKLoginView& view) { (void)view; }
    virtual void clickChangeButtonActionWithTargetView(NVKLoginView& view) { (void)view; }
    // After the check box has flipped.
    virtual void clickCheckButtonActionWithTargetView(NVKLoginView& view) { (void)view; }
    virtual void clickProtocolAttributedStringWithTargetView(NVKLoginView& view, const std::string& url) {
        (void)view;
        (void)url;
    }
    virtual bool implementsProtocolLinkTap() const { return false; }
};
