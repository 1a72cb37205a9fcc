/*
 * Checks the host's container and description ids. A container keeps its entries in one sequence
 * in which an id may repeat, while lookups by id see the first entry of that id; the tests edit it
 * by id and by position and compare the outcome as text through MenuText. A long run of mixed
 * edits then holds the lookups against the entries, also after copying and moving. Description ids
 * are checked for comparing, ordering and matching once they have more than a few levels.
 */
#include "MenuText.h"

#include <gtest/gtest.h>
#include <kx/host.h>

#include <memory>

namespace {

// The title goes under id 1, so this prints as {1 first}.
BaseContainer Submenu(const char* title)
{
    BaseContainer c;
    c.SetString(1, HostString(title));
    return c;
}

} // namespace

TEST(HostContainer, RepeatedIdsKeepTheirOrderWhileGettersSeeTheFirst)
{
    BaseContainer menu;
    menu.SetString(5, HostString("a"));
    menu.Append(0, Submenu("first"));
    menu.Append(7, HostString("x"));
    menu.Append(0, HostString());
    menu.Append(0, Submenu("second"));
    menu.SetString(5, HostString("b")); // replaces in place
    menu.Append(5, HostString("c"));

    EXPECT_EQ(MenuText(menu), (std::vector<std::string>{"5 b", "0 {1 first}", "7 x", "0 ", "0 {1 second}", "5 c"}));
    ASSERT_TRUE(menu.GetContainer(0));
    EXPECT_EQ(menu.GetContainer(0)->GetString(1).ToUtf8(), "first");
    EXPECT_EQ(menu.GetString(5).ToUtf8(), "b");
    // Counts different ids, not entries: six entries share the ids 5, 0 and 7.
    EXPECT_EQ(menu.Size(), 3u);
    EXPECT_EQ(menu.Entries().size(), 3u);

    const BaseContainer copy = menu;
    EXPECT_EQ(MenuText(copy), MenuText(menu));
    EXPECT_EQ(copy, menu);

    EXPECT_TRUE(menu.Remove(0)) << "every entry of the id goes";
    EXPECT_EQ(MenuText(menu), (std::vector<std::string>{"5 b", "7 x", "5 c"}));
    EXPECT_FALSE(menu.Remove(0));
    menu.Set(0, HostString("again"));
    EXPECT_EQ(MenuText(menu).back(), "0 again") << "a removed id comes back at the end";
    menu.Clear();
    EXPECT_TRUE(menu.Sequence().empty());
    EXPECT_EQ(menu.Size(), 0u);
}

TEST(HostContainer, EqualityWeighsRepeatedEntriesButNotTheOrderOfDifferentIds)
{
    auto build = [](std::initializer_list<std::pair<Int32, const char*>> entries) {
        BaseContainer c;
        // Append keeps repeated ids where a setter would replace the first, so the list arrives
        // entry by entry.
        for (const auto& [id, text] : entries)
            c.Append(id, HostString(text));
        return c;
    };
    const BaseContainer base = build({{1, "a"}, {2, "b"}, {0, "x"}, {0, "y"}});
    EXPECT_EQ(base, build({{2, "b"}, {0, "x"}, {1, "a"}, {0, "y"}})) << "as before repeated ids existed";
    // Same entries, but the two of id 0 have changed places, and the order within one id counts.
    EXPECT_NE(base, build({{1, "a"}, {2, "b"}, {0, "y"}, {0, "x"}}));
    EXPECT_NE(base, build({{1, "a"}, {2, "b"}, {0, "x"}}));
    EXPECT_NE(base, build({{1, "a"}, {2, "b"}, {0, "x"}, {0, "y"}, {0, "y"}}));

    // Set over a first entry keeps the repeats after it.
    BaseContainer c = base;
    c.SetString(0, HostString("z"));
    EXPECT_EQ(MenuText(c), (std::vector<std::string>{"1 a", "2 b", "0 z", "0 y"}));
}

TEST(HostContainer, EntriesByPositionInsertAfterAndEditInPlace)
{
    BaseContainer menu;
    menu.Append(3, HostString("a"));
    // MenuText shows no value for an integer, so this entry reads "2 " below.
    menu.Append(2, Int32(1));
    menu.Append(3, HostString("b"));
    BaseContainer sub;
    sub.SetString(4, HostString("S"));
    menu.Append(1, sub);
    ASSERT_EQ(menu.EntryCount(), 4u);
    EXPECT_EQ(menu.EntryId(2), 3);
    EXPECT_EQ(menu.EntryValue(2)->GetString().ToUtf8(), "b");
    EXPECT_EQ(menu.EntryValue(4), nullptr);

    // Before the first entry of its id, between two of them, after the last, and past the end.
    menu.InsertAfter(0, 1, BaseContainer());
    // Positions refer to the sequence as it is at each call. The first insertion gives 3 a, 1 {},
    // 2, 3 b, 1 {4 S}; this one puts a2 at index 1, which moves "3 b" to index 4, where the next
    // call inserts after it.
    menu.InsertAfter(0, 3, HostString("a2"));
    menu.InsertAfter(4, 3, HostString("b2"));
    menu.InsertAfter(99, 2, Int32(1));
    EXPECT_EQ(MenuText(menu), (std::vector<std::string>{"3 a", "3 a2", "1 {}", "2 ", "3 b", "3 b2", "1 {4 S}", "2 "}));
    EXPECT_EQ(menu.GetString(3).ToUtf8(), "a") << "the getters still see the first entry";

    // A sub-menu's container is the stored one.
    BaseContainer* inner = menu.EntryValue(6)->EditContainer();
    ASSERT_NE(inner, nullptr);
    inner->Append(3, HostString("c"));
    EXPECT_EQ(MenuText(menu)[6], "1 {4 S|3 c}");
    // An entry that holds a string has no container to edit.
    EXPECT_EQ(menu.EntryValue(0)->EditContainer(), nullptr);
}

// The lookups answer what the entries hold after every kind of edit, in copies and moved
// containers too (a copy's lookups must not reach into the container it came from).
TEST(HostContainer, LookupsFollowEveryEditCopyAndMove)
{
    // Compares each lookup with the entries for ids on both sides of the range in use. It compares
    // addresses, not values, so a lookup that still points into another container fails even if
    // the contents are equal.
    auto agree = [](const BaseContainer& c, const char* step) {
        for (Int32 id = -2; id < 40; ++id) {
            const auto entry = c.Entries().find(id);
            const HostVariant* found = c.Find(id);
            ASSERT_EQ(found != nullptr, entry != c.Entries().end()) << step << ", id " << id;
            EXPECT_EQ(c.Has(id), found != nullptr) << step << ", id " << id;
            if (found) {
                EXPECT_EQ(found, &entry->second) << step << ", id " << id;
            }
        }
    };
    BaseContainer c;
    // A fixed start gives the same edits on every run, so a failure can be repeated.
    UInt32 state = 12345;
    for (int k = 0; k < 400; ++k) {
        // Unsigned arithmetic wraps, which is wanted here. Id and operation come from the higher
        // bits, as the low bits of such a generator repeat after short cycles.
        state = state * 1664525u + 1013904223u;
        const Int32 id = Int32((state >> 8) % 38);
        switch ((state >> 24) % 5) {
        case 0: c.SetInt32(id, k); break;
        case 1: c.Append(id, HostVariant(Int32(k))); break;
        case 2: c.Remove(id); break;
        // The id doubles as the position; a position past the end appends.
        case 3: c.InsertAfter(size_t(id), id + 1, HostVariant(Int32(k))); break;
        default: c.SetFloat(id, 0.5 * k); break;
        }
        agree(c, "edit");
    }
    // Guards against a run whose removals left too little to make the copy checks meaningful.
    ASSERT_GT(c.Size(), 5u);
    auto copy = std::make_unique<BaseContainer>(c);
    BaseContainer assigned(7);
    // Gives the target a lookup of its own, which the assignment has to replace.
    assigned.SetInt32(3, 1);
    assigned = *copy;
    // The source is destroyed first, so lookups still tied to it would be caught.
    copy.reset();
    agree(assigned, "copy of a copy that is gone");
    EXPECT_EQ(assigned, c);
    // The edits reach id 38 at most, so 39 is new to the copy and must not appear in the original.
    assigned.SetInt32(39, 1);
    agree(assigned, "an id added to the copy");
    EXPECT_FALSE(c.Has(39));
    BaseContainer moved(std::move(assigned));
    agree(moved, "moved");
    BaseContainer target;
    target = std::move(moved);
    agree(target, "move-assigned");
    target.Clear();
    agree(target, "cleared");
}

// Ids deeper than the levels held in place compare, order and match as shallow ones do.
TEST(HostDescriptionId, LevelsPastThoseHeldInPlaceCompareOrderAndMatch)
{
    auto id = [](std::initializer_list<Int32> levels) {
        DescriptionId d;
        for (Int32 l : levels)
            d.PushId(DescLevel{l, 0, 0});
        return d;
    };
    const DescriptionId five = id({1, 2, 3, 4, 5});
    EXPECT_EQ(five.GetDepth(), 5);
    EXPECT_EQ(five[3].id, 4);
    EXPECT_EQ(five[4].id, 5);
    EXPECT_EQ(five, id({1, 2, 3, 4, 5}));
    EXPECT_NE(five, id({1, 2, 3, 4, 6}));
    EXPECT_NE(five, id({1, 2, 3, 4}));
    // A shorter id comes before the longer one that continues it.
    EXPECT_TRUE(id({1, 2, 3, 4}) < five);
    // The fourth level decides, 4 against 5, although the left id is longer.
    EXPECT_TRUE(five < id({1, 2, 3, 5}));
    EXPECT_FALSE(five < five);
    EXPECT_TRUE(id({1, 2, 3, 4}).IsPartOf(five));
    EXPECT_TRUE(id({1, 2}).IsPartOf(five));
    EXPECT_FALSE(id({1, 2, 3, 5}).IsPartOf(five));
    EXPECT_TRUE(five.Matches(DescriptionId(five)));
    DescriptionId typed = id({1, 2, 3});
    // One level differs by type and the next by creator, so both kinds of zero in the plain id are
    // tried; equality below still tells the two apart.
    typed.PushId(DescLevel{4, 19, 0});
    typed.PushId(DescLevel{5, 0, 7});
    EXPECT_TRUE(typed.Matches(five)) << "a type or creator of 0 matches any";
    EXPECT_NE(typed, five);
    EXPECT_EQ(DescriptionId(7), DescriptionId(DescLevel{7, 0, 0}));
}
