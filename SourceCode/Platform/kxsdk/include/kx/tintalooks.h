// The host's colour-grading looks: the grading session of its colour-grading video post
// (VPLOOKS) and the grading of a rendered frame through that session.
#pragma once
#include "kx/host.h"
#include "kx/nodes/core.h"

#include <vector>

class HostElement;

namespace zentor {

namespace interfaces {
constexpr const char* kTintaLooks = "zentor.interface.tintalooks";
constexpr const char* kTintaLooksHybrid = "zentor.interface.tintalookshybrid";
} // namespace interfaces

// An RGBA float image, four floats a pixel, rows one after the other.
struct LooksImage {
    Int32 width = 0;
    Int32 height = 0;
    float* pixels = nullptr;
    Int64 pixelCount = 0; // width x height
};

class TintaLooksInterface {
public:
    virtual ~TintaLooksInterface() = default;
    // Grades the image in place through the session's looks, mixed with the ungraded colour by
    // strength (0 leaves it, 1 is the full grade); alpha is kept. An empty session grades nothing.
    // An error names what could not be read or applied, and leaves the image as it was.
    virtual Result<void> RenderFrame(const UInt8* session, Int64 size, LooksImage& image, Int32 frame,
                                     double strength) = 0;
};

class TintaLooksHybridInterface {
public:
    virtual ~TintaLooksHybridInterface() = default;
    // 1.0 for a null video post.
    virtual double GetLookStrengthFromVideoPost(const HostElement* videoPost) = 0;
    // The video post's grading session; empty when it names no look.
    virtual std::vector<UInt8> GetSessionDataFromVideoPost(const HostElement* videoPost) = 0;
};

// The host's implementations; null for a host without them.
inline TintaLooksInterface* GetTintaLooksInterface()
{
    HostServices* h = kx::Host();
    return h ? static_cast<TintaLooksInterface*>(h->FindInterface(interfaces::kTintaLooks)) : nullptr;
}

inline TintaLooksHybridInterface* GetTintaLooksHybridInterface()
{
    HostServices* h = kx::Host();
    return h ? static_cast<TintaLooksHybridInterface*>(h->FindInterface(interfaces::kTintaLooksHybrid)) : nullptr;
}

} // namespace zentor
