// Description commands: registered per node description and command id, run with the host's
// argument dictionary. Registrations may come from any module; the table has its own lock.
#include "commands.h"

#include "kxhost/nodecommandstest.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

using namespace zentor;

namespace kxhost::nodes {

namespace {

// Keeps a table of commands found by node id and command id, and calls their handlers with a graph
// and a node path as arguments. RegisterDescriptionCommand adds a constant, shared entry and
// returns a Registration whose callback takes it out again. DescriptionCommandState and
// RunDescriptionCommand get the entry through Find and call the handler after the lock is
// released. One mutex guards the list, the refused ids and the serial counter, so code that holds
// it must not call another function here that locks it.
struct Command {
    Id nodeId;
    Id commandId;
    Id contextId;
    DescriptionCommandHandler handler;
    UInt64 serial = 0;
};

std::mutex g_mutex;
std::vector<std::shared_ptr<const Command>> g_commands;
// Command ids whose registration fails with an out-of-memory error, on whichever node, until
// ResetDescriptionCommands clears them.
std::set<std::string> g_refused;
// Not set back by ResetDescriptionCommands, so an old Registration cannot remove a newer command.
// If serial 1 is cleared by a reset and the same ids register again as serial 2, releasing the
// first finds nothing to erase.
UInt64 g_nextSerial = 1;

// Hands out shared ownership instead of a reference, because the entry may be erased as soon as
// the lock is gone.
std::shared_ptr<const Command> Find(const std::string& nodeId, const std::string& commandId)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& c : g_commands)
        if (c->nodeId == Id(nodeId) && c->commandId == Id(commandId))
            return c;
    return nullptr;
}

DataDictionary Arguments(const GraphModelRef& graph, const NodePath& path)
{
    DataDictionary args;
    (void)args.Set(Id(arguments::kGraphModel), Data(graph));
    (void)args.Set(Id(arguments::kNodePath), Data(IdArray(path.begin(), path.end())));
    return args;
}

} // namespace

Result<Registration> RegisterDescriptionCommand(const Id& nodeId, const Id& commandId, const Id& contextId,
                                                DescriptionCommandHandler handler)
{
    if (nodeId.IsEmpty() || commandId.IsEmpty())
        return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__, "@A description command needs its node and id");
    if (!handler.state || !handler.execute)
        return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__,
                     "@Description command " + commandId.GetString() + " needs its state and execution");
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_refused.count(commandId.GetString()))
        return Error(ErrorKind::OutOfMemory, __FILE__, __LINE__);
    // Node id and command id together are unique in the table; Find relies on this when it returns
    // the first match.
    for (const auto& c : g_commands)
        if (c->nodeId == nodeId && c->commandId == commandId)
            return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__,
                         "@Description command " + commandId.GetString() + " is already registered for " +
                             nodeId.GetString());
    auto command = std::make_shared<Command>();
    command->nodeId = nodeId;
    command->commandId = commandId;
    command->contextId = contextId;
    command->handler = std::move(handler);
    command->serial = g_nextSerial++;
    // Copied before the pointer is moved into the table. The callback searches by this number
    // because positions in the vector shift when other commands are erased.
    const UInt64 serial = command->serial;
    g_commands.push_back(std::move(command));
    return Registration([serial] {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_commands.begin(); it != g_commands.end(); ++it)
            if ((*it)->serial == serial) {
                g_commands.erase(it);
                return;
            }
    });
}

void ResetDescriptionCommands()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_commands.clear();
    g_refused.clear();
}

std::string DescriptionCommandLeftovers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string out;
    for (const auto& c : g_commands)
        out += "  description command " + c->commandId.GetString() + " of " + c->nodeId.GetString() + "\n";
    return out;
}

} // namespace kxhost::nodes

namespace kxtest {

std::vector<DescriptionCommandEntry> DescriptionCommands()
{
    std::lock_guard<std::mutex> lock(kxhost::nodes::g_mutex);
    std::vector<DescriptionCommandEntry> out;
    for (const auto& c : kxhost::nodes::g_commands)
        out.push_back({c->nodeId.GetString(), c->commandId.GetString(), c->contextId.GetString()});
    return out;
}

void RefuseDescriptionCommand(const std::string& commandId)
{
    std::lock_guard<std::mutex> lock(kxhost::nodes::g_mutex);
    kxhost::nodes::g_refused.insert(commandId);
}

Result<Int32> DescriptionCommandState(const std::string& nodeId, const std::string& commandId,
                                      const GraphModelRef& graph, const NodePath& path)
{
    // Called outside the lock: a handler may register or release commands.
    std::shared_ptr<const kxhost::nodes::Command> command = kxhost::nodes::Find(nodeId, commandId);
    if (!command)
        return Error(ErrorKind::Unresolved, __FILE__, __LINE__, "@No description command " + commandId);
    return command->handler.state(kxhost::nodes::Arguments(graph, path));
}

Result<void> RunDescriptionCommand(const std::string& nodeId, const std::string& commandId,
                                   const GraphModelRef& graph, const NodePath& path)
{
    // This pointer keeps the handler alive while it runs, even when the handler releases its own
    // registration.
    std::shared_ptr<const kxhost::nodes::Command> command = kxhost::nodes::Find(nodeId, commandId);
    if (!command)
        return Error(ErrorKind::Unresolved, __FILE__, __LINE__, "@No description command " + commandId);
    return command->handler.execute(kxhost::nodes::Arguments(graph, path));
}

} // namespace kxtest
