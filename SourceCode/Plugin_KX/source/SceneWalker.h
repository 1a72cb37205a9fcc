// The one traversal of a document's objects: top objects, children, generator and deform caches,
// instance references (render instances with index and clone data), multi-instance objects and
// the objects a host scene hook supplies. Scanners derive from ObjectStackWalker.
#pragma once
#include <kx/scene.h>

#include <cstdint>
#include <vector>

// How an object was reached; passed by value along each edge of the walk.
struct WalkContext {
    int32_t flags = 0;          // SceneWalker::ViaInstance ... ViaDeformCache; 0 for top objects and children
    uint64_t instanceIndex = 0; // index within a render instance (with InstanceIndexed), else 0
    int32_t cloneBase = 0;      // clone index data of a render instance made by a cloner, else 0
    int32_t cloneStride = 0;    // number of multi-instance objects in that cloner's cache, else 0
};

// One entry of an ObjectStackWalker's path: the object and how it was reached.
struct WalkStackEntry {
    HostObject* object = nullptr;
    WalkContext context;
};

// The clone index of a visited render-instance reference.
inline uint64_t WalkCloneIndex(const WalkContext& context)
{
    return context.cloneStride != 0
               ? uint64_t(int64_t(context.cloneBase)) + uint64_t(int64_t(context.cloneStride)) * context.instanceIndex
               : context.instanceIndex;
}

class SceneWalker {
public:
    // Context flags.
    enum : int32_t {
        ViaInstance = 1,     // the reference of an instance object
        InstanceIndexed = 4, // the reference of a render instance (always with ViaInstance)
        ViaCache = 8,        // the root of a generator cache, or an object shown by a multi-instance object
        ViaDeformCache = 16, // the root of a deform cache
    };
    // Mask bits that Enter decides; a mask of 0 ends the visit of that object at once (no Leave).
    enum : int32_t {
        VisitSelf = 1,        // VisitObject for an object without deform and generator cache
        VisitChildren = 2,    // the object's children
        VisitDeformCache = 4, // the object's deform cache
        VisitCache = 8,       // the object's generator cache
        VisitAll = 15,
    };

    explicit SceneWalker(HostDocument* doc = nullptr) : document(doc) {}
    virtual ~SceneWalker() = default;
    SceneWalker(const SceneWalker&) = delete;
    SceneWalker& operator=(const SceneWalker&) = delete;

    virtual void Begin(HostDocument* doc) { (void)doc; }
    virtual void End(HostDocument* doc) { (void)doc; }
    virtual void Enter(HostObject* object, WalkContext context, int32_t& mask)
    {
        (void)object, (void)context;
        mask = VisitAll;
    }
    virtual void VisitObject(HostObject* object) { (void)object; }
    virtual void Leave(HostObject* object, WalkContext context) { (void)object, (void)context; }

    // Walks the whole document: its top objects, then the objects of the scene hook 1054188.
    void Walk(HostDocument* doc);
    // Walks one object of the document and everything below it.
    void Visit(HostObject* object, WalkContext context);

    HostDocument* document = nullptr; // not owned
    bool inHookObjects = false;       // true while the scene hook's objects are visited

protected:
    // False when the object is no enabled multi-instance object; else expands it.
    bool VisitMultiInstance(HostObject* object);
};

class ObjectStackWalker : public SceneWalker {
public:
    using SceneWalker::SceneWalker;

    // Pushes the entry; the mask is 15, or 2 (children only) for a disabled object or type 1024542.
    // Overrides call this once, or report a mask of 0 without calling it.
    void Enter(HostObject* object, WalkContext context, int32_t& mask) override;
    // Resolves instance objects; other objects go to VisitGeometry.
    void VisitObject(HostObject* object) override;
    // Pops the entry; overrides call this.
    void Leave(HostObject* object, WalkContext context) override;
    // The leaves that carry renderable data.
    virtual void VisitGeometry(HostObject* object) { (void)object; }
    // An instance whose reference stands on the stack would contain itself: it is not followed.
    virtual void InstanceCycle(HostObject* instance, HostObject* reference) { (void)instance, (void)reference; }

    // True when the object stands on the stack (any entry).
    bool IsOnStack(const HostObject* object) const;

    std::vector<WalkStackEntry> stack; // top entry: the object being visited
    int32_t instanceDepth = 0;         // entries whose flags hold ViaInstance
    bool expandRenderInstances = false;
    bool hookRenderInstancesPlain = true;
};

// Host ids the walk relies on.
constexpr Int32 ID_WALK_SCENE_HOOK = 1054188;       // the scene hook that supplies extra objects
constexpr Int32 ID_MULTI_INSTANCE_OBJECT = 431000174;
constexpr Int32 ID_WALK_CHILDREN_ONLY = 1024542;    // walked for its children only
