#include "ProfileNodes.h"

#include "base/Utils.h"

#include <chrono>

namespace {
// Per thread: final renders, the mini renderer's owner and its thread time themselves at once.
thread_local ProfileNode* g_currentProfileNode = nullptr;
} // namespace

ProfileNode::~ProfileNode()
{
    // A node destroyed while a thread holds its lock was still being timed.
    LWKX_ASSERT(!lock.IsLocked());
}

double ProfileTimerMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

ProfileNode* CurrentProfileNode()
{
    return g_currentProfileNode;
}

void ResetProfileNodes(ProfileNodeTable* table)
{
    g_currentProfileNode = nullptr;
    if (!table)
        return;
    for (ProfileNode& node : table->nodes) {
        CoreLockGuard guard(node.lock);
        node.parent = nullptr;
        node.lastElapsed = 0.0;
        node.total = 0.0;
        node.childTime = 0.0;
        node.count = 0;
    }
}

ProfileNodeTable* CreateProfileNodeTable()
{
    return kx::New<ProfileNodeTable>();
}

void DestroyProfileNodeTable(ProfileNodeTable*& table)
{
    kx::Delete(table);
}

ProfileScope::ProfileScope(ProfileNodeTable* table, int index)
{
    if (!table)
        return;
    if (index < 0 || index >= kProfileNodeCount) {
        LWKX_ASSERT(false);
        return;
    }
    m_node = &table->nodes[index];
    m_parent = g_currentProfileNode;
    g_currentProfileNode = m_node;
    m_start = ProfileTimerMs();
    CoreLockGuard guard(m_node->lock);
    m_node->parent = m_parent;
    m_node->start = m_start;
    m_node->lastElapsed = 0.0;
    ++m_node->count;
}

ProfileScope::~ProfileScope()
{
    if (!m_node)
        return;
    // The pusher keeps its own parent and start, so that two threads timing the same node
    // cannot pop each other's values.
    double elapsed = ProfileTimerMs() - m_start;
    {
        CoreLockGuard guard(m_node->lock);
        m_node->lastElapsed = elapsed;
        m_node->total += elapsed;
        m_node->parent = nullptr;
    }
    g_currentProfileNode = m_parent;
    if (m_parent) {
        CoreLockGuard guard(m_parent->lock);
        m_parent->childTime += elapsed;
    }
}
