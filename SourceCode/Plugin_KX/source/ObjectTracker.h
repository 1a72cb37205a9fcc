// Change tracking of the host objects a frame translates: the tracker's links, the tracked-object
// records with their names, matrices and colours, the clone and multi-instance expansion, the
// scan that classifies objects into item kinds and answers the change level, and the queries the
// translators ask of a tracked object.
#pragma once
#include "SceneWalker.h"
#include "base/CoreLock.h"
#include "base/Digests.h"
#include "base/ObjectQueries.h"

#include <kx/host.h>
#include <kx/scene.h>
#include <kx/tracking.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class FrameInfo;
class LWMesh;
class ObjectTracker;
class Scene;

// Flags of a path element (the walker's context flags, plus the tracker's own bit 1).
enum : int32_t {
    PATH_VIA_INSTANCE = 0x1,      // reached through an instance reference
    PATH_WITHOUT_CLONE = 0x2,     // at a clone level: the element stands for no clone
    PATH_INSTANCE_INDEXED = 0x4,  // element of a multi-instance object, with an index
    PATH_VIA_GENERATOR = 0x8,     // reached through a generator cache
    PATH_VIA_DEFORM_CACHE = 0x10, // reached through a deform cache
};

// One element of a walker's path, root first: the walker's own stack entry.
using PathElement = WalkStackEntry;

// One clone of a clone level.
struct CloneEntry {
    int32_t cloneIndex = -1;
    float colour[3] = {1, 1, 1};
    int32_t colourMode = 0;
};

// The link of one path element: which object (link id) and, during expansion, which clone.
struct LinkPathElement {
    uint64_t linkId = 0;
    const CloneEntry* clone = nullptr;
    WalkContext context; // the path element's flags, instance index and clone data
};
using LinkPath = std::vector<LinkPathElement>;
bool operator<(const LinkPathElement& a, const LinkPathElement& b);
bool operator==(const LinkPathElement& a, const LinkPathElement& b);

// How a path was acquired: by the document walk, or by the walk of a point cloud's instance
// sources (which keeps sources that do not render themselves).
enum : int32_t {
    TRACK_DOCUMENT_WALK = 0,
    TRACK_SOURCE_WALK = 1,
};
// The tracked paths with the way each was first acquired.
using TrackedPathMap = std::map<LinkPath, int32_t>;

// One clone level of a path.
struct CloneRecord {
    int64_t generatorLinkId = -1;
    int32_t generatorIndex = 0; // path index of the clone generator
    int32_t targetIndex = 0;    // path index of the clone targets (children of the generator's cache)
    Matrix targetMatrix;
    std::vector<CloneEntry> entries;
};
using CloneRecordList = std::vector<CloneRecord>;

// Flags of a tracked object.
enum : uint32_t {
    TRACKED_FILLED = 0x1,
    TRACKED_DERIVED = 0x2,
    TRACKED_VALID_TRANSFORM = 0x4,
    TRACKED_SOURCE_ONLY = 0x10,
    TRACKED_OBJECT_TAG = 0x20,
    TRACKED_COMPOSITING_TAG = 0x40,
    TRACKED_USER_DATA_TAG = 0x80,
};

// The tags of a tracked object's path, leaf first; walked from index 0 up to count or a null.
struct TagRange {
    HostTag* const* tags = nullptr;
    int64_t start = -1;
    int64_t count = 0;
};

// One rendered object instance: its path, names, world matrix, colours and change data.
struct TrackedObject {
    TrackedObject() = default;
    TrackedObject(const LinkPath& linkPath, const std::vector<PathElement>& path, const std::string& key);
    TrackedObject(const TrackedObject&) = delete;
    TrackedObject& operator=(const TrackedObject&) = delete;

    // Refills the record for another path: flags, factors and sums cleared, tag cache emptied.
    void Set(const LinkPath& linkPath, const std::vector<PathElement>& path, const std::string& key);
    // The same for the path the record already holds.
    void ClearEvaluation();

    // The object being translated, or null for an empty path.
    HostObject* Leaf() const { return objectPath.empty() ? nullptr : objectPath.back().object; }

    // The object-name part of the unique name (between the first ':' and the last '@').
    std::string GetName() const;
    // The clone index and the Kinetra cloner (1018639) the record comes from.
    bool GetKinetraCloneIndex(int32_t& index, HostObject*& cloner) const;
    // The path's tags, leaf first (its last tag foremost), gathered once under the tag lock.
    TagRange GetTags();
    HostTag* FindTag(Int32 type, int32_t& position, int32_t& typePosition);
    bool GetTagIndex(const HostTag* tag, int32_t& position, int32_t& typePosition);
    HostTag* FindTagByName(const HostString& name, Int32 type, int32_t& position, int32_t& typePosition);
    HostTag* FindNthTagOfAnyType(int32_t n);
    HostTag* FindNthTag(Int32 type, int32_t n);
    HostTag* FindTagIf(std::function<bool(HostTag*)> predicate);
    // The material of the first material-assignment tag that links one.
    HostMaterial* FindMatchingTag();

    LinkPath linkPath;
    std::vector<PathElement> objectPath; // parallel to linkPath; the last element is the leaf
    std::string pathKey;
    std::vector<HostTag*> tagCache;
    CoreLock tagCacheLock;
    // Worker threads read the flags while another fills the tag cache, so its state is a word of
    // its own rather than a bit of the flags.
    std::atomic<bool> tagCacheFilled{false};
    std::string longName;
    std::string uniqueName;
    Matrix worldMatrix;
    float colour[3] = {1, 1, 1};
    float ownColour[3] = {1, 1, 1};
    float displayColour[3] = {1, 1, 1};
    float visibility = 1.0f;
    uint32_t flags = 0;
    uint32_t flaggedCount = 0;
    uint64_t attributeHash = 0;
    uint64_t userDataStamp = 0; // sum of the path objects' user-data hashes
    uint64_t fingerprintA = 0;
    uint64_t fingerprintB = 0;
};

// Exact lookup by unique name.
TrackedObject* FindTrackedObjectByName(const std::map<std::string, TrackedObject*>& map, const std::string& uniqueName);

// Ordered by flagged count, then path length, then the path key (a stable order, never addresses
// of records that a pool hands out in any order).
struct TrackedObjectOrder {
    bool operator()(const TrackedObject* a, const TrackedObject* b) const;
};
using TrackedObjectSet = std::set<TrackedObject*, TrackedObjectOrder>;
std::pair<TrackedObjectSet::iterator, bool> ObjectRefSetInsert(TrackedObjectSet& set, TrackedObject* object);

// The identity of one host object across scans.
struct ObjectLink {
    int32_t kind = 1024;
    HostLink link;
    int64_t linkId = 0;
    int64_t scanNumber = -1;
    uint8_t objectChanged = 1;
    uint8_t tagsChanged = 1;
    HostObject* object = nullptr;
    int32_t objectChangeCount = 0;
    int32_t tagChangeCount = 0;
    HostString name;
    // The object path name of the object, valid in the pass it was computed in.
    std::string pathName;
    uint64_t pathNamePass = 0;

    // The object when the link still finds it under the stored name, else null.
    HostObject* Resolve(const HostDocument* document) const;
};

// Scratch of one walk: the name buffer.
struct PathEntryScratch {
    std::string name;
};

// What the tracker computes once per path element.
struct ObjectPathEntry {
    HostObject* object = nullptr;
    const HostObject* parentObject = nullptr;
    uint64_t parentStamp = 0; // the parent entry's stamp when this entry was computed
    uint64_t stamp = 0;       // new whenever the entry is recomputed
    bool displayFetched = false;
    bool hasDisplayRecord = false;
    LayerData displayRecord; // the host's display record (layer) of the object
    ObjectColorProperties colourProperties;
    Matrix localMatrix;
    std::string name;
    int32_t cacheIndex = -1;
    int32_t renderMode = 2;
    int32_t tagFlags = 0;
    int32_t ownTagFlags = 0; // the bits of tagFlags the object's own tags set
    double visibility = 1.0;
    HostTag* materialTag = nullptr;
    bool hasCloneFingerprint = false;
    CityUint128 cloneFingerprint{0, 0};
    uint64_t userDataHash = 0;
    int64_t instanceCount = -1;

    // Recomputes the entry unless it already holds the object reached under the same parent; the
    // same object under another parent takes only its visibility and tag flags again.
    void Set(HostObject* object, const ObjectPathEntry* parent, PathEntryScratch& scratch);
    const LayerData* DisplayRecord();
};
using ObjectPathEntries = std::vector<ObjectPathEntry>;

// The changes a scan saw.
struct ChangeReasons {
    uint8_t objectsChanged = 0;
    uint8_t instanceSourcesChanged = 0;
    uint8_t referencedObjectsChanged = 0;
    uint8_t materialsChanged = 0;
    uint8_t objectSetChanged = 0;
    uint8_t fingerprintsChanged = 0;
    uint8_t attributesChanged = 0;
    uint8_t transformsChanged = 0;
};

// Selection-mode bits of a frame.
enum : Int32 {
    SELECT_SELF = 1,
    SELECT_WITH_ANCESTORS = 2,
    SELECT_ADD_TOP_ANCESTORS = 4,
    SELECT_LIGHTS_BY_TEST = 8,
    SELECT_LIGHTS_ALWAYS = 16,
    SELECT_LIGHTS_NEVER = 32,
};

// Item kinds the classification answers besides the translated ones.
enum : int32_t {
    ITEM_FORCED_PARTICLES = 7,
    ITEM_NOT_TRANSLATED = 1024,
};

// Answer of an instance query of kind 2: a point cloud's instance sources.
struct InstanceSourceData {
    int32_t mode = 0;
    std::vector<uint64_t> entries;
    std::vector<uint64_t> slots; // as many as entries, all ones
    std::vector<Matrix> matrices;

    static void Hash(const InstanceSourceData& data, CityUint128& hash);
};

// Answer of an instance query of kind 3; the answering object owns the arrays.
struct ObjectInstanceData {
    int64_t count = 0;
    HostObject* const* objects = nullptr;
    const int32_t* indices = nullptr;
    const Matrix* matrices = nullptr;
    const Vector* values = nullptr;
    bool relative = false;

    static void Hash(const ObjectInstanceData& data, const HostObject* object, CityUint128& entryHash,
                     CityUint128& matrixHash);
};

// The instance-query protocol other plug-ins' objects answer (message 9, container 1040185).
constexpr Int32 MSG_INSTANCE_QUERY = 9;
constexpr Int32 ID_INSTANCE_QUERY = 1040185;
bool QueryInstanceSources(HostObject* object, InstanceSourceData& data);
bool QueryObjectInstances(HostObject* object, ObjectInstanceData& data);

// A point cloud's instance sources; the slots of the data hold the link ids of the source objects
// (-1: none).
struct InstanceSourceEntry {
    InstanceSourceData data;
    std::vector<HostObject*> sources; // resolved in the document of the last pass
};
void HashInstanceSources(const InstanceSourceEntry& entry, CityUint128& hash);

// Classification helpers of the scan.
bool IsOrnatrixHair(const HostObject* object);
bool ReadParticleSourceFlag(const HostObject* object);
// Adds the listed objects, with their caches, to the mesh set (renderable polygon caches) and the
// proxy set (proxy objects).
void CollectObjectListMembers(const BaseContainer* objectList, Int32 id, const HostDocument* document,
                              HostObjectSet& meshes, HostObjectSet& proxies);
// The selection of a frame's selection mode (empty for mode 0).
void CollectDocumentObjects(HostObjectSet& set, HostDocument* document, Int32 mode);

// Change counts and hashes of host objects.
int32_t ObjectDirtyCount(const HostObject* object);
int32_t TagDirtyCount(const HostObject* object);
uint64_t UserDataHash(const HostElement* element, uint64_t seed);

// The inverse of a placement; the identity when the axes are degenerate.
Matrix InvertMatrix(const Matrix& m);
// Link ids joined by "/", "^" before instance elements, "#" clone or instance index after them.
std::string BuildObjectPathKey(const LinkPath& path);
// The same, written over key.
void BuildObjectPathKey(const LinkPath& path, std::string& key);

// Everything a walker hands to the record step.
struct TrackPathContext {
    const std::vector<PathElement>* path = nullptr;
    const std::vector<struct CloneMap>* cloneStack = nullptr;
    bool asParticles = false;
    bool forcedKind7 = false;
    bool multiInstanceExpands = true; // false for the instance-source walk
};

// The clone targets a clone-instance generator makes: target object -> matrix and clones.
struct CloneTarget {
    Matrix matrix;
    std::vector<CloneEntry> entries;
};
struct CloneMap {
    HostObject* generator = nullptr;
    int32_t targetIndex = 0;
    std::map<HostObject*, CloneTarget, HostObjectOrder> targets;
};

struct ObjectTrackerChecksums {
    CityUint128 nameHash{0, 0};
    CityUint128 transformHash{0, 0};
    uint64_t fingerprintA = 0;
    uint64_t fingerprintB = 0;
    CityUint128 instanceSourceHash{0, 0};
    uint64_t attributeSum = 0;
    uint64_t referencedSum = 0;
    uint64_t materialSum = 0;
    friend bool operator==(const ObjectTrackerChecksums&, const ObjectTrackerChecksums&) = default;
};

class ObjectTracker {
public:
    ObjectTracker();
    ~ObjectTracker();
    ObjectTracker(const ObjectTracker&) = delete;
    ObjectTracker& operator=(const ObjectTracker&) = delete;

    // Walks the frame's document, fills its per-kind tables and answers 0 (nothing changed),
    // 1 (transforms only) or 2 (full update).
    int Scan(FrameInfo& frame, ChangeReasons* reasons);
    // Re-creates the records of the tracked paths in the frame's document (a motion sample's).
    void ResolveObjects(FrameInfo& frame);
    void ClearPending();
    void Reset();

    int32_t ClassifyObject(const std::vector<PathElement>& path, LinkPath& linkPath, FrameInfo& frame,
                           const TrackPathContext& context, bool& changed);
    TrackedObject* TrackPath(FrameInfo& frame, const TrackPathContext& context, ObjectPathEntries& entries,
                             bool& changed, int32_t mode);
    TrackedObject* AcquireTrackedObject(int32_t kind, const LinkPath& linkPath, const std::vector<PathElement>& path,
                                        ObjectPathEntries& entries, FrameInfo& frame, bool expandable, int32_t mode,
                                        const CloneRecordList* cloneRecords);
    bool UpdateTrackedObject(TrackedObject& record, ObjectPathEntries& entries, FrameInfo& frame, bool expandable,
                             int32_t mode, const CloneRecordList* cloneRecords);
    const CloneRecordList& StoreCloneRecords(const std::string& pathKey, CloneRecordList records);

    ObjectLink* CreateLink(HostObject* object, int32_t kind);
    ObjectLink* FindLink(const HostObject* object) const;
    ObjectLink* LinkAt(uint64_t linkId) const;
    // The link id of the record's leaf, as its scan left it at the end of its link path (the
    // index's answer for the leaf then, found without a lookup); the index's for a record without
    // a path. False when the leaf has no link.
    bool LeafLinkId(const TrackedObject& record, uint64_t& linkId) const;
    InstanceSourceEntry* FindEntry(const TrackedObject& object);
    // The top-most host objects (climbing cache owners) behind the scene's mesh geometries whose
    // core mesh is the given one, and behind the point clouds placing that mesh at their points.
    void FindHostObjects(const Scene& scene, HostObjectSet& out, const LWMesh* rendererObject,
                         const HostDocument* document) const;

    // An instance the walk could not follow because it contains itself: warned about once while
    // the cycle lasts.
    void ReportInstanceCycle(const HostObject* instance, const HostObject* reference);

    // The object path name of a leaf object (without prefix), computed once per pass.
    const std::string& PathNameOf(const HostObject* object);

    // Read by tests and the scene.
    uint64_t ScanCount() const { return m_scanCounter; }
    size_t LinkCount() const { return m_links.size(); }
    size_t PoolSize() const { return m_poolSize; }
    size_t RecordsHandedOut() const { return m_handedOut; }
    const ObjectTrackerChecksums& Checksums() const { return m_sums; }
    const TrackedPathMap& TrackedPaths() const { return m_trackedPaths; }
    const std::map<uint64_t, InstanceSourceEntry>& InstanceSources() const { return m_instanceSources; }

private:
    friend class TrackerWalker;
    friend class InstanceSourceWalker;
    friend void ExpandTrackedObject(TrackedObject&, ObjectPathEntries&, int32_t, const CloneRecordList*, bool,
                                    ObjectTracker&, FrameInfo&);
    void RebuildLinkIndex(const HostDocument* document);
    void ClearPerScan();
    int32_t DecideKind(HostObject* object, bool isLeaf, FrameInfo& frame, const TrackPathContext& context) const;
    // Hands the scan's records to the frame's tables and its paths to the tracked-path set; both
    // are kept as they are when the scan handed out the same records for the same paths.
    void CommitScan(FrameInfo& frame);
    bool FrameTablesMatch(const FrameInfo& frame) const;
    void SnapshotFrameTables(const FrameInfo& frame);

    std::map<std::string, CloneRecordList> m_cloneRecords;
    TrackedPathMap m_trackedPaths;
    std::vector<std::unique_ptr<ObjectLink>> m_links;
    std::unordered_map<const HostObject*, uint64_t> m_linkIndex;
    std::vector<HostObject*> m_resolvedLinks; // per link: its object when the index was built
    bool m_linkIndexValid = false;
    // The classification's link lookups of the last scan, in walk order: an unchanged document
    // asks for the same objects in the same order, so the next scan finds each link by a look at
    // the next entry instead of a hash lookup that misses the cache. Valid while the link index
    // is not rebuilt.
    struct LinkLookup {
        const HostObject* object;
        uint64_t linkId;
    };
    std::vector<LinkLookup> m_lastLookups, m_lookups;
    size_t m_lookupCursor = 0;
    ObjectLink* FindLinkInWalkOrder(const HostObject* object);
    std::unordered_map<const HostObject*, std::string> m_nameCache; // objects without a link
    uint64_t m_pass = 1;

    // Reuse of the last scan's results by an unchanged rescan.
    struct EnteredRecord {
        int32_t kind;
        TrackedObject* record;
    };
    bool m_inScan = false;
    bool m_samePaths = true;               // every record of this scan kept its last path
    std::vector<EnteredRecord> m_entered;  // this scan's records for the frame, in hand-out order
    std::vector<int32_t> m_kinds;          // per pool index: the kind entered this scan, -1 none
    std::vector<int32_t> m_committedKinds; // the same for the last committed scan
    struct PathRecord {
        TrackedObject* record;
        int32_t mode;
        friend bool operator==(const PathRecord&, const PathRecord&) = default;
    };
    std::vector<PathRecord> m_pathRecords, m_committedPathRecords; // records of tracked paths
    bool m_trackedPathsValid = true;
    std::vector<std::vector<const TrackedObject*>> m_committedTables; // per kind, in table order
    ObjectTrackerChecksums m_sums;
    // Records live in blocks: a first scan of many objects makes few allocations, and records
    // handed out one after another sit side by side.
    static constexpr size_t kPoolBlock = 256;
    std::vector<std::unique_ptr<TrackedObject[]>> m_poolBlocks;
    size_t m_poolSize = 0;
    size_t m_handedOut = 0;
    // Buffers of the record step, kept between paths.
    LinkPath m_linkPathScratch;
    std::string m_keyScratch;
    uint64_t m_scanCounter = 0;
    std::map<uint64_t, InstanceSourceEntry> m_instanceSources;
    bool m_scanned = false;
    // Instances that contain themselves: found by this scan, and warned about by earlier ones.
    std::set<const HostObject*> m_cyclesFound, m_cyclesWarned;

    // Options of the pass in progress.
    bool m_gatherClones = true;
    bool m_hairFlag = false;
    bool m_environmentAsLight = false;
};

// Adds the clone and multi-instance combinations of a record as derived records.
void ExpandTrackedObject(TrackedObject& record, ObjectPathEntries& entries, int32_t kind,
                         const CloneRecordList* cloneRecords, bool multiInstances, ObjectTracker& tracker,
                         FrameInfo& frame);
// Evaluates the path into the record's names, matrix, colours and visibility; false when the path
// does not render.
bool EvaluateObjectPath(TrackedObject& record, ObjectPathEntries& entries, const CloneRecordList* cloneRecords,
                        const std::string& namePrefix, const HostDocument* document, const Vector& defaultColour,
                        uint64_t& userDataSum);
