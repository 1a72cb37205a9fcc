/*
 * Builds menus from user data records and looks a menu id up again as an attribute name. An
 * entry's id is 1000 plus the index of its record, so it does not depend on how the submenus are
 * sorted. The lookup therefore needs the same records in the same order as the build.
 */
#include "MenuText.h"

#include "UserDataMenu.h"

#include <gtest/gtest.h>

TEST(UserDataMenu, CategoriesBecomeSubmenusInByteOrderWithEntriesInRecordOrder)
{
    // The two B records are not adjacent, so grouping has to collect them across the A record. The
    // predicate that answers false gives the &d& mark; an empty one and one that answers true
    // leave the entry plain.
    const UserDataSource records[] = {
        {HostString("B"), HostString("Object Color"), HostString("objectcolor"), {}},
        {HostString("A"), HostString("Particle Age"), HostString("particleage"), [] { return false; }},
        {HostString("B"), HostString("Clone Index"), HostString("cloneindex"), [] { return true; }},
    };
    BaseContainer menu;
    menu.SetString(5, HostString("kept"));
    BuildUserDataSourceMenu(menu, records, 3);
    EXPECT_EQ(MenuText(menu), (std::vector<std::string>{"5 kept", "0 {1 A|1001 Particle Age&d&}",
                                                        "0 {1 B|1000 Object Color|1002 Clone Index}"}));

    // Byte order, not a collation: capitals before small letters, a two-byte letter after both.
    const UserDataSource cased[] = {
        {HostString("\xc3\x84"), HostString("x"), HostString("x"), {}},
        {HostString("a"), HostString("y"), HostString("y"), {}},
        {HostString("B"), HostString("z"), HostString("z"), {}},
    };
    BaseContainer byBytes;
    BuildUserDataSourceMenu(byBytes, cased, 3);
    EXPECT_EQ(MenuText(byBytes),
              (std::vector<std::string>{"0 {1 B|1002 z}", "0 {1 a|1001 y}", "0 {1 \xc3\x84|1000 x}"}));

    BaseContainer none;
    BuildUserDataSourceMenu(none, records, 0);
    EXPECT_TRUE(none.Sequence().empty());

    // Ids 999 and 1003 lie just outside the three records, so both ends of the range are tried.
    const struct {
        Int32 id;
        const char* attribute; // null: no name
    } names[] = {{999, nullptr}, {1000, "objectcolor"}, {1001, "particleage"}, {1002, "cloneindex"}, {1003, nullptr}};
    for (const auto& n : names) {
        const std::optional<HostString> name = GetUserDataName(n.id, records, 3);
        ASSERT_EQ(name.has_value(), n.attribute != nullptr) << n.id;
        if (n.attribute) {
            EXPECT_EQ(name->ToUtf8(), n.attribute) << n.id;
        }
    }
    // A null array gives no name even though the count says 3.
    EXPECT_FALSE(GetUserDataName(1000, nullptr, 3));
}
