/*
 * Holds the tallies and name lists of a render's AOV channels and translates a channel kind into
 * its counter slot. Entries are appended without a duplicate check and both lookups scan from the
 * front, so the first match wins.
 */
#include "AOVChannelState.h"

#include "AOVRecord.h"

size_t AOVCounterSlot(Int32 kind)
{
    switch (kind) {
    case CHANNEL_OBJECTID: return AOVCOUNT_OBJECTID;
    case CHANNEL_DEPTH: return AOVCOUNT_DEPTH;
    case CHANNEL_MOTIONVECTOR: return AOVCOUNT_MOTIONVECTOR;
    case CHANNEL_WORLD: return AOVCOUNT_WORLD;
    case CHANNEL_MATERIALAOV: return AOVCOUNT_MATERIALAOV;
    case CHANNEL_PUZZLEMATTE: return AOVCOUNT_PUZZLEMATTE;
    case CHANNEL_MAIN: return AOVCOUNT_MAIN;
    case CHANNEL_CRYPTOMATTE: return AOVCOUNT_CRYPTOMATTE;
    // This value is one past the end of the counter arrays, so a caller has to test for it before
    // indexing.
    default: return AOVCOUNT_SLOTS;
    }
}

void AOVChannelState::Reset()
{
    sinkCounts.fill(0);
    Clear();
}

void AOVChannelState::Clear()
{
    channelCounts.fill(0);
    names.clear();
    failedAOVs.clear();
    singleTypeNames.clear();
}

const AOVNameEntry* AOVChannelState::FindName(const HostString& name) const
{
    // The result points into the vector, so the next AddName or Clear can invalidate it.
    for (const AOVNameEntry& e : names)
        if (e.name == name)
            return &e;
    return nullptr;
}

void AOVChannelState::AddName(const HostString& name, Int32 layerNumber, Int32 bufferKind, Int32 hostLayerIndex)
{
    names.push_back({name, layerNumber, bufferKind, hostLayerIndex});
}

const AOVNameEntry* AOVChannelState::FindByLayerNumber(Int32 layerNumber) const
{
    for (const AOVNameEntry& e : names)
        if (e.layerNumber == layerNumber)
            return &e;
    return nullptr;
}
