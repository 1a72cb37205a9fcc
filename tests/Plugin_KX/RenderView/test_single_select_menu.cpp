// The single-choice menu: one checked entry once any exists, lookup by data, and a change signal
// only when the choice changes.
#include "RenderView/SingleSelectMenu.h"

#include <QAction>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A subclass is needed because QObject::receivers() is protected. It also counts the change
// signals, so a test can compare the number of changes with the final choice.
class ProbeMenu : public SingleSelectMenu {
public:
    ProbeMenu() : SingleSelectMenu("Choice")
    {
        // Connected during construction, so the choice made by the first AddOption is counted too.
        connect(this, &SingleSelectMenu::selectionChanged, [this] { ++changes; });
    }
    int TriggeredReceivers() const { return receivers(SIGNAL(triggered(QAction*))); }
    // Returns all checked texts in menu order, so a second checked entry would show up as an extra
    // element.
    std::vector<std::string> Checked() const
    {
        std::vector<std::string> out;
        for (QAction* a : actions())
            if (a->isChecked())
                out.push_back(a->text().toStdString());
        return out;
    }
    int changes = 0;
};

TEST(SingleSelectMenu, ChoiceCases)
{
    // changes counts from the empty menu on and includes the automatic choice of the first entry.
    struct Case {
        const char* what;
        std::function<void(ProbeMenu&)> steps;
        std::vector<std::string> checked;
        QVariant current;
        int changes;
    };
    const std::vector<Case> cases = {
        {"empty menu", [](ProbeMenu&) {}, {}, QVariant(), 0},
        {"the first entry is chosen at once, later ones unchecked",
         [](ProbeMenu& m) {
             m.AddOption("A", 1);
             m.AddOption("B", 2);
             m.AddOption("C", 3);
         },
         {"A"}, QVariant(1), 1},
        {"choosing another entry",
         [](ProbeMenu& m) {
             m.AddOption("A", 1);
             m.AddOption("B", 2);
             // Adding A chose it, which is change 1, and moving to B is change 2.
             m.SelectData(2);
         },
         {"B"}, QVariant(2), 2},
        {"choosing the chosen entry again",
         [](ProbeMenu& m) {
             m.AddOption("A", 1);
             m.AddOption("B", 2);
             m.SelectData(1);
             // Choosing the current entry by data and then by action emits nothing, so the count
             // stays at 1.
             m.selectOption(m.FindOption(1));
         },
         {"A"}, QVariant(1), 1},
        {"data no entry carries",
         [](ProbeMenu& m) {
             m.AddOption("A", 1);
             m.AddOption("B", 2);
             // An unknown value leaves the present choice alone and does not clear it.
             m.SelectData(7);
         },
         {"A"}, QVariant(1), 1},
        {"a null action",
         [](ProbeMenu& m) {
             m.AddOption("A", 1);
             m.selectOption(nullptr);
         },
         {"A"}, QVariant(1), 1},
        {"an entry without data is its text",
         [](ProbeMenu& m) {
             m.AddOption("Linear");
             m.AddOption("Log");
             // Linear was chosen when it was added, so Log is the second change.
             m.SelectData(QString("Log"));
         },
         {"Log"}, QVariant(QString("Log")), 2},
        {"a click on another entry",
         [](ProbeMenu& m) {
             m.AddOption("A", 1);
             m.AddOption("B", 2);
             // trigger() takes the path of a user's click, not that of SelectData.
             m.FindOption(2)->trigger();
         },
         {"B"}, QVariant(2), 2},
        {"a click on the checked entry keeps it checked",
         [](ProbeMenu& m) {
             m.AddOption("A", 1);
             m.AddOption("B", 2);
             // Triggering a checkable action would normally uncheck it, which would leave the menu
             // without a choice.
             m.FindOption(1)->trigger();
         },
         {"A"}, QVariant(1), 1},
        {"the builder chains entries and separators",
         [](ProbeMenu& m) {
             SingleSelectMenuBuilder(&m).AddOption("A", 1).AddSeparator().AddOption("B", 2).AddOption("C");
             m.SelectData(QString("C"));
         },
         {"C"}, QVariant(QString("C")), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeMenu menu;
        c.steps(menu);
        EXPECT_EQ(menu.Checked(), c.checked);
        EXPECT_EQ(menu.CurrentData(), c.current);
        // Validity is compared on its own, so "no choice" is told apart whatever QVariant equality
        // makes of an invalid value.
        EXPECT_EQ(menu.CurrentData().isValid(), c.current.isValid());
        EXPECT_EQ(menu.changes, c.changes);
        // A connection made per added entry would raise this number with the size of the menu.
        EXPECT_EQ(menu.TriggeredReceivers(), 1) << "triggered is connected once for the menu";
    }
}

TEST(SingleSelectMenu, FindSkipsSeparatorsAndSubmenus)
{
    ProbeMenu menu;
    QAction* separator = menu.addSeparator();
    // The separator and the submenu carry data that would match, so the lookup has to judge the
    // kind of action as well.
    separator->setData(5);
    QMenu* sub = menu.addMenu("More");
    sub->menuAction()->setData(6);
    EXPECT_EQ(menu.FindOption(5), nullptr);
    EXPECT_EQ(menu.FindOption(6), nullptr);
    menu.SelectData(6);
    EXPECT_FALSE(menu.CurrentData().isValid());

    QAction* plain = menu.AddOption("Five", 5);
    EXPECT_EQ(menu.FindOption(5), plain);
    EXPECT_EQ(plain->parent(), &menu) << "the menu owns its entries";
    // The separator, the submenu's action and the plain entry all count as actions.
    EXPECT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions().last(), plain);
}

} // namespace
