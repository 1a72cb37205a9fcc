// Preview image providers as the host makes and runs them: the node editor's previews and the
// viewport's textures share these.
#pragma once
#include <kx/nodes.h>

#include <atomic>

namespace kxhost {

// The host's job of one iteration: cancelled once the flag is set.
class FlagJob final : public zentor::PreviewJob {
public:
    explicit FlagJob(const std::atomic<bool>& cancelled) : m_cancelled(cancelled) {}
    bool IsCancelled() const override { return m_cancelled.load(); }

private:
    const std::atomic<bool>& m_cancelled;
};

// A provider of the class, initialised with the request; the class's or Initialize's error when
// there is none.
zentor::Result<zentor::ObjectRef> MakePreviewProvider(const zentor::ClassRef& providerClass,
                                                      const zentor::PreviewImageRequestRef& request);

} // namespace kxhost
