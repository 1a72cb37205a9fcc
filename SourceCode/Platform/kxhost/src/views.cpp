// Editor views as the host drives them: redraw requests, the looks framework's view predicate,
// the main-thread test and the message plug-ins' timers.
#include "kxhost/document.h"
#include "kxhost/runtime.h"

#include <algorithm>

namespace kxhost {

bool HostRuntime::IsMainThread()
{
    return std::this_thread::get_id() == m_mainThreadId;
}

void HostRuntime::RedrawView(HostView* view, Int32 flags)
{
    {
        // The request is logged before any filtering, so requests that lead to no drawing are
        // listed too. The lock ends with this block, because drawing may come back into methods
        // that take m_mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_redrawRequests.emplace_back(view, flags);
    }
    m_progressMarks.fetch_add(1);
    auto* v = dynamic_cast<View*>(view);
    if (!v || (flags & VIEWREDRAW_VIEW) != VIEWREDRAW_VIEW)
        return;
    // A request while the views are drawn runs after that drawing.
    if (m_drawingViews.exchange(true)) {
        if (std::find(m_pendingRedraws.begin(), m_pendingRedraws.end(), v) == m_pendingRedraws.end())
            m_pendingRedraws.push_back(v);
        return;
    }
    std::vector<View*> next{v};
    // Views queued in one round are drawn in the next. The limit of eight rounds ends the loop
    // when drawing a view keeps asking for another redraw; what the eighth round queues is not
    // drawn.
    for (int round = 0; !next.empty() && round < 8; ++round) {
        for (View* each : next)
            if (auto* doc = dynamic_cast<Document*>(each->OwningDocument()))
                doc->DrawView(each);
        next.swap(m_pendingRedraws);
        m_pendingRedraws.clear();
    }
    m_drawingViews.store(false);
}

namespace {
void ReleaseViewPredicate(void* handle)
{
    HostRuntime& host = Runtime();
    host.RecordViewPredicateRelease(handle);
}
} // namespace

bool HostRuntime::RegisterViewPredicate(Int32 ownerId, ViewPredicate predicate, void*& handle,
                                        ViewPredicateRelease& release)
{
    handle = nullptr;
    release = nullptr;
    if (!predicate)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto entry = std::make_unique<ViewPredicateEntry>();
    entry->ownerId = ownerId;
    entry->predicate = predicate;
    // The handle is the address of the heap entry, which stays the same when the vector grows.
    handle = entry.get();
    release = &ReleaseViewPredicate;
    m_viewPredicates.push_back(std::move(entry));
    return true;
}

void HostRuntime::RecordViewPredicateRelease(void* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A handle that matches no entry is recorded with owner 0. The entries themselves are left in
    // place.
    Int32 owner = 0;
    for (const auto& e : m_viewPredicates)
        if (e.get() == handle)
            owner = e->ownerId;
    m_viewPredicateReleases.emplace_back(owner, handle);
}

bool HostRuntime::AskViewPredicate(HostView* view)
{
    // The predicates are copied under the lock and called after it is released, so a predicate may
    // use host methods that lock m_mutex.
    std::vector<ViewPredicate> predicates;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_viewPredicates)
            predicates.push_back(e->predicate);
    }
    bool drawn = true;
    for (ViewPredicate p : predicates)
        drawn = p(view) && drawn;
    return drawn;
}

size_t HostRuntime::ViewPredicateCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_viewPredicates.size();
}

std::vector<std::pair<Int32, void*>> HostRuntime::ViewPredicateReleases() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_viewPredicateReleases;
}

std::vector<std::pair<HostView*, Int32>> HostRuntime::RedrawRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_redrawRequests;
}

void HostRuntime::RunMessagePluginTimers()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<Int32, MessageData*>> plugins;
    for (const RegistryEntry& e : Registered())
        if (e.kind == PluginKind::MessagePlugin)
            if (auto* data = dynamic_cast<MessageData*>(PluginInstance(e.id)))
                plugins.emplace_back(e.id, data);
    for (auto& [id, data] : plugins) {
        const Int32 ms = data->GetTimer();
        // The interval is asked for on each run, and zero or less removes the timer.
        if (ms <= 0) {
            m_messageTimers.erase(id);
            continue;
        }
        // A plug-in seen for the first time gets a due time but no tick. With 100 ms set at time
        // 0, a run at 130 ticks once and moves the due time to 230, so a late run does not cause a
        // burst of ticks. An existing due time is not altered here, so a changed interval takes
        // effect after the next tick.
        auto [it, added] = m_messageTimers.try_emplace(id, now + std::chrono::milliseconds(ms));
        if (added || now < it->second)
            continue;
        it->second = now + std::chrono::milliseconds(ms);
        ++m_messageTimerTicks;
        data->CoreMessage(MSG_TIMER_TICK, BaseContainer(MSG_TIMER_TICK));
    }
}

bool HostRuntime::MessageTimerActive() const
{
    return !m_messageTimers.empty();
}

} // namespace kxhost
