// NVKPendingPage: a login page on its way to the screen, from the login call's start (or the page
// request of the debug page) until the page is shown or the call ends without one. A dismissal asked
// for meanwhile waits on every page on its way and is carried out as soon as that page is up; when no
// page comes after all, it is dropped and its block is not called. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class NVKLoginPage;

class NVKPendingPage {
public:
    struct Dismissal {
        bool animated = false;
        std::function<void()> completion;
    };

    static std::shared_ptr<NVKPendingPage> begin();
    ~NVKPendingPage();
    NVKPendingPage(const NVKPendingPage&) = delete;
    NVKPendingPage& operator=(const NVKPendingPage&) = delete;

    // No page comes: the dismissals waiting on it are dropped. Also done when the last holder lets go.
    void end();
    // The page is up (and already held as the configuration's login page): ends this and hands over
    // the dismissals that waited, in the order asked.
    std::vector<Dismissal> finish();

    // Dismisses the page `held` answers, or, when there is none, has each page on its way dismissed
    // once it is up (the block runs at most once in all). With neither, nothing happens and the block
    // is not called. `held` is read while no page on its way can finish.
    static void dismissOrDefer(bool animated, std::function<void()> completion,
                               const std::function<std::shared_ptr<NVKLoginPage>()>& held);

private:
    NVKPendingPage() = default;
    bool open_ = true;
    std::vector<Dismissal> waiting_;
};
