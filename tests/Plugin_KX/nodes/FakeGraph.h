// A small graph for the observer and watcher tests: notifications the test fires, a modification
// stamp and a list of modifications it sets, and ports whose kind and values it chooses.
#pragma once
#include <kx/nodes.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The test drives this graph from outside: Modify appends to a list, FireChange and the destructor
// call the stored callbacks, and VisitModificationsSince replays the list entries newer than a
// given stamp. Both kinds of callback sit in one Subscribers block, which the subscriptions hold
// only weakly. Node handles are made with shared_from_this, so a shared_ptr must own the graph
// before GetRoot or a visit is used. The editing calls that return a result answer NotImplemented,
// so a test that strays into them gets an error.
class FakeGraph : public zentor::GraphModel {
public:
    struct Modification {
        UInt64 stamp;
        UInt64 item;
        UInt32 flags;
    };

    // The body runs before the members are destroyed, so a callback that ends its subscription
    // here still finds the block and erases its entry. The graph can no longer hand out node
    // handles at this point.
    ~FakeGraph() override
    {
        // Subscribers may end their subscriptions while they are told.
        for (auto& [id, notify] : CopyOf(m_subscribers->destruction))
            notify();
    }

    // Works on a copy, because a callback that ends its subscription erases from the live map. A
    // callback ended by an earlier one in the same round is therefore still called, and one added
    // meanwhile waits for the next round.
    void FireChange()
    {
        for (auto& [id, notify] : CopyOf(m_subscribers->change))
            notify();
    }
    size_t ChangeSubscriptions() const { return m_subscribers->change.size(); }
    size_t DestructionSubscriptions() const { return m_subscribers->destruction.size(); }

    // Advances the stamp and records a change of the item.
    void Modify(UInt64 item, UInt32 flags)
    {
        // The stamp rises first, so the first change gets stamp 1 and a visit from 0 reports it.
        // Subscribers are not told here; the test calls FireChange for that.
        ++m_stamp;
        m_modifications.push_back({m_stamp, item, flags});
    }
    // The visit's hook: runs before each visit with the stamp the visit was asked from.
    std::function<zentor::Result<void>(UInt64 since)> beforeVisit;
    // Filled just before the receiver gets the item, so the item at which it stops or fails is
    // included. Later visits append to the same list.
    std::vector<UInt64> visitedItems;
    // An item without an entry here is a kGraphNode.
    std::map<UInt64, zentor::GraphKind> kinds;

    // The root is item 1. GetParent and GetAncestor answer with it for every item, the root
    // included.
    zentor::GraphNode GetRoot() override { return zentor::GraphNode(shared_from_this(), 1); }
    zentor::GraphNode GetNode(const zentor::NodePath&) override { return {}; }
    zentor::ObjectRef GetNodeSystemClass() override { return nullptr; }
    zentor::Result<zentor::GraphKind> GetKind(UInt64 item) override
    {
        auto found = kinds.find(item);
        return found == kinds.end() ? zentor::kGraphNode : found->second;
    }
    // Derived from the number alone: item 7 is "item7", and its path is that single id.
    zentor::Result<zentor::Id> GetId(UInt64 item) override { return zentor::Id("item" + std::to_string(item)); }
    zentor::Result<zentor::NodePath> GetPath(UInt64 item) override
    {
        return zentor::NodePath{zentor::Id("item" + std::to_string(item))};
    }
    zentor::Result<zentor::GraphNode> GetParent(UInt64) override { return GetRoot(); }
    zentor::Result<zentor::GraphNode> GetAncestor(UInt64, UInt32) override { return GetRoot(); }
    zentor::Result<zentor::GraphNode> FindChild(UInt64, const zentor::Id&, UInt32) override
    {
        return zentor::GraphNode();
    }
    zentor::Result<void> GetChildren(UInt64, UInt32, const std::function<zentor::Result<bool>(const zentor::GraphNode&)>&) override
    {
        return {};
    }
    // Only item 0 is invalid; a number the test never mentioned still counts as a node.
    bool IsValid(UInt64 item) override { return item != 0; }
    zentor::Result<zentor::Data> GetValue(UInt64, const zentor::Id& attribute) override
    {
        if (attribute == zentor::Id(zentor::graphattr::kIsGroup))
            return zentor::Data(false);
        return zentor::Data();
    }
    zentor::Result<void> SetValue(UInt64, const zentor::Id&, zentor::Data) override { return Unused(); }
    zentor::Result<void> TouchValue(UInt64, const zentor::Id&) override { return Unused(); }
    zentor::Result<void> RemoveValue(UInt64, const zentor::Id&) override { return Unused(); }
    zentor::Result<zentor::GraphNode> AddChild(const zentor::GraphNode&, const zentor::Id&,
                                               const zentor::NodeTemplateRef&) override
    {
        return Unused();
    }
    zentor::Result<zentor::GraphNode> AddGroup(const zentor::GraphNode&, const zentor::Id&) override { return Unused(); }
    zentor::Result<zentor::GraphNode> AddPort(const zentor::GraphNode&, const zentor::Id&) override { return Unused(); }
    zentor::Result<void> Remove(const zentor::GraphNode&) override { return Unused(); }
    zentor::Result<void> Connect(const zentor::GraphNode&, const zentor::GraphNode&, UInt64, bool) override
    {
        return Unused();
    }
    zentor::Result<void> Disconnect(const zentor::GraphNode&, const zentor::GraphNode&) override { return Unused(); }
    zentor::Result<void> GetConnections(const zentor::GraphNode&, Int32,
                                        const std::function<zentor::Result<bool>(const zentor::GraphNode&, UInt64)>&,
                                        UInt64, Int32) override
    {
        return Unused();
    }
    zentor::Result<void> Validate() override { return {}; }
    zentor::Result<zentor::GraphTransaction> BeginTransaction() override { return Unused(); }
    zentor::Result<void> CommitTransaction() override { return Unused(); }
    void RollbackTransaction() override {}

    UInt64 GetModificationStamp() override { return m_stamp; }
    zentor::Result<void> VisitModificationsSince(
        UInt64 stamp, const std::function<zentor::Result<bool>(const zentor::GraphNode&, UInt32)>& receiver) override
    {
        // Runs before the list is copied, so a Modify made in the hook is part of this same visit.
        // An error from it ends the visit before any item is reported.
        if (beforeVisit)
            if (zentor::Result<void> r = beforeVisit(stamp); r.IsError())
                return r;
        // The receiver may call Modify while it is told; the copy keeps the loop valid and leaves
        // such entries to the next visit.
        const std::vector<Modification> modifications = m_modifications;
        for (const Modification& m : modifications) {
            // The given stamp itself counts as seen: with stamps 1, 2 and 3, a visit from 2
            // reports only 3.
            if (m.stamp <= stamp)
                continue;
            visitedItems.push_back(m.item);
            zentor::Result<bool> more = receiver(zentor::GraphNode(shared_from_this(), m.item), m.flags);
            if (more.IsError())
                return more.GetError();
            // A receiver that answers false ends the visit early but successfully, unlike one that
            // returns an error.
            if (!*more)
                break;
        }
        return {};
    }

    zentor::Result<zentor::GraphSubscription> SubscribeChange(std::function<void()> onChange) override
    {
        return Subscribe(&Subscribers::change, std::move(onChange));
    }
    zentor::Result<zentor::GraphSubscription> SubscribeDestruction(std::function<void()> onDestroy) override
    {
        return Subscribe(&Subscribers::destruction, std::move(onDestroy));
    }
    // The next subscription fails with this error.
    zentor::Error refuseSubscription;

private:
    struct Subscribers {
        // Shared by both lists and never reused, so an end function cannot erase the entry of a
        // later subscription.
        int next = 0;
        std::map<int, std::function<void()>> change;
        std::map<int, std::function<void()>> destruction;
    };
    static std::map<int, std::function<void()>> CopyOf(const std::map<int, std::function<void()>>& m) { return m; }
    static zentor::Error Unused() { return ZENTOR_ERROR(NotImplemented, "@Not used by these tests"); }

    // The member pointer picks the change or the destruction list, and the end function uses it
    // again to find the same list.
    zentor::Result<zentor::GraphSubscription> Subscribe(std::map<int, std::function<void()>> Subscribers::*list,
                                                        std::function<void()> notify)
    {
        // Works once: the error is copied out and cleared, so the subscription after the refused
        // one succeeds.
        if (refuseSubscription.IsError()) {
            zentor::Error error = refuseSubscription;
            refuseSubscription = zentor::Error();
            return error;
        }
        const int id = m_subscribers->next++;
        (m_subscribers.get()->*list)[id] = std::move(notify);
        // Ending after the graph has gone does nothing.
        std::weak_ptr<Subscribers> subscribers = m_subscribers;
        // Captures the weak pointer and not the graph, so an open subscription does not keep the
        // graph or its callbacks alive.
        return zentor::GraphSubscription([subscribers, list, id]() {
            if (auto s = subscribers.lock())
                (s.get()->*list).erase(id);
        });
    }

    std::shared_ptr<Subscribers> m_subscribers = std::make_shared<Subscribers>();
    UInt64 m_stamp = 0;
    std::vector<Modification> m_modifications;
};
