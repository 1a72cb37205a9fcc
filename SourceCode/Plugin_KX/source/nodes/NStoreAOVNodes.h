// The AOV store nodes (StoreColorToAOV, StoreIntegerToAOV, StoreScalarToAOV): the beauty input
// and one group per AOV pair instead of the class's own layout, and the test whether a pair is in
// use that decides which groups are shown.
#pragma once
#include <kx/nodes.h>

class LWShaderGUIInfo;
class NNodeBuilder;

// 1 when the class is a store class with a "beauty_input" parameter (its input ports are then
// written), 0 otherwise. The inputs group is entered for every store class.
Int32 AddStoreAOVPorts(NNodeBuilder& builder, const LWShaderGUIInfo* cls, bool miscEntries);

// Whether pair n of the node has its input fed (linked) and its name set (named). The first error
// of the accessor, or a name that is not a text, is answered; the flags keep what was found
// before it.
zentor::Result<void> GetStoreAOVGroupUse(bool& linked, bool& named, const HostString& nodeId, Int64 n,
                                         const zentor::GetValueDelegate& accessor);
