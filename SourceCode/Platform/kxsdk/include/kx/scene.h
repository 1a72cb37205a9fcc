// What walking and classifying a document's objects needs of the host: object modes, layers,
// info flags of object plug-ins, the object-list data and the instance, multi-instance and
// clone-data libraries. Status bits and element messages: kx/tracking.h.
#pragma once
#include "kx/elements.h"

// HostObject::GetMode: editor and render visibility answer MODE_ON, MODE_OFF or MODE_DEFAULT;
// the enabled switch answers 1 (on) or 0 (off).
enum : Int32 {
    OBJECT_MODE_EDITOR = 0,
    OBJECT_MODE_RENDER = 1,
    OBJECT_MODE_ENABLED = 2,
};
enum : Int32 { MODE_ON = 0, MODE_OFF = 1, MODE_DEFAULT = 2 };

// Info flags an object plug-in declares (HostServices::FindRegisteredPlugin).
enum : Int32 {
    OBJECTINFO_GENERATOR = 0x4,
    OBJECTINFO_INPUT = 0x8, // with OBJECTINFO_GENERATOR: consumes its child objects
    OBJECTINFO_SPLINES = 0x80,
};

// The record of a layer as the host gives it for an object; the flag bytes in this order.
struct LayerData {
    bool solo = false;
    bool view = true; // editor visibility
    bool render = true;
    bool locked = false;
    Vector color{1, 1, 1}; // the layer colour objects may show
};

// A host scene hook (HostDocument::FindSceneHook) that supplies extra objects answers this
// message with its first object (data: HostObject**).
constexpr Int32 MSG_SCENEHOOK_OBJECTS = 180420109;

// Instance objects (5126): the linked object and the instance mode.
enum : Int32 {
    INSTANCEOBJECT_LINK = 1001,
    INSTANCEOBJECT_MODE = 1002,
};
// Mode 2 is what the instance library reports as a render instance (count and per-instance arrays).
enum : Int32 { INSTANCEMODE_SINGLE = 0, INSTANCEMODE_MULTI = 2 };

// A list of elements by link (custom data 1009290).
constexpr Int32 CUSTOMDATATYPE_OBJECTLIST = 1009290;

class ObjectListData final : public CustomDataValue {
public:
    ObjectListData() = default;
    explicit ObjectListData(std::vector<HostLink> l, std::vector<UInt32> f = {})
        : links(std::move(l)), flags(std::move(f))
    {
    }
    Int32 GetDataType() const override { return CUSTOMDATATYPE_OBJECTLIST; }
    bool Equals(const CustomDataValue& other) const override
    {
        if (other.GetDataType() != CUSTOMDATATYPE_OBJECTLIST)
            return false;
        const auto& o = static_cast<const ObjectListData&>(other);
        if (o.links != links)
            return false;
        for (Int32 i = 0; i < GetObjectCount(); ++i)
            if (o.GetFlags(i) != GetFlags(i))
                return false;
        return true;
    }
    Int32 GetObjectCount() const { return Int32(links.size()); }
    // The i-th listed element resolved in the document, or null.
    HostElement* GetObject(Int32 i, const HostDocument* doc) const;
    // The switches the list's owner keeps for its i-th entry; an entry without its own has every
    // switch on.
    UInt32 GetFlags(Int32 i) const { return i >= 0 && size_t(i) < flags.size() ? flags[size_t(i)] : kAllFlags; }

    static constexpr UInt32 kAllFlags = 0xffffffffu;
    std::vector<HostLink> links;
    std::vector<UInt32> flags; // per entry; shorter than links where the rest have every switch on
};

// Library 431000180: render instances of instance objects.
constexpr Int32 LIBRARY_INSTANCES = 431000180;
struct HostInstanceLibrary {
    Int32 version;
    Int32 size;
    bool (*IsRenderInstance)(const HostObject* object);
    Int64 (*GetInstanceCount)(const HostObject* object);
    // count entries each; null without instances.
    const Matrix* (*GetInstanceMatrices)(const HostObject* object);
    const Vector* (*GetInstanceColors)(const HostObject* object);
};

// Library 431000179: the items of multi-instance objects (431000174).
constexpr Int32 LIBRARY_MULTI_INSTANCES = 431000179;
struct HostMultiInstanceLibrary {
    Int32 version;
    Int32 size;
    Int32 (*GetItemCount)(const HostObject* object);
    HostObject* (*GetItemObject)(const HostObject* object, Int32 index);
    Int32 (*GetCurrentItem)(const HostObject* object);
    Int32 (*GetStepCount)(const HostObject* object);
    // The parameter of the object that lists the objects of an item; false when it has none.
    bool (*GetItemListId)(const HostObject* object, Int32 index, DescriptionId& id);
};

// Clone data: per-clone arrays of a clone-data tag (1018625), handed out by tag message 1019522
// (data: const HostCloneData**), read through library 440000059.
constexpr Int32 TAG_CLONE_DATA = 1018625;
constexpr Int32 MSG_GET_CLONE_DATA = 1019522;
constexpr Int32 LIBRARY_CLONE_DATA = 440000059;
enum : Int32 {
    CLONEARRAY_MATRIX = 40000000, // Matrix
    CLONEARRAY_VECTOR1 = 40000001,
    CLONEARRAY_VECTOR2 = 40000002,
    CLONEARRAY_VECTOR3 = 40000003, // Vector
    CLONEARRAY_INT1 = 40000004,    // Int32
    CLONEARRAY_FLOAT1 = 40000005,
    CLONEARRAY_FLOAT2 = 40000006,
    CLONEARRAY_FLOAT3 = 40000007, // double
    CLONEARRAY_INT2 = 40000010,
    CLONEARRAY_FLOAT4 = 40000011,
};
// Bytes per element of a clone array, 0 for an id the host does not know.
inline Int32 CloneArrayElementSize(Int32 id)
{
    switch (id) {
    case CLONEARRAY_MATRIX: return Int32(sizeof(Matrix));
    case CLONEARRAY_VECTOR1:
    case CLONEARRAY_VECTOR2:
    case CLONEARRAY_VECTOR3: return Int32(sizeof(Vector));
    case CLONEARRAY_FLOAT1:
    case CLONEARRAY_FLOAT2:
    case CLONEARRAY_FLOAT3:
    case CLONEARRAY_FLOAT4: return Int32(sizeof(double));
    case CLONEARRAY_INT1:
    case CLONEARRAY_INT2: return Int32(sizeof(Int32));
    default: return 0;
    }
}

struct HostCloneData;
struct HostCloneLibrary {
    Int32 version;
    Int32 size;
    UInt32 (*GetDirty)(const HostCloneData* data);
    Int32 (*GetCount)(const HostCloneData* data);
    // The array's first element (at least count elements), or null when the data has no such array.
    const void* (*GetArray)(const HostCloneData* data, Int32 id);
};

// Particle emitters (5109): their particles, read through the emitter's particle tag (5630) for
// position, age and flags, and through the emitter's particle array for the axes and the life.
constexpr Int32 TYPE_PARTICLE_EMITTER = 5109;
constexpr Int32 TAG_PARTICLE = 5630;
enum : Int32 {
    PARTICLEFLAG_VISIBLE = 1,
    PARTICLEFLAG_ALIVE = 2,
};
struct HostParticle {
    Vector off;
    double age = 0.0; // seconds
    Int32 bits = 0;
};
struct HostParticleState {
    Vector v1{1, 0, 0}, v2{0, 1, 0}, v3{0, 0, 1};
    double life = 0.0; // seconds
};
// Library 5630: an emitter's particles as its particle tag holds them (count out), and its
// particle array for the document; null for other objects. The arrays are the emitter's own.
constexpr Int32 LIBRARY_PARTICLES = 5630;
struct HostParticleLibrary {
    Int32 version;
    Int32 size;
    const HostParticle* (*GetParticles)(const HostObject* emitter, Int32* count);
    const HostParticleState* (*GetParticleArray)(const HostObject* emitter, const HostDocument* doc);
};

// The SW particle system: particle groups (1001381) in the objects of the document's particle
// master (scene hook 1001428) hold particles, child groups below them; a particle geometry object
// (1001414) links its group (parameter 1001; 1002 takes the subgroups too). The master names the
// data channels (kx/graph.h). Library 1001428 reads them.
constexpr Int32 TYPE_SW_PARTICLE_GEOMETRY = 1001414;
constexpr Int32 TYPE_SW_PARTICLE_GROUP = 1001381;
constexpr Int32 LIBRARY_SW_PARTICLES = 1001428;
// Value kinds of the data-channel getter: bool (out Int32 0 or 1), Int32, double, Vector,
// Vector, HostTime.
enum : Int32 {
    SWDATA_BOOL = 400007001,
    SWDATA_INTEGER = 400007002,
    SWDATA_REAL = 400007003,
    SWDATA_VECTOR = 400007004,
    SWDATA_VECTOR2 = 400007005,
    SWDATA_TIME = 400007007,
};
struct HostSWParticle {
    Int64 id = 0;
    Matrix matrix; // position and axes
    HostTime age, life;
    Vector velocity{0, 0, 0};
    double mass = 1.0;
    double spin[4] = {0, 0, 1, 0}; // axis, then speed
    double size = 1.0;
    Vector scale{1, 1, 1};
    Matrix alignment;
    Int32 seed = 0;
    Vector colour{1, 1, 1};
    std::vector<Vector> data; // per data channel: a number in x, a time as x / y
};
struct HostSWParticleLibrary {
    Int32 version;
    Int32 size;
    Int32 (*GetChannelCount)(const HostElement* master);
    Int32 (*GetChannelType)(const HostElement* master, Int32 channel);
    HostString (*GetChannelName)(const HostElement* master, Int32 channel);
    // A group's own particles, in the group's order.
    Int32 (*GetParticleCount)(const HostElement* master, const HostObject* group);
    const HostSWParticle* (*GetParticle)(const HostElement* master, const HostObject* group, Int32 index);
    // Any particle of the master's groups by its id; null when none has it.
    const HostSWParticle* (*FindParticle)(const HostElement* master, Int64 id);
    // Channel value as the kind asks; false for another channel type, a missing value or channel.
    bool (*GetChannelValue)(const HostElement* master, const HostSWParticle* particle, Int32 channel, Int32 kind,
                            void* out);
};
