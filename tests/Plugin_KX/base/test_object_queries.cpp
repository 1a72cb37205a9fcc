/*
 * Builds small host scenes and checks what the object queries answer about visibility,
 * classification, change checksums and whole documents. Add places objects in the fixture's
 * document, while Make creates free ones that are handed over as caches. Some tests are tables
 * compared in a loop; others change one scene step by step, so their checks depend on the order of
 * the lines. Capability flags are shared state beyond a single test and go back to 0 before the
 * base fixture cleans up.
 */
#include "support/HostDocumentFixture.h"

#include "base/HostEnvironment.h"
#include "base/ObjectQueries.h"

#include <kxhost/scene.h>
#include <kxhost/tracking.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using kxhost::Object;

namespace {

// Creates an object outside the document and passes its ownership to the caller, usually straight
// on to SetCache or SetDeformCache. The cast is unchecked, so type must be one for which the host
// makes an Object.
std::unique_ptr<Object> Make(Int32 type, const char* name)
{
    auto e = kxhost::MakeElement(type);
    e->SetName(HostString(name));
    return std::unique_ptr<Object>(static_cast<Object*>(e.release()));
}

// The link lives in the instance's own data container, so it can be set after both ends exist. The
// cycle cases rely on that to close a loop with their last call.
void Link(Object* instance, const HostElement* target)
{
    instance->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, target);
}

// The cast is unchecked, so o must really be a polygon object, including when it arrives as a
// cache or under a plug-in type number. The object gets three points and count polygons, and is
// returned so that the call can be nested in a check.
Object* WithPolygons(Object* o, Int32 count)
{
    static_cast<kxhost::PolygonObject*>(o)->ResizeObject(3, count);
    return o;
}

Matrix At(double x)
{
    Matrix m;
    m.off = Vector(x, 0, 0);
    return m;
}

} // namespace

class ObjectQueriesTest : public HostDocumentFixture {
protected:
    // The flags are reset here because a test may leave some set. Without this, the table test's
    // rows for types "without capability" could see flags left over from the capability test and
    // fail depending on the order of the tests.
    void TearDown() override
    {
        SetCapabilityFlags(0);
        HostDocumentFixture::TearDown();
    }
    // Static, so that the builder lambdas in the case table can call it without capturing the test
    // object.
    static Object* Add(Int32 type, const char* name, Object* parent = nullptr) { return doc().AddObject(type, name, parent); }
};

// ---------------------------------------------------------------- visibility

TEST_F(ObjectQueriesTest, RenderEnabledFollowsInstanceChainsButNotParents)
{
    struct Case {
        const char* what;
        // Held as a function and not as a finished object, so that each scene is built inside the
        // loop, after the active document has been cleared, and no case sees the objects of
        // another.
        std::function<Object*()> build;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"default mode below a parent switched off",
         [] {
             Object* parent = Add(Onull, "P");
             parent->SetMode(OBJECT_MODE_RENDER, MODE_OFF);
             return Add(Opolygon, "O", parent);
         },
         true},
        {"render mode off",
         [] {
             Object* o = Add(Opolygon, "O");
             o->SetMode(OBJECT_MODE_RENDER, MODE_OFF);
             return o;
         },
         false},
        {"disabled", [] {
             Object* o = Add(Opolygon, "O");
             o->SetMode(OBJECT_MODE_ENABLED, 0);
             return o;
         },
         false},
        {"instance of a disabled object",
         [] {
             Object* target = Add(Opolygon, "T");
             target->SetMode(OBJECT_MODE_ENABLED, 0);
             Object* i = Add(Oinstance, "I");
             Link(i, target);
             return i;
         },
         false},
        {"instance switched off",
         [] {
             Object* i = Add(Oinstance, "I");
             Link(i, Add(Opolygon, "T"));
             i->SetMode(OBJECT_MODE_RENDER, MODE_OFF);
             return i;
         },
         false},
        {"instance of an instance of an object",
         [] {
             Object* inner = Add(Oinstance, "Inner");
             Link(inner, Add(Opolygon, "T"));
             Object* outer = Add(Oinstance, "Outer");
             Link(outer, inner);
             return outer;
         },
         true},
        {"instance of itself",
         [] {
             Object* i = Add(Oinstance, "I");
             Link(i, i);
             return i;
         },
         false},
        {"two instances linking each other",
         [] {
             Object* a = Add(Oinstance, "A");
             Object* b = Add(Oinstance, "B");
             Link(a, b);
             Link(b, a);
             return a;
         },
         false},
        {"a chain of twelve instances",
         [] {
             // The first instance links to T and each later one to the instance before it, so the
             // query has to pass twelve links before it reaches an ordinary object. Together with
             // the cycle of the same length below, this rules out a small fixed depth limit as the
             // way to detect loops.
             Object* next = Add(Opolygon, "T");
             for (int i = 0; i < 12; ++i) {
                 Object* inst = Add(Oinstance, "I");
                 Link(inst, next);
                 next = inst;
             }
             return next;
         },
         true},
        {"a cycle through twelve instances",
         [] {
             Object* first = Add(Oinstance, "I0");
             Object* next = first;
             for (int i = 1; i < 12; ++i) {
                 Object* inst = Add(Oinstance, "I");
                 Link(inst, next);
                 next = inst;
             }
             // Closes the loop: I0 now links to the last instance, which leads back to I0 through
             // the other ten. Without this line I0 would have no link, which also gives false, and
             // the case would pass without any cycle being tested.
             Link(first, next);
             return next;
         },
         false},
    };
    for (const Case& c : cases) {
        host().SetActiveDocument(nullptr);
        Object* o = c.build();
        EXPECT_EQ(IsRenderEnabled(o, &doc()), c.enabled) << c.what;
        // Both variants must agree on every row, the cyclic ones included, so a change to one of
        // them has to be carried over to the other.
        EXPECT_EQ(IsRenderEnabledChecked(o, &doc()), c.enabled) << c.what;
    }
}

TEST_F(ObjectQueriesTest, RenderEnabledOfAnInstanceWithoutLinkIsReportedAndFalse)
{
    Object* i = Add(Oinstance, "I");
    // Emptied first, so that the message found below can only come from the query on the instance
    // without a link.
    host().ClearConsole();
    EXPECT_FALSE(IsRenderEnabled(i, &doc()));
    EXPECT_NE(host().ConsoleText().find("Utils(809)"), std::string::npos);
    EXPECT_FALSE(IsRenderEnabled(nullptr, &doc()));
}

TEST_F(ObjectQueriesTest, EditorVisibilityTakesLayerOwnModeThenFirstDecidingParent)
{
    doc().AddLayer("hidden", LayerData{false, false, true, false});
    doc().AddLayer("shown");
    Object* off = Add(Onull, "Off");
    off->SetMode(OBJECT_MODE_EDITOR, MODE_OFF);
    Object* mid = Add(Onull, "Mid", off);
    Object* leaf = Add(Opolygon, "Leaf", mid);
    Object* on = Add(Opolygon, "On", off);
    on->SetMode(OBJECT_MODE_EDITOR, MODE_ON);
    // Mode ON on a hidden layer sets the two rules against each other; the false result below
    // shows that the layer is decided before the object's own mode.
    Object* onLayer = Add(Opolygon, "OnHiddenLayer");
    onLayer->SetMode(OBJECT_MODE_EDITOR, MODE_ON);
    onLayer->SetLayer("hidden");
    Object* shownLayer = Add(Opolygon, "OnShownLayer");
    shownLayer->SetLayer("shown");
    Object* top = Add(Opolygon, "Top");

    EXPECT_FALSE(IsEditorVisible(leaf)); // default below default below off
    // Its own MODE_ON settles the answer before the parent Off is asked. Leaf has no such mode, so
    // for it the walk goes on through Mid up to Off.
    EXPECT_TRUE(IsEditorVisible(on));
    EXPECT_FALSE(IsEditorVisible(off));
    EXPECT_FALSE(IsEditorVisible(onLayer));
    EXPECT_TRUE(IsEditorVisible(shownLayer));
    EXPECT_TRUE(IsEditorVisible(top));
    EXPECT_FALSE(IsEditorVisible(nullptr));
}

// ---------------------------------------------------------------- classification

TEST_F(ObjectQueriesTest, PolygonCacheFollowsDeformCacheFirstAndOneInstanceOnly)
{
    Object* gen = Add(Onull, "Gen");
    gen->SetCache(Make(Onull, "Generated"));
    gen->SetDeformCache(Make(Opolygon, "Deformed"));
    // Gen's ordinary cache is a null object, so the polygon object can only come from the deform
    // cache. Passing false shows that instance following plays no part here.
    EXPECT_EQ(GetPolygonCache(gen, &doc(), false), gen->GetDeformCache()->ToPolygonObject());

    Object* inner = Add(Oinstance, "Inner");
    Link(inner, gen);
    Object* outer = Add(Oinstance, "Outer");
    Link(outer, inner);
    EXPECT_EQ(GetPolygonCache(inner, &doc(), true), gen->GetDeformCache()->ToPolygonObject());
    EXPECT_EQ(GetPolygonCache(inner, &doc(), false), nullptr);
    EXPECT_EQ(GetPolygonCache(outer, &doc(), true), nullptr); // the second instance is not followed
    // With a polygon cache of its own, inner can answer directly: outer takes its single instance
    // step to inner and finds the cache there, so no second step is needed.
    inner->SetCache(Make(Opolygon, "InstanceCache"));
    EXPECT_EQ(GetPolygonCache(outer, &doc(), true), inner->GetCache()->ToPolygonObject());

    host().ClearConsole();
    EXPECT_EQ(GetPolygonCache(nullptr, &doc(), true), nullptr);
    EXPECT_NE(host().ConsoleText().find("Utils(1442)"), std::string::npos);
}

TEST_F(ObjectQueriesTest, LastPolygonDeformIsTheEndOfTheCachesDeformChain)
{
    Object* gen = Add(Onull, "Gen");
    EXPECT_EQ(GetLastPolygonDeform(gen), nullptr);
    gen->SetCache(Make(Opolygon, "Cache"));
    EXPECT_EQ(GetLastPolygonDeform(gen), nullptr); // a cache without deform cache
    auto* cache = static_cast<Object*>(gen->CacheRoot());
    cache->SetDeformCache(Make(Opolygon, "D1"));
    // D1 now belongs to cache, so it is fetched from there to receive D2. The chain runs Cache,
    // D1, D2, and the query must return its last member, not the first deform cache it meets.
    static_cast<Object*>(cache->DeformCacheRoot())->SetDeformCache(Make(Opolygon, "D2"));
    ASSERT_NE(GetLastPolygonDeform(gen), nullptr);
    EXPECT_EQ(GetLastPolygonDeform(gen)->GetName().ToUtf8(), "D2");
}

TEST_F(ObjectQueriesTest, RenderablePolygonCacheNeedsPolygonsAndAnAcceptedOwner)
{
    RegisterType(PluginKind::Object, 1038649); // "Olwproxy"
    Object* empty = Add(Opolygon, "Empty");
    Object* one = WithPolygons(Add(Opolygon, "One"), 1);
    EXPECT_FALSE(IsRenderablePolygonCache(empty));
    EXPECT_TRUE(IsRenderablePolygonCache(one));
    // This object does have a polygon, so it is refused for its type and not for its count.
    EXPECT_FALSE(IsRenderablePolygonCache(WithPolygons(Add(1024476, "Excluded"), 1)));

    struct Owner {
        Int32 type;
        const char* cacheName;
        bool renderable;
    };
    // The two rows for 1017305 differ only in the cache's name, so for that owner type the name
    // decides. The rows for 1038649 and 1051530 are refused whatever the owner contains here, and
    // the null object stands for an ordinary owner.
    for (const Owner& o : {Owner{1017305, "__hair_dummy_ignore__", false}, Owner{1017305, "Strands", true},
                           Owner{1038649, "Proxy", false}, Owner{1051530, "Fluid", false}, Owner{Onull, "Other", true}}) {
        Object* owner = Add(o.type, "Owner");
        owner->SetCache(Make(Opolygon, o.cacheName));
        // One polygon in each cache gets past the count rule seen with Empty, which leaves the
        // owner as the only reason for a refusal.
        WithPolygons(owner->CacheRoot(), 1);
        EXPECT_EQ(IsRenderablePolygonCache(owner->CacheRoot()), o.renderable) << o.type << " " << o.cacheName;
    }
}

TEST_F(ObjectQueriesTest, TypePredicatesAsATable)
{
    RegisterType(PluginKind::Object, 1036751); // "Olwlight"
    RegisterType(PluginKind::Object, 1038655); // "Olwvolume"
    // Type 1100001 is introduced here with the spline flag in its registration, so the "declared
    // spline maker" row depends on that flag. It must be registered before the table below adds an
    // object of the type.
    PluginRegistration splines;
    splines.kind = PluginKind::Object;
    splines.id = 1100001;
    splines.name = HostString("spline maker");
    splines.info = OBJECTINFO_SPLINES;
    ASSERT_TRUE(host().RegisterPlugin(splines));

    Object* wrapperCamera = Add(1028083, "Wrapped camera");
    wrapperCamera->SetCache(Make(Ocamera, "Camera"));
    Object* emptyWrapper = Add(1032271, "Empty wrapper");
    Object* splineCacheOwner = Add(Onull, "Spline generator");
    splineCacheOwner->SetCache(Make(Ospline, "Spline"));
    Object* volumeOwner = Add(Onull, "Volume generator");
    volumeOwner->SetCache(Make(1039867, "Volume"));
    Object* emitterLink = Add(1027654, "Emitter link");
    Object* emitter = Add(1027133, "Emitter");
    // ResolveExternalEmitter follows the link stored under 17005. The second object holds a link
    // under the same id, but to a polygon object, and must resolve to null instead of handing back
    // the wrong kind of target.
    emitterLink->GetDataInstance()->SetLink(17005, emitter);
    Object* badLink = Add(1027654, "Link to a polygon");
    badLink->GetDataInstance()->SetLink(17005, Add(Opolygon, "P"));

    // Unlike the visibility table, this one stores results: every query runs while the table is
    // being filled, with all objects in one document and before the loop starts. A capability flag
    // needed by a row would have to be set above this point.
    struct Case {
        const char* what;
        bool value;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"host light", IsLightObject(Add(Olight, "L")), true},
        {"plug-in light", IsLightObject(Add(1036751, "LW")), true},
        {"camera in a wrapper", GetCameraObject(wrapperCamera) == wrapperCamera->GetCache(), true},
        {"wrapper without cache is itself", UnwrapCacheObject(emptyWrapper) == emptyWrapper, true},
        {"wrapper without camera", IsCameraObject(emptyWrapper), false},
        {"null unwraps to null", UnwrapCacheObject(nullptr) == nullptr, true},
        {"host particle geometry without capability", IsHostParticleGeometry(Add(1001414, "PG")), false},
        {"particle geometry lookup ignores capability", GetHostParticleGeometry(Add(1001414, "PG")) != nullptr, true},
        {"emitter is a particle object", IsParticleObject(Add(5109, "E")), true},
        {"outside particles without capability", IsExternalParticleObject(emitter), false},
        {"emitter resolves to itself", ResolveExternalEmitter(emitter, &doc()) == emitter, true},
        {"emitter link resolves", ResolveExternalEmitter(emitterLink, &doc()) == emitter, true},
        {"emitter link to a polygon", ResolveExternalEmitter(badLink, &doc()) == nullptr, true},
        {"host volume", IsHostVolumeObject(Add(1039858, "V")), true},
        {"host volume as a cache", IsVolumeObject(volumeOwner), true},
        {"plug-in volume", IsVolumeObject(Add(1038655, "LWV")), true},
        {"TurbulenceFD without capability", IsExternalVolumeObject(Add(1023131, "TFD")), false},
        {"spline source type", IsSplineSource(Add(440000054, "S")), true},
        {"cloner is no spline source", IsSplineSource(Add(1018639, "C")), false},
        {"declared spline maker", IsSplineSource(Add(1100001, "SM")), true},
        {"spline cache", IsSplineSource(splineCacheOwner), true},
        {"polygon is no spline source", IsSplineSource(Add(Opolygon, "P")), false},
        {"clone spline generator is excluded", IsExcludedSplineGenerator(Add(1018655, "CS")), true},
        {"cloner without spline flag is not excluded", IsExcludedSplineGenerator(Add(1018639, "C")), false},
        {"cloner consumes its children", IsGeneratorWithInput(Add(1018639, "C")), true},
        {"instance never does", IsGeneratorWithInput(Add(Oinstance, "I")), false},
        {"cloner is an ignored cache owner", IsIgnoredCacheOwner(Add(1018639, "C")), true},
        {"5105 counts as light when asked", IsTranslatableLight(Add(5105, "A"), true), true},
        {"5105 otherwise not", IsTranslatableLight(Add(5105, "A"), false), false},
        {"plain light", IsTranslatableLight(Add(Olight, "L"), false), true},
        {"render instance needs its mode", IsRenderInstance(Add(Oinstance, "I")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.what;

    Int32 types[] = {Ocamera, Olight};
    // The cache itself is an Ocamera and matches. The wrapper has type 1028083 and does not,
    // because this query compares the object it is given without unwrapping it, unlike
    // GetCameraObject. The last argument is the length of types.
    EXPECT_TRUE(IsInstanceOfAny(wrapperCamera->GetCache(), types, 2));
    EXPECT_FALSE(IsInstanceOfAny(wrapperCamera, types, 2));
}

TEST_F(ObjectQueriesTest, CapabilitiesGateOutsidePluginObjects)
{
    Object* tfd = Add(1023131, "TFD");
    Object* volume = Add(1039162, "Volume");
    Object* fluid = Add(1051530, "Fluid");
    Object* particles = Add(1029007, "Particles");
    Object* geometry = Add(1001414, "Geometry");
    SetCapabilityFlags(0x4);
    EXPECT_TRUE(IsExternalVolumeObject(tfd));
    EXPECT_TRUE(IsTurbulenceFDContainer(tfd));
    EXPECT_FALSE(IsExternalVolumeObject(volume));
    // The new mask replaces the old one instead of adding to it. Bit 0x4 is missing from it, so
    // the TFD object accepted a moment ago is refused, while the other four are now recognised.
    SetCapabilityFlags(0x1 | 0x2 | 0x8 | 0x10);
    EXPECT_FALSE(IsTurbulenceFDContainer(tfd));
    EXPECT_TRUE(IsExternalVolumeObject(volume));
    EXPECT_TRUE(IsExternalVolumeObject(fluid));
    EXPECT_TRUE(IsAnyParticleGeometry(particles));
    EXPECT_TRUE(IsHostParticleGeometry(geometry));
}

TEST_F(ObjectQueriesTest, InputOfGeneratorIsDecidedByTheFirstConsumingAncestor)
{
    Object* cloner = Add(1018639, "Cloner");
    // An instance does not consume its children, so the search upwards from Input passes over it
    // and stops at the enabled cloner.
    Object* viaInstance = Add(Oinstance, "Instance", cloner);
    Object* input = Add(Opolygon, "Input", viaInstance);
    Object* off = Add(1018639, "Off");
    off->SetMode(OBJECT_MODE_ENABLED, 0);
    Object* offInput = Add(Opolygon, "OffInput", off);
    EXPECT_TRUE(IsInputOfGenerator(input));
    EXPECT_FALSE(IsInputOfGenerator(offInput));
    // The search begins with the parent, so a cloner at the top level is not its own input.
    EXPECT_FALSE(IsInputOfGenerator(cloner));
    // The first consuming ancestor decides, even when one further up is enabled.
    Object* nested = Add(Opolygon, "Nested", Add(1018639, "Inner off", cloner));
    dynamic_cast<Object*>(nested->GetUp())->SetMode(OBJECT_MODE_ENABLED, 0);
    EXPECT_FALSE(IsInputOfGenerator(nested));
}

TEST_F(ObjectQueriesTest, GeneratorLightsOfOneKindAreNotTranslated)
{
    Object* gen = Add(1011146, "Light generator");
    gen->SetCache(Make(Olight, "Generated light"));
    HostObject* light = gen->GetCache();
    // The container is edited in place, so each check reads the same cached light with new values.
    // With 100015 at 5, a 90002 value of 8 is refused and 9 is accepted; the last check, with 4
    // and 0, is accepted too.
    BaseContainer* data = light->GetDataInstance();
    data->SetInt32(100015, 5);
    data->SetInt32(90002, 8);
    EXPECT_FALSE(IsTranslatableLight(light, false));
    data->SetInt32(90002, 9);
    EXPECT_TRUE(IsTranslatableLight(light, false));
    data->SetInt32(90002, 0);
    data->SetInt32(100015, 4);
    EXPECT_TRUE(IsTranslatableLight(light, false));
}

TEST_F(ObjectQueriesTest, StatusBit78AndCollectedCachesIncludeDeformCaches)
{
    Object* o = Add(Onull, "O");
    EXPECT_FALSE(IsElementBit78Set(o));
    kxhost::SetStatusBit(o, 78, true);
    EXPECT_TRUE(IsElementBit78Set(o));

    o->SetCache(Make(Opolygon, "Generated"));
    o->SetDeformCache(Make(Opolygon, "Deformed"));
    Object* ignored = Add(Opolygon, "Ignored", o);
    ignored->SetBits(BIT_IGNORE_FOR_RENDER);
    HostObjectSet set;
    CollectCacheObjects(set, o, true, false);
    // The three entries are o, its cache and its deform cache. The child is left out because of
    // its ignore bit while the last argument is false.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.count(o->GetDeformCache()));
    EXPECT_FALSE(set.count(ignored));
    // The set still holds the entries of the first call, so only the presence of the ignored child
    // says anything here, not the size.
    CollectCacheObjects(set, o, true, true);
    EXPECT_TRUE(set.count(ignored));
}

// ---------------------------------------------------------------- checksums

TEST_F(ObjectQueriesTest, ObjectChecksumsFollowCountedChanges)
{
    Object* parent = Add(Onull, "Parent");
    Object* o = Add(Opolygon, "O", parent);
    // These starting values are not taken again, so the steps below build on each other. After the
    // selection change the sum stays one above its start, while GetObjectDirty first moves with
    // the data change and is then exactly one higher.
    const UInt32 dirty = GetObjectDirty(o), state = ObjectStateHash(o), sum = ObjectDirtySum(o);
    o->SetDirty(0x100000); // a kind both sums leave out
    EXPECT_EQ(GetObjectDirty(o), dirty);
    EXPECT_EQ(ObjectDirtySum(o), sum);
    o->SetDirty(DIRTYFLAGS_SELECT); // counted by the flag-word queries only
    EXPECT_EQ(GetObjectDirty(o), dirty);
    EXPECT_EQ(ObjectDirtySum(o), sum + 1);
    parent->SetMl(At(2)); // moves o in the world without touching it
    EXPECT_EQ(GetObjectDirty(o), dirty);
    EXPECT_NE(ObjectStateHash(o), state);
    o->SetDirty(DIRTYFLAGS_DATA);
    EXPECT_EQ(GetObjectDirty(o), dirty + 1);
    EXPECT_NE(ObjectDirtySum(o), sum);
    // An extra kind is left out of the sum.
    EXPECT_EQ(ObjectDirtySum(o) - ObjectDirtySum(o, DIRTYFLAGS_DATA), o->GetDirty(DIRTYFLAGS_DATA));
}

TEST_F(ObjectQueriesTest, InstanceDataHashIsEqualForEqualInputAndChangesWithEachArray)
{
    Object* plain = Add(Oinstance, "Plain");
    plain->SetInstances({At(1)}, {});
    // Plain does have a matrix, but without the mode the array is not read and the seed comes back
    // unchanged.
    EXPECT_EQ(HashInstanceData(plain, 42), 42u); // not in render-instance mode

    auto make = [](const char* name, std::vector<Matrix> m, std::vector<Vector> c) {
        Object* i = Add(Oinstance, name);
        // Needed for the arrays to count at all. Without the mode each hash would equal its seed,
        // as for Plain, and the comparisons below could not tell one array from another.
        i->GetDataInstance()->SetInt32(INSTANCEOBJECT_MODE, INSTANCEMODE_MULTI);
        i->SetInstances(std::move(m), std::move(c));
        return i;
    };
    Object* none = make("None", {}, {});
    EXPECT_EQ(HashInstanceData(none, 42), 42u);
    // A and B hold the same values under different names and must hash alike. Moved changes only
    // the second matrix, from 2 to 3, and Tinted only the second colour, so each array is shown to
    // count by itself, as is the seed.
    Object* a = make("A", {At(1), At(2)}, {Vector(1, 0, 0), Vector(0, 1, 0)});
    Object* b = make("B", {At(1), At(2)}, {Vector(1, 0, 0), Vector(0, 1, 0)});
    Object* moved = make("Moved", {At(1), At(3)}, {Vector(1, 0, 0), Vector(0, 1, 0)});
    Object* tinted = make("Tinted", {At(1), At(2)}, {Vector(1, 0, 0), Vector(0, 1, 1)});
    const uint64_t h = HashInstanceData(a, 42);
    EXPECT_NE(h, 42u);
    EXPECT_EQ(HashInstanceData(b, 42), h);
    EXPECT_NE(HashInstanceData(a, 43), h);
    EXPECT_NE(HashInstanceData(moved, 42), h);
    EXPECT_NE(HashInstanceData(tinted, 42), h);

    // Comes last because the checks above need the library. Without it the hash falls back to the
    // seed, and A no longer counts as a render instance although its mode is still set.
    host().RemoveLibrary(LIBRARY_INSTANCES);
    EXPECT_EQ(HashInstanceData(a, 42), 42u);
    EXPECT_FALSE(IsRenderInstance(a));
}

TEST_F(ObjectQueriesTest, CloneFingerprintIsEqualForEqualInputAndChangesWithEachArray)
{
    auto cloneData = [] {
        HostCloneData d;
        d.dirty = 7;
        // Each array below gets two entries to match this count. There are ten arrays: one of
        // matrices, three of vectors, four of floats and two of integers.
        d.count = 2;
        Matrix m[2] = {At(0), At(1)};
        Vector v[2] = {Vector(1, 2, 3), Vector(4, 5, 6)};
        double f[2] = {0.25, 0.5};
        Int32 n[2] = {3, 4};
        EXPECT_TRUE(kxhost::SetCloneArray(d, CLONEARRAY_MATRIX, m, 2));
        for (Int32 id : {CLONEARRAY_VECTOR1, CLONEARRAY_VECTOR2, CLONEARRAY_VECTOR3})
            EXPECT_TRUE(kxhost::SetCloneArray(d, id, v, 2));
        for (Int32 id : {CLONEARRAY_FLOAT1, CLONEARRAY_FLOAT2, CLONEARRAY_FLOAT3, CLONEARRAY_FLOAT4})
            EXPECT_TRUE(kxhost::SetCloneArray(d, id, f, 2));
        for (Int32 id : {CLONEARRAY_INT1, CLONEARRAY_INT2})
            EXPECT_TRUE(kxhost::SetCloneArray(d, id, n, 2));
        return d;
    };
    const HostCloneData base = cloneData();
    const CityUint128 full = CloneDataFingerprint(&base, true);
    HostCloneData same = cloneData();
    EXPECT_EQ(CloneDataFingerprint(&same, true), full);
    EXPECT_EQ(CloneDataFingerprint(&base, false), (CityUint128{7, 0}));

    // One changed byte in any array changes the fingerprint; without arrays only the counter counts.
    for (const auto& [id, bytes] : base.arrays) {
        HostCloneData changed = cloneData();
        // Flips one bit in the last byte, so a fingerprint that stopped short of an array's end
        // would be caught.
        changed.arrays[id].back() ^= 1;
        EXPECT_NE(CloneDataFingerprint(&changed, true), full) << id;
        EXPECT_EQ(CloneDataFingerprint(&changed, false), (CityUint128{7, 0})) << id;
        HostCloneData absent = cloneData();
        // A missing array must also change the result, so it cannot be skipped as if it made no
        // difference.
        absent.arrays.erase(id);
        EXPECT_NE(CloneDataFingerprint(&absent, true), full) << id;
    }
    HostCloneData counted = cloneData();
    counted.dirty = 8;
    EXPECT_EQ(CloneDataFingerprint(&counted, false), (CityUint128{8, 0}));
    EXPECT_FALSE(kxhost::SetCloneArray(counted, 12345, nullptr, 2));
    EXPECT_FALSE(kxhost::SetCloneArray(counted, CLONEARRAY_INT1, nullptr, 3));

    host().RemoveLibrary(LIBRARY_CLONE_DATA);
    // Without the library even the counter is dropped: the result is 0 and 0, not 7 and 0.
    EXPECT_EQ(CloneDataFingerprint(&base, true), (CityUint128{0, 0}));
}

// ---------------------------------------------------------------- document operations

TEST_F(ObjectQueriesTest, SceneHasNoLightsCountsRenderedLightsOutsideLightCaches)
{
    EXPECT_TRUE(SceneHasNoLights(&doc()));
    Object* off = Add(Olight, "Off");
    off->SetMode(OBJECT_MODE_RENDER, MODE_OFF);
    EXPECT_TRUE(SceneHasNoLights(&doc()));
    // The generated light has the default render mode, so walking into this cache would turn the
    // answer to false, just as the light "On" does further down.
    off->SetCache(Make(Olight, "Generated light")); // a light's cache is never walked
    EXPECT_TRUE(SceneHasNoLights(&doc()));
    Object* viaInstance = Add(Oinstance, "Instance");
    // The instance itself renders, but its target is switched off, so it adds no light.
    Link(viaInstance, off);
    EXPECT_TRUE(SceneHasNoLights(&doc()));
    // The light sits below a group, so finding it requires the walk to go down into children.
    Add(Olight, "On", Add(Onull, "Group"));
    EXPECT_FALSE(SceneHasNoLights(&doc()));
}

TEST_F(ObjectQueriesTest, Type5160SwitchIsClearedWhereverTheWalkReaches)
{
    Object* top = Add(5160, "Top");
    // The values 3 here and 1 on the cached object show that more than one setting counts as on
    // and ends up as 0.
    top->GetDataInstance()->SetInt32(1113, 3);
    Object* holder = Add(Onull, "Holder");
    holder->SetCache(Make(5160, "Cached"));
    holder->CacheRoot()->GetDataInstance()->SetInt32(1113, 1);
    Object* untouched = Add(5160, "Off already");
    // The change counter is compared because the value alone would not reveal a needless write of
    // 0.
    const UInt32 before = untouched->GetDirty(DIRTYFLAGS_DATA);
    ClearType5160Switch(&doc());
    // The default of -1 tells a stored 0 from an entry that is not there.
    EXPECT_EQ(top->GetDataInstance()->GetInt32(1113, -1), 0);
    EXPECT_EQ(holder->CacheRoot()->GetDataInstance()->GetInt32(1113, -1), 0);
    EXPECT_EQ(untouched->GetDirty(DIRTYFLAGS_DATA), before); // nothing written where nothing was on
}

TEST_F(ObjectQueriesTest, EditorVisibilityUpwardsIgnoresTheLayer)
{
    doc().AddLayer("hidden", LayerData{false, false, true, false});
    Object* off = Add(Onull, "Off");
    off->SetMode(OBJECT_MODE_EDITOR, MODE_OFF);
    Object* leaf = Add(Opolygon, "Leaf", Add(Onull, "Mid", off));
    Object* on = Add(Opolygon, "On", off);
    on->SetMode(OBJECT_MODE_EDITOR, MODE_ON);
    // The hidden layer separates the two queries: going upwards, MODE_ON settles the answer as
    // true, while IsEditorVisible looks at the layer and returns false for the same object.
    on->SetLayer("hidden");
    EXPECT_FALSE(IsEditorVisibleUpwards(leaf));
    EXPECT_TRUE(IsEditorVisibleUpwards(on));
    EXPECT_FALSE(IsEditorVisible(on));
    // With no mode set and no parent left to ask, the answer is visible; only a null object gives
    // false without any mode being off.
    EXPECT_TRUE(IsEditorVisibleUpwards(Add(Opolygon, "Top")));
    EXPECT_FALSE(IsEditorVisibleUpwards(nullptr));
}
