#include "core/NVKPendingPage.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/NVKLoginPage.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<NVKPendingPage*> open;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

std::shared_ptr<NVKPendingPage> NVKPendingPage::begin() {
    std::shared_ptr<NVKPendingPage> page(new NVKPendingPage);
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    r.open.push_back(page.get());
    return page;
}

NVKPendingPage::~NVKPendingPage() { end(); }

void NVKPendingPage::end() {
    std::vector<Dismissal> dropped;
    {
        auto& r = registry();
        std::lock_guard lk(r.mutex);
        if (!open_) return;
        open_ = false;
        std::erase(r.open, this);
        dropped.swap(waiting_);
    }
    // The blocks go outside the lock: they may hold what releases another page.
}

std::vector<NVKPendingPage::Dismissal> NVKPendingPage::finish() {
    std::vector<Dismissal> out;
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    if (!open_) return out;
    open_ = false;
    std::erase(r.open, this);
    out.swap(waiting_);
    return out;
}

void NVKPendingPage::dismissOrDefer(bool animated, std::function<void()> completion,
                                    const std::function<std::shared_ptr<NVKLoginPage>()>& held) {
    std::shared_ptr<NVKLoginPage> page;
    {
        auto& r = registry();
        std::lock_guard lk(r.mutex);
        page = held ? held() : nullptr;
        if (!page) {
            if (r.open.empty()) return;
            // One block for every page on its way, called once.
            std::function<void()> once;
            if (completion) {
                auto block = std::make_shared<std::function<void()>>(std::move(completion));
                auto called = std::make_shared<std::atomic<bool>>(false);
                once = [block, called] {
                    if (!called->exchange(true)) (*block)();
                };
            }
            for (auto* pending : r.open) pending->waiting_.push_back(Dismissal{animated, once});
            return;
        }
    }
    page->dismissLoginControllerAnimated(animated, std::move(completion));
}
