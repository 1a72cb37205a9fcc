// The hair objects of the outside hair plug-in (host type 1050340): the interface through which
// they publish their strands, and how the plug-in obtains it.
#pragma once
#include <kx/host.h>

#include <memory>
#include <string>

constexpr Int32 TYPE_ORNATRIX_HAIR_OBJECT = 1050340;
// The message that asks an object for its interface provider, and what it answers in.
constexpr Int32 MSG_ORNATRIX_INTERFACE_PROVIDER = 23;
constexpr Int32 ORNATRIX_HAIR_INTERFACE_TYPE = 1048835;

// What the plug-in calls of the outside party's strands (each only as used here).
class OrnatrixHairInterface {
public:
    virtual ~OrnatrixHairInterface() = default;
    virtual Int32 GetStrandCount() const = 0;
    virtual Int32 GetVertexCount() const = 0;
    virtual void GetStrandPointCounts(Int32 firstStrand, Int32 count, Int32* out) const = 0;
    // Indices into the list of all vertices.
    virtual void GetStrandFirstVertexIndices(Int32 firstStrand, Int32 count, Int32* out) const = 0;
    // Three floats per vertex; space 1 is the object's space.
    virtual void GetStrandPoints(Int32 strand, Int32 firstVertex, Int32 count, float* out, Int32 space) const = 0;
    virtual bool HasWidths() const = 0;
    virtual void GetWidths(Int32 firstVertex, Int32 count, float* out) const = 0;
    virtual Int32 GetTextureCoordinateChannelCount() const = 0;
    // Three floats per vertex.
    virtual void GetTextureCoordinates(Int32 channel, Int32 firstVertex, Int32 count, float* out,
                                       Int32 space) const = 0;
};

// What an object's message-23 answer points at.
class OrnatrixInterfaceProvider {
public:
    virtual ~OrnatrixInterfaceProvider() = default;
    virtual std::shared_ptr<OrnatrixHairInterface> GetInterface(const char* name, Int32 typeId) = 0;
};

// The record of message 23: the id of "IInterfaceProvider" and the answer, a pointer value.
struct OrnatrixProviderRequest {
    Int32 id = 0;
    HostVariant answer;
};

struct OrnatrixHairResult {
    std::shared_ptr<OrnatrixHairInterface> hair; // null on failure
    std::string error;                           // empty on success
};

// The hair interface of an object of type 1050340; the errors are returned, not logged.
OrnatrixHairResult GetOrnatrixHairInterface(HostObject* object);
