#include "MenuText.h"

#include <gtest/gtest.h>
#include <kx/host.h>

namespace {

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
        for (const auto& [id, text] : entries)
            c.Append(id, HostString(text));
        return c;
    };
    const BaseContainer base = build({{1, "a"}, {2, "b"}, {0, "x"}, {0, "y"}});
    EXPECT_EQ(base, build({{2, "b"}, {0, "x"}, {1, "a"}, {0, "y"}})) << "as before repeated ids existed";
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
    EXPECT_EQ(menu.EntryValue(0)->EditContainer(), nullptr);
}
