// The host's object-state library (kx/tracking.h) and what tests set in it: status bits beyond
// the element bit word and the message handlers that stand for outside plug-ins' element types.
#pragma once
#include <kx/tracking.h>

#include <functional>

namespace kxhost {

// Installed with the built-in libraries.
const HostObjectStateLibrary* ObjectStateLibrary();

void SetStatusBit(const HostElement* element, Int32 bit, bool on);
bool GetStatusBit(const HostElement* element, Int32 bit);

// Answers messages sent to elements of the type (or a type derived from it); an empty handler
// removes it. Handlers of the element's own type are asked before those of its base types.
using ElementMessageHandler = std::function<bool(HostElement& element, Int32 id, void* data)>;
void SetElementMessageHandler(Int32 type, ElementMessageHandler handler);
// Called by the host's element messages: hands the message to the handler of the element's type;
// handled tells whether there was one.
bool DispatchElementMessage(HostElement& element, Int32 id, void* data, bool& handled);
// The number of messages handed to DispatchElementMessage since the last reset.
Int64 ElementMessageCount();

// Forgets the status bits and handlers (HostRuntime::Reset).
void ResetObjectState();

} // namespace kxhost
