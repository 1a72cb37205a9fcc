// The value controls: soft ranges that widen within the hard range, float steps by truncation
// (and held to the int range), edits that land on the current step, the wrapping dial, the
// mouse, the wheel without focus, and the check box, combo box, file chooser and radio group.
#include "WidgetBench.h"

#include "RenderView/LWValueWidgets.h"

#include <QDir>
#include <QFormLayout>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

TEST(ValueWidgets, SliderSoftRangeWidensWithinTheHardRange)
{
    // Declared before the controls here and in the other tests, so it is destroyed after them and
    // they can leave their parent while it still exists.
    WidgetBench bench;
    std::vector<int> values;
    // The soft range is 0 to 10, the hard range 0 to 100 and the default 0.
    LWSlider slider(bench.group, "Samples", "samples", 0, 10, 0, 100, 0, [&](int v, int) { values.push_back(v); },
                    &bench.window, bench.Notify());
    EXPECT_EQ(slider.objectName(), "LWSlider_samples");
    EXPECT_EQ(bench.group->Controls().back(), &slider);

    // 50 lies past the soft maximum but inside the hard one, so the maximum moves to 50 instead of
    // the value being cut to 10.
    slider.SetValue(50);
    EXPECT_EQ(slider.minimum(), 0);
    EXPECT_EQ(slider.maximum(), 50);
    slider.SetValue(5);
    EXPECT_EQ(slider.maximum(), 50) << "a widened range stays widened";
    EXPECT_EQ(slider.EditField()->text(), "5");
    // 150 is beyond the hard range, so both the value and the maximum stop at 100.
    slider.SetValue(150);
    EXPECT_EQ(slider.maximum(), 100);
    EXPECT_EQ(slider.value(), 100);
    EXPECT_EQ(slider.EditField()->text(), "100");
    // Each change reports once, with the value after limiting: 100 and not 150.
    EXPECT_EQ(values, (std::vector<int>{50, 5, 100}));
    EXPECT_EQ(bench.notifications, (std::vector<int>{0, 0, 0}));

    // A default outside the soft range widens it at construction.
    LWSlider wide(bench.group, "Other", "other", 0, 10, -5, 100, 20, {}, nullptr, {});
    EXPECT_EQ(wide.maximum(), 20);
    EXPECT_EQ(wide.value(), 20);
}

TEST(ValueWidgets, FloatSliderStepsTruncateTowardsZero)
{
    struct Case {
        int decimals;
        float value;
        // The slider's integer position, which is the value times ten to the power of decimals
        // with the fraction cut off.
        int step;
        const char* text;
    };
    // With 2 decimals, 0.129 becomes 12.9 and then step 12. The negative twin must give -12, where
    // rounding down would give -13. The last case also passes the soft maximum of 1, which widens
    // since 7 is within the hard 10. The text is written from the step, hence "0.12".
    const std::vector<Case> cases = {
        {3, 0.5f, 500, "0.500"},
        {2, 0.129f, 12, "0.12"},
        {2, -0.129f, -12, "-0.12"},
        {0, 7.9f, 7, "7"},
    };
    for (const Case& c : cases) {
        WidgetBench bench;
        LWSliderF slider(bench.group, "Value", "value", -1, 1, -10, 10, 0, c.decimals, {}, &bench.window, {});
        slider.SetValue(c.value, false);
        EXPECT_EQ(slider.value(), c.step) << c.value;
        EXPECT_EQ(slider.EditField()->text(), c.text) << c.value;
    }
    WidgetBench bench;
    LWSliderF byDefault(bench.group, "Default", "default", 0, 1, 0, 1, 0.5f, 3, {}, nullptr, {});
    // Three decimals give 1000 steps per unit, so the default of 0.5 sits at step 500.
    EXPECT_EQ(byDefault.StepScale(), 1000.0f);
    EXPECT_EQ(byDefault.value(), 500);
    EXPECT_EQ(byDefault.EditField()->text(), "0.500");
    EXPECT_EQ(byDefault.objectName(), "LWSliderF_default");
}

TEST(ValueWidgets, FloatSliderHoldsHugeValuesToTheIntRange)
{
    // Vignetting's range: a typed 1e30 at 3 decimals is far beyond any int step.
    WidgetBench bench;
    std::vector<float> values;
    LWSliderF slider(bench.group, "Vignetting", "vignetting", 0, 1, 0, 3.4028235e38f, 0, 3,
                     [&](float v, int) { values.push_back(v); }, &bench.window, {});
    // Setting text from code does not emit editingFinished, so the slot is called by hand. At 1000
    // steps per unit the value would need step 1e33, and converting such a float to int is
    // undefined, so it has to be limited first.
    slider.EditField()->setText("1e30");
    slider.on_editingFinished();
    EXPECT_EQ(slider.value(), INT_MAX);
    EXPECT_EQ(slider.maximum(), INT_MAX);
    ASSERT_EQ(values.size(), 1u);
    // The callback gets the value of the step really held, about 2147483.6, and not the typed
    // 1e30.
    EXPECT_FLOAT_EQ(values[0], float(INT_MAX) / 1000.0f);
    slider.SetValue(-1e30f, false);
    EXPECT_EQ(slider.value(), 0) << "held at the hard minimum";
}

TEST(ValueWidgets, AnEditOnTheCurrentStepReportsNothing)
{
    WidgetBench bench;
    std::vector<float> values;
    LWSliderF slider(bench.group, "Gain", "gain", 0, 1, 0, 1, 0.12f, 2, [&](float v, int) { values.push_back(v); },
                     &bench.window, bench.Notify());
    // At 2 decimals 0.125 is 12.5 steps and is cut to 12, where the default of 0.12 already
    // stands. Nothing changed, so neither callback may run.
    slider.EditField()->setText("0.125");
    slider.on_editingFinished();
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(bench.notifications.empty());
    // This lands on step 50, a real change, so each callback runs once and the field is rewritten
    // with both decimals.
    slider.EditField()->setText("0.5");
    slider.on_editingFinished();
    EXPECT_EQ(values, std::vector<float>{0.5f});
    EXPECT_EQ(bench.notifications, std::vector<int>{0});
    EXPECT_EQ(slider.EditField()->text(), "0.50");
}

TEST(ValueWidgets, DialWrapsTypedValues)
{
    struct Case {
        const char* typed;
        int value;
        const char* shown;
    };
    // 400 is 40 past a full turn of 360 and wraps to 40. 359 is the top of the range and stays. A
    // negative entry is not wrapped to 330 but held at 0.
    const std::vector<Case> cases = {{"400", 40, "40"}, {"359", 359, "359"}, {"-30", 0, "0"}};
    for (const Case& c : cases) {
        WidgetBench bench;
        std::vector<int> values;
        LWDial dial(bench.group, "Streak Angle", "streakAngle", 0, 359, false, 10,
                    [&](int v, int) { values.push_back(v); }, &bench.window, bench.Notify());
        EXPECT_TRUE(dial.wrapping());
        dial.EditField()->setText(c.typed);
        dial.on_editingFinished();
        EXPECT_EQ(dial.value(), c.value) << c.typed;
        EXPECT_EQ(dial.EditField()->text(), c.shown) << c.typed;
        // A change reports through the value change and once more for the finished edit.
        EXPECT_EQ(values.back(), c.value) << c.typed;
        EXPECT_EQ(bench.notifications.back(), 0) << c.typed;
    }
}

TEST(ValueWidgets, ClickAtTheRightEndAndWheelWithoutFocus)
{
    WidgetBench bench;
    LWSliderF slider(bench.group, "Exposure", "exposure", -4, 4, -4, 4, 0, 2, {}, &bench.window, bench.Notify());
    // The bench is shown first so that the slider has its laid-out width when the end point is
    // computed.
    bench.Show();
    // An x equal to the width is one pixel past the last column, and it must still give the full
    // maximum.
    const QPoint end(slider.width(), slider.height() / 2);
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, end);
    EXPECT_EQ(slider.EditField()->text(), "4.00");
    // The click notifies with 1, then with the 0 that a plain value change gives, then with 2.
    EXPECT_EQ(bench.notifications, (std::vector<int>{1, 0, 2}));

    // Without focus the wheel belongs to the panel.
    slider.clearFocus();
    // A delta of -120 is one wheel notch. The unfocused slider must turn the event down and keep
    // its value.
    EXPECT_FALSE(SendWheel(&slider, QPoint(slider.width() / 2, 2), -120));
    EXPECT_EQ(slider.EditField()->text(), "4.00");
    EXPECT_EQ(slider.objectName(), "LWSliderF_exposure");
}

// Chooses the entry of whichever pop-up menu opens next; its texts are kept.
class MenuChooser {
public:
    // Must be created before the event that opens the menu. The menu runs its own event loop and
    // holds up the test, so the choice is made by a timer that keeps firing inside that loop.
    explicit MenuChooser(const QString& entry) : m_entry(entry)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // No pop-up is open yet, so the timer keeps running and looks again 10 ms later.
            if (!menu)
                return;
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                if (!a->isSeparator())
                    texts << a->text();
                if (a->text() == m_entry)
                    chosen = a;
            }
            // Stopped before the key is sent, so one chooser deals with one menu.
            m_timer.stop();
            if (chosen)
                menu->setActiveAction(chosen);
            // If the entry is missing, Escape closes the menu, so the test goes on to fail instead
            // of hanging in the menu.
            QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
        });
        m_timer.start(10);
    }
    // Holds the entries without separators, and stays empty if no menu opened.
    QStringList texts;

private:
    QString m_entry;
    QTimer m_timer;
};

TEST(ValueWidgets, ResetMenusRestoreTheDefault)
{
    WidgetBench bench;
    LWSlider slider(bench.group, "Samples", "samples", 0, 10, 0, 100, 3, {}, &bench.window, {});
    bench.Show();
    slider.SetValue(7);
    {
        MenuChooser chooser("Reset to default");
        // The chooser is already waiting. The press carries the right button as held, and the
        // release carries none.
        SendMouse(&slider, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
        SendMouse(&slider, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton, Qt::NoButton);
        EXPECT_EQ(chooser.texts, QStringList{"Reset to default"});
    }
    EXPECT_EQ(slider.value(), 3);
    // Moves off the default again, so the second reset has something to restore.
    slider.SetValue(9);
    {
        // The edit field's own menu, with "Reset" first.
        MenuChooser chooser("Reset");
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), slider.EditField()->mapToGlobal(QPoint(3, 3)));
        // sendEvent returns only after the event is handled and the menu has closed, so the texts
        // can be read right away.
        QApplication::sendEvent(slider.EditField(), &event);
        ASSERT_FALSE(chooser.texts.isEmpty());
        EXPECT_EQ(chooser.texts.front(), "Reset");
    }
    EXPECT_EQ(slider.value(), 3);
}

TEST(ValueWidgets, CheckBoxTogglesOnReturnAndSpace)
{
    WidgetBench bench;
    std::vector<bool> values;
    LWCheckBox box(bench.group, "Display pivots", "displayPivotsCBox", false,
                   [&](bool on, int) { values.push_back(on); }, &bench.window, bench.Notify());
    bench.Show();
    box.setFocus();
    // Return switches the box on and Space switches it off again, so each key is shown to toggle
    // by itself.
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_TRUE(box.isChecked());
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(values, (std::vector<bool>{true, false}));
    EXPECT_EQ(bench.notifications, (std::vector<int>{0, 0}));
    EXPECT_EQ(box.objectName(), "LWCheckBox_displayPivotsCBox");

    // The dialog variant joins no group and carries the scaled indicator.
    QWidget dialog;
    LWCheckBox plain(&dialog, "Region", "region", 1.5f);
    plain.toggle();
    EXPECT_TRUE(plain.isChecked());
    EXPECT_TRUE(plain.styleSheet().contains("width: 19px; height: 19px;")) << plain.styleSheet().toStdString();
}

TEST(ValueWidgets, ComboBoxSelectsByData)
{
    WidgetBench bench;
    int notified = 0;
    LWComboBox combo(bench.group, "Engine", "engine", 0, {}, [&](int) { ++notified; }, false);
    combo.addItem("None", "0");
    combo.addItem("Single", "1");
    combo.addItem("Dual", "2");
    // The first item added to an empty combo box becomes current and can notify, so the counter
    // starts again here.
    notified = 0;
    // No item carries "7", so the selection stays and nothing is reported.
    combo.setCurrentIndexFromData(QVariant("7"));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(combo.currentIndex(), 0);
    // This item is already current, so Qt sends no index change. The one notification must come
    // from the call itself.
    combo.setCurrentIndexFromData(QVariant("0"));
    EXPECT_EQ(notified, 1) << "the selected item";
    // Here the index does change, which adds two notifications to the earlier one.
    combo.setCurrentIndexFromData(QVariant("2"));
    EXPECT_EQ(notified, 3) << "another item: through the signal and directly";
    EXPECT_EQ(combo.Value(), "2");
    combo.on_resetToDefault();
    EXPECT_EQ(combo.currentIndex(), 0);

    // Beside its label: one spanning row, nothing in the label column.
    LWComboBox beside(bench.group, "Mode", "mode", 0, {}, {}, true);
    QFormLayout* form = bench.group->FormLayout();
    // The control just added takes the form's last row.
    const int row = form->rowCount() - 1;
    EXPECT_EQ(form->itemAt(row, QFormLayout::LabelRole), nullptr);
    EXPECT_NE(form->itemAt(row, QFormLayout::SpanningRole), nullptr);
}

TEST(ValueWidgets, FileChooserResetAndSilentPath)
{
    WidgetBench bench;
    LWFileChooser chooser(bench.group, "LUT File", "lutFile", "/luts/show/look.cube", {});
    EXPECT_EQ(chooser.objectName(), "LWFileChooser_lutFile");
    // The default path is not filled in at construction; it appears only on a reset.
    EXPECT_TRUE(chooser.PathField()->text().isEmpty());
    QSignalSpy finished(chooser.PathField(), &QLineEdit::editingFinished);
    QSignalSpy changed(chooser.PathField(), &QLineEdit::textChanged);
    // The reset must emit editingFinished itself, because setting the text does not. Listeners
    // then treat it like a finished edit.
    chooser.on_resetToDefault();
    EXPECT_EQ(chooser.PathField()->text(), QDir::toNativeSeparators("/luts/show/look.cube"));
    EXPECT_EQ(finished.count(), 1);
    // The reset changed the text as well, so its signal is dropped before the silent case.
    changed.clear();
    chooser.SetPathSilently("/other.3dl", true);
    EXPECT_EQ(chooser.PathField()->text(), "/other.3dl");
    EXPECT_EQ(changed.count(), 0);
    // Signals are held back only during the call; if they stayed blocked, later edits would go
    // unheard.
    EXPECT_FALSE(chooser.PathField()->signalsBlocked());
    EXPECT_EQ(chooser.BrowseButton()->text(), "...");
}

TEST(ValueWidgets, RadioGroupAndLineEdit)
{
    WidgetBench bench;
    LWRadioButtonGroup radios(bench.group, "align");
    QRadioButton* left = radios.AddButton("Left");
    QRadioButton* right = radios.AddButton("Right");
    left->setChecked(true);
    // Checking the second button must release the first, as the group is exclusive.
    right->setChecked(true);
    EXPECT_FALSE(left->isChecked());
    EXPECT_EQ(radios.buttons().size(), 2);
    EXPECT_EQ(left->parentWidget(), bench.group->ContentWidget());

    LWLineEdit notes(bench.group, "Notes", "notes", "<lwopt=samples>");
    QSignalSpy finished(&notes, &QLineEdit::editingFinished);
    notes.setText("changed");
    // Restores the default text exactly as given, tag included, and emits editingFinished once.
    // The setText before it emitted none.
    notes.on_resetToDefault();
    EXPECT_EQ(notes.text(), "<lwopt=samples>");
    EXPECT_EQ(finished.count(), 1);
}

} // namespace
