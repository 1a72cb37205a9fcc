// The bookkeeping of one render client that ties its AOVs to the core's render channels and to
// the host layers of its output: counters per channel kind, the generic layers added, the
// material-AOV names used and the AOVs whose allocation failed.
#pragma once
#include <kx/host.h>

#include <array>
#include <set>
#include <string>
#include <vector>

// Counter slots, one per channel kind (and the host layers added).
enum : size_t {
    AOVCOUNT_OBJECTID = 0,
    AOVCOUNT_DEPTH = 1,
    AOVCOUNT_MOTIONVECTOR = 2,
    AOVCOUNT_WORLD = 3,
    AOVCOUNT_MATERIALAOV = 4,
    AOVCOUNT_PUZZLEMATTE = 5,
    AOVCOUNT_LAYERS = 6,
    AOVCOUNT_MAIN = 7,
    AOVCOUNT_CRYPTOMATTE = 8,
    AOVCOUNT_SLOTS = 9,
};

// The counter slot of a channel kind of the AOV type table; AOVCOUNT_SLOTS for none.
size_t AOVCounterSlot(Int32 channelKind);

struct AOVNameEntry {
    HostString name;
    Int32 layerNumber = 0;
    Int32 bufferKind = 0;
    Int32 hostLayerIndex = 0;
};
using AOVNameList = std::vector<AOVNameEntry>;

class AOVChannelState {
public:
    using Counters = std::array<Int32, AOVCOUNT_SLOTS>;

    // Both counter blocks and every list emptied: between frames.
    void Reset();
    // The allocation's counters and lists emptied; the sinks' counters stay.
    void Clear();
    const AOVNameEntry* FindName(const HostString& name) const;
    void AddName(const HostString& name, Int32 layerNumber, Int32 bufferKind, Int32 hostLayerIndex);
    const AOVNameEntry* FindByLayerNumber(Int32 layerNumber) const;

    Counters sinkCounts{};
    Counters channelCounts{};
    AOVNameList names;
    std::set<std::string> singleTypeNames;
    std::set<Int64> failedAOVs;
};
