/*
 * Checks when two object keys count as equal and which shaders a change tracker reports. KeyOf
 * builds a key from an element, a name and a flag mask; the key tests alter the host element or
 * one input and compare against a freshly built key. The tracker test runs one tracker through
 * successive Update calls, so each result depends on what the earlier calls recorded.
 */
#include "base/ObjectKey.h"

#include <gtest/gtest.h>
#include <kxhost/document.h>

#include <memory>

namespace {

struct KeyDoc {
    kxhost::Document doc;
    // Both objects carry the name "A", so their keys can differ only through the node itself.
    kxhost::Object* a = doc.AddObject(Opolygon, "A");
    kxhost::Object* b = doc.AddObject(Opolygon, "A");
};

ObjectKey KeyOf(HostElement* e, const std::string& name, UInt32 flags)
{
    ObjectKey k;
    k.Set(e, name, flags);
    return k;
}

} // namespace

TEST(ObjectKeyTest, EqualUntilTheHostCountsACoveredChange)
{
    KeyDoc d;
    ObjectKey before = KeyOf(d.a, "A", 116);
    EXPECT_TRUE(before == KeyOf(d.a, "A", 116));
    EXPECT_FALSE(before.uniqueId.empty());
    // Kind 1 is outside 116 (0b1110100); kind 4 is inside.
    d.a->SetDirty(1);
    EXPECT_TRUE(before == KeyOf(d.a, "A", 116));
    d.a->SetDirty(4);
    EXPECT_FALSE(before == KeyOf(d.a, "A", 116));
}

TEST(ObjectKeyTest, NodeNameFlagsAndEmptyKeysTellKeysApart)
{
    KeyDoc d;
    ObjectKey ka = KeyOf(d.a, "A", 116);
    ObjectKey kb = KeyOf(d.b, "A", 116);
    EXPECT_FALSE(ka == kb);
    EXPECT_NE(ka.uniqueId, kb.uniqueId);
    EXPECT_FALSE(ka == KeyOf(d.a, "A renamed", 116));

    ObjectKey reset;
    reset.Reset(118);
    ObjectKey kept = reset;
    // Passing 0 as flags leaves the mask from Reset in place: kept still holds 118 and so differs
    // from ka, built with 116.
    kept.Set(d.a, "A", 0);
    EXPECT_EQ(kept.dirtyFlags, 118u);
    EXPECT_FALSE(kept == ka);

    ObjectKey empty118, empty116;
    empty118.Reset(118);
    empty116.Reset(116);
    EXPECT_FALSE(empty118 == empty116);
    ObjectKey fromNull = KeyOf(nullptr, "ignored", 118);
    EXPECT_TRUE(fromNull == empty118);
    EXPECT_TRUE(fromNull.name.empty());
}

TEST(ShaderChangeTrackerTest, ReportsNewAndMovedShadersAndForgetsRemovedOnes)
{
    kxhost::Document doc;
    kxhost::Element* s1 = doc.AddShader(Xbitmap, "one");
    kxhost::Element* s2 = doc.AddShader(Xbitmap, "two");
    ASSERT_TRUE(s1 && s2);
    auto* h1 = dynamic_cast<HostShader*>(s1);
    auto* h2 = dynamic_cast<HostShader*>(s2);
    ShaderChangeTracker tracker;
    std::set<HostShader*> changed;
    tracker.Update(changed, &doc);
    EXPECT_EQ(changed, (std::set<HostShader*>{h1, h2}));

    changed.clear();
    tracker.Update(changed, &doc);
    EXPECT_TRUE(changed.empty());

    s2->SetDirty(2);
    tracker.Update(changed, &doc);
    EXPECT_EQ(changed, std::set<HostShader*>{h2});

    changed.clear();
    s1->Remove();
    // Once removed, s1 belongs to the test; this pointer keeps it alive during Update and frees it
    // at the end.
    std::unique_ptr<kxhost::Element> owned(s1);
    tracker.Update(changed, &doc);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(tracker.TrackedCount(), 1u);
}
