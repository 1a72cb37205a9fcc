// The settings groups' values as snapshot metadata entries, keyed by the texts beside the
// controls: writing them, picking a group's entries out of a snapshot, setting the controls from
// them and sending them to the image view for a display slot.
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWPresetFile.h"
#include "RenderView/LWValueWidgets.h"

#include <lw/lwmetadata.h>

#include <QLabel>

#include <algorithm>

using LWPreset::ControlClass;
using Entry = LWBlockSinkMetadataEntry;
using EntryMap = std::map<std::string, Entry>;

namespace {

// Keys and text values are held as UTF-8 bytes, and the functions below turn them back with
// QString::fromUtf8, so both directions must keep to the same encoding.
std::string Utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// The label's whole text: a label cut to its room shows less.
std::string LabelKey(const QLabel* label)
{
    // The cast gives null for a plain label and for a null one, so both fall through to the test
    // below, where a missing label yields an empty key.
    if (const auto* elided = qobject_cast<const LWElidedLabel*>(label))
        return Utf8(elided->FullText());
    return label ? Utf8(label->text()) : std::string();
}

// The picker's label, a space and the button's index from 0: a picker labelled "Fog" with two
// buttons uses "Fog 0" and "Fog 1".
std::string ButtonKey(const LWColorPicker& picker, unsigned i)
{
    return Utf8(picker.Label()) + " " + std::to_string(i);
}

// Works on the copy objectName() returns, so the widget keeps its name. "LWCurveWidget_Tone"
// becomes "Tone".
std::string CurveKey(const LWCurveWidget& curve)
{
    return Utf8(curve.objectName().remove("LWCurveWidget_"));
}

// The channel indexes kCurveChannels without a check; the callers here pass 0 to 3.
std::string CountKey(const std::string& curveKey, int channel)
{
    return curveKey + "_" + LWPreset::kCurveChannels[channel] + "_numPoints";
}

// No separator stands between channel name and index: with a channel named "Red", point 2 of curve
// "Tone" has the key "Tone_Red2".
std::string PointKey(const std::string& curveKey, int channel, int j)
{
    return curveKey + "_" + LWPreset::kCurveChannels[channel] + std::to_string(j);
}

// The key of a one-entry control; empty for colour pickers and curves.
std::string ControlKey(QWidget* w, ControlClass c)
{
    // The class must come from ClassOf for this same widget: static_cast checks nothing, and a
    // wrong class would read the widget as another type.
    switch (c) {
    case ControlClass::SliderF:
        return LabelKey(static_cast<LWSliderF*>(w)->Label());
    case ControlClass::Slider:
        return LabelKey(static_cast<LWSlider*>(w)->Label());
    case ControlClass::CheckBox:
        return Utf8(static_cast<LWCheckBox*>(w)->FullText());
    case ControlClass::Dial:
        return LabelKey(static_cast<LWDial*>(w)->Label());
    case ControlClass::LineEdit:
        return LabelKey(static_cast<LWLineEdit*>(w)->Label());
    case ControlClass::FileChooser:
        return LabelKey(static_cast<LWFileChooser*>(w)->Label());
    case ControlClass::ComboBox:
        return LabelKey(static_cast<LWComboBox*>(w)->Label());
    default:
        return {};
    }
}

// Copies the entries into a map by name. When a name occurs twice, the later entry replaces the
// earlier one.
EntryMap ByKey(const std::vector<Entry>& entries)
{
    EntryMap map;
    for (const Entry& e : entries)
        map[e.name] = e;
    return map;
}

// The pointer leads into the map, so it is valid only while the map lives; the callers keep the
// map for their whole loop.
const Entry* Find(const EntryMap& map, const std::string& key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// A channel's stored points, read only as far as they exist (a count from a file may be
// negative or beyond the entries); null when the channel has no count entry.
const Entry* ChannelPoints(const EntryMap& map, const std::string& curveKey, int channel,
                           std::vector<const Entry*>& points)
{
    // Cleared before the lookup, so a caller can reuse one vector for several channels and finds
    // no points of the previous one, even after a null result.
    points.clear();
    const Entry* count = Find(map, CountKey(curveKey, channel));
    if (!count)
        return nullptr;
    // A count of -1 runs no pass at all. A count of 5 with only points 0 to 2 stored gives three
    // points, and a gap ends the list even if later indexes exist.
    for (int j = 0; j < count->intValue; ++j) {
        const Entry* p = Find(map, PointKey(curveKey, channel, j));
        if (!p)
            break;
        points.push_back(p);
    }
    return count;
}

// The combo item's user data whose text equals the stored text; false when none does.
bool ComboData(const LWComboBox& box, const std::string& text, QString& data)
{
    // The match is exact and case-sensitive, so a stored "linear" does not find an item "Linear".
    // On failure the caller's data is left as it was.
    const int index = box.findText(QString::fromUtf8(text.c_str()), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    data = box.itemData(index, Qt::UserRole).toString();
    return true;
}

// Limits x, y and z to 0..1 and drops w: (1.4, 0.5, -0.2) becomes (1.0, 0.5, 0.0).
LWVector3 Clamped(const LWVector4& v)
{
    return {std::clamp(v.x, 0.0f, 1.0f), std::clamp(v.y, 0.0f, 1.0f), std::clamp(v.z, 0.0f, 1.0f)};
}

} // namespace

// Appends in the order of the controls and never clears the vector, so several groups can write
// into the same one. The key and value type chosen for each control here are what the three
// functions below look up, so a change to either must be made in all of them.
void LWMinimizeWidget::AppendGroupEntries(std::vector<Entry>& entries) const
{
    for (QWidget* w : m_controls) {
        // The object name alone decides the class, and every cast below relies on it matching the
        // widget's real type.
        const ControlClass c = LWPreset::ClassOf(w->objectName().toStdString());
        const std::string key = ControlKey(w, c);
        switch (c) {
        case ControlClass::SliderF: {
            auto* s = static_cast<LWSliderF*>(w);
            // The slider counts whole steps; dividing by the step scale gives the value itself. At
            // a scale of 100, position 250 is written as 2.5.
            entries.push_back(Entry::Float(key, float(s->value()) / s->StepScale()));
            break;
        }
        case ControlClass::Slider:
            entries.push_back(Entry::Int(key, static_cast<LWSlider*>(w)->value()));
            break;
        case ControlClass::ColorPicker: {
            auto* p = static_cast<LWColorPicker*>(w);
            for (unsigned i = 0; i < p->ButtonCount(); ++i) {
                const LWVector3 color = p->Button(i)->GetColor();
                entries.push_back(Entry::Float3(ButtonKey(*p, i), color.x, color.y, color.z));
            }
            break;
        }
        case ControlClass::CheckBox:
            entries.push_back(Entry::Int(key, static_cast<LWCheckBox*>(w)->isChecked() ? 1 : 0));
            break;
        case ControlClass::Dial:
            entries.push_back(Entry::Int(key, static_cast<LWDial*>(w)->value()));
            break;
        case ControlClass::LineEdit:
            entries.push_back(Entry::String(key, Utf8(static_cast<LWLineEdit*>(w)->text())));
            break;
        case ControlClass::FileChooser:
            entries.push_back(Entry::String(key, Utf8(static_cast<LWFileChooser*>(w)->PathField()->text())));
            break;
        case ControlClass::ComboBox:
            // The shown text is stored, not the item's user data; ComboData turns the text back
            // into the data when the entry is used.
            entries.push_back(Entry::String(key, Utf8(static_cast<LWComboBox*>(w)->currentText())));
            break;
        case ControlClass::Curve: {
            auto* curve = static_cast<LWCurveWidget*>(w);
            const std::string curveKey = CurveKey(*curve);
            for (int channel = 0; channel < 4; ++channel) {
                const int32_t count = curve->PointCount(channel);
                // Written even for a channel with no points, because ChannelPoints treats a
                // channel without its count entry as absent and ignores its points.
                entries.push_back(Entry::Int(CountKey(curveKey, channel), count));
                for (int32_t j = 0; j < count; ++j) {
                    double x = 0.0, y = 0.0;
                    curve->GetControlPoint(x, y, j, channel);
                    entries.push_back(Entry::Float2(PointKey(curveKey, channel, j), float(x), float(y)));
                }
            }
            break;
        }
        case ControlClass::None:
            break;
        }
    }
}

// Copies this group's share out of a map that may hold other entries too. The result has the form
// ApplyGroupEntries and SendGroupEntries take, and controls without an entry simply add nothing.
std::vector<Entry> LWMinimizeWidget::CollectGroupEntries(const EntryMap& entries) const
{
    std::vector<Entry> found;
    for (QWidget* w : m_controls) {
        const ControlClass c = LWPreset::ClassOf(w->objectName().toStdString());
        if (c == ControlClass::None)
            continue;
        if (c == ControlClass::ColorPicker) {
            auto* p = static_cast<LWColorPicker*>(w);
            for (unsigned i = 0; i < p->ButtonCount(); ++i) {
                const Entry* e = Find(entries, ButtonKey(*p, i));
                // Buttons are looked up in index order and the first missing one ends the picker:
                // with entries for 0 and 2 stored, only 0 is taken.
                if (!e)
                    break;
                found.push_back(*e);
            }
        } else if (c == ControlClass::Curve) {
            const std::string curveKey = CurveKey(*static_cast<LWCurveWidget*>(w));
            std::vector<const Entry*> points;
            for (int channel = 0; channel < 4; ++channel) {
                const Entry* count = ChannelPoints(entries, curveKey, channel, points);
                // A missing count ends the whole curve, so the channels after it are not looked up
                // even if they are stored.
                if (!count)
                    break;
                // The count is copied as stored and may exceed the points that follow it; whoever
                // reads the result has to bound it again, as ChannelPoints does.
                found.push_back(*count);
                for (const Entry* p : points)
                    found.push_back(*p);
            }
        } else if (const Entry* e = Find(entries, ControlKey(w, c))) {
            found.push_back(*e);
        }
    }
    return found;
}

// Sets the group's controls from the entries. A control whose key is not in the list keeps its
// present value, so a partial list changes only what it names.
void LWMinimizeWidget::ApplyGroupEntries(const std::vector<Entry>& list)
{
    const EntryMap entries = ByKey(list);
    for (QWidget* w : m_controls) {
        const ControlClass c = LWPreset::ClassOf(w->objectName().toStdString());
        if (c == ControlClass::ColorPicker) {
            auto* p = static_cast<LWColorPicker*>(w);
            for (unsigned i = 0; i < p->ButtonCount(); ++i) {
                const Entry* e = Find(entries, ButtonKey(*p, i));
                if (!e)
                    break;
                // The stored floats may lie outside 0..1, so they are limited before they become a
                // button colour.
                p->Button(i)->SetColorRgb(Clamped(e->vectorValue));
            }
            continue;
        }
        if (c == ControlClass::Curve) {
            auto* curve = static_cast<LWCurveWidget*>(w);
            const std::string curveKey = CurveKey(*curve);
            std::vector<const Entry*> points;
            bool any = false;
            for (int channel = 0; channel < 4; ++channel) {
                if (!ChannelPoints(entries, curveKey, channel, points))
                    break;
                // Set before the test for empty points, so a count entry alone, even with a count
                // of 0, is enough for the colour mode to be set after the loop.
                any = true;
                // No points: no end points to build, the channel stays.
                if (points.empty())
                    continue;
                // Clearing first makes the stored points replace the current ones instead of
                // joining them. A single stored point serves as both end points.
                curve->ClearChannelPoints(channel);
                curve->SetEndPoints(channel, QPointF(points.front()->vectorValue.x, points.front()->vectorValue.y),
                                    QPointF(points.back()->vectorValue.x, points.back()->vectorValue.y), true);
                // Only the inner points remain: of four points, 0 and 3 are already the ends, and
                // 1 and 2 are inserted here.
                for (size_t j = 1; j + 1 < points.size(); ++j)
                    curve->InsertPoint(QPointF(points[j]->vectorValue.x, points[j]->vectorValue.y), channel, true);
            }
            if (any)
                curve->SetCurveColorMode(3);
            continue;
        }
        // The class is tested before the lookup because ControlKey returns an empty key for None,
        // which could match an entry with an empty name.
        const Entry* e = c == ControlClass::None ? nullptr : Find(entries, ControlKey(w, c));
        if (!e)
            continue;
        switch (c) {
        case ControlClass::SliderF:
            // The entry holds the value itself, already divided by the step scale when it was
            // written, so it is not scaled here.
            static_cast<LWSliderF*>(w)->SetValue(e->floatValue, false);
            break;
        case ControlClass::Slider:
            static_cast<LWSlider*>(w)->SetValue(e->intValue);
            break;
        case ControlClass::CheckBox:
            static_cast<LWCheckBox*>(w)->setChecked(e->intValue != 0);
            break;
        case ControlClass::Dial: {
            auto* d = static_cast<LWDial*>(w);
            d->SetValue(e->intValue);
            d->EditField()->setText(QString::number(e->intValue));
            break;
        }
        case ControlClass::LineEdit:
            static_cast<LWLineEdit*>(w)->setText(QString::fromUtf8(e->stringValue.c_str()));
            break;
        case ControlClass::FileChooser:
            static_cast<LWFileChooser*>(w)->PathField()->setText(QString::fromUtf8(e->stringValue.c_str()));
            break;
        case ControlClass::ComboBox: {
            // The value reaches the view; the box keeps showing its item.
            auto* b = static_cast<LWComboBox*>(w);
            QString data;
            // Text that matches no item sends nothing. The slot is fixed at 0 here, while
            // SendGroupEntries passes on the one it was given.
            if (b->ValueCallback() && ComboData(*b, e->stringValue, data))
                b->ValueCallback()(data, 0);
            break;
        }
        default:
            break;
        }
    }
}

// Uses the same keys and stop rules as ApplyGroupEntries, but hands the stored values to the
// controls' callbacks together with the slot, so sliders, boxes, dials and curves are not moved by
// this function itself.
void LWMinimizeWidget::SendGroupEntries(const std::vector<Entry>& list, int slot)
{
    const EntryMap entries = ByKey(list);
    for (QWidget* w : m_controls) {
        const ControlClass c = LWPreset::ClassOf(w->objectName().toStdString());
        if (c == ControlClass::ColorPicker) {
            auto* p = static_cast<LWColorPicker*>(w);
            for (unsigned i = 0; i < p->ButtonCount(); ++i) {
                const Entry* e = Find(entries, ButtonKey(*p, i));
                if (!e)
                    break;
                // The colour goes out as stored, without the limit to 0..1 that ApplyGroupEntries
                // puts on the buttons.
                p->Button(i)->NotifyColorChanged(LWVector3{e->vectorValue.x, e->vectorValue.y, e->vectorValue.z}, slot,
                                                 false);
            }
            continue;
        }
        if (c == ControlClass::Curve) {
            auto* curve = static_cast<LWCurveWidget*>(w);
            const std::string curveKey = CurveKey(*curve);
            std::vector<const Entry*> points;
            for (int channel = 0; channel < 4; ++channel) {
                if (!ChannelPoints(entries, curveKey, channel, points))
                    break;
                // A fresh array for each channel, so a callback receives that channel's points
                // only. A channel with a count but no points sends an empty array, where
                // ApplyGroupEntries would leave the channel alone.
                LWArray<LWVector2> array;
                for (const Entry* p : points)
                    array.push_back(LWVector2{p->vectorValue.x, p->vectorValue.y});
                if (curve->CurveChangedCallback())
                    curve->CurveChangedCallback()(array, channel, slot);
            }
            continue;
        }
        const Entry* e = c == ControlClass::None ? nullptr : Find(entries, ControlKey(w, c));
        if (!e)
            continue;
        switch (c) {
        case ControlClass::SliderF:
            // A control may have no callback set, so it is tested before the call. It receives the
            // value itself, not the slider's step position.
            if (auto& cb = static_cast<LWSliderF*>(w)->ValueCallback())
                cb(e->floatValue, slot);
            break;
        case ControlClass::Slider:
            if (auto& cb = static_cast<LWSlider*>(w)->ValueCallback())
                cb(e->intValue, slot);
            break;
        case ControlClass::Dial:
            if (auto& cb = static_cast<LWDial*>(w)->ValueCallback())
                cb(e->intValue, slot);
            break;
        case ControlClass::CheckBox:
            if (auto& cb = static_cast<LWCheckBox*>(w)->ValueCallback())
                cb(e->intValue != 0, slot);
            break;
        case ControlClass::LineEdit:
            // The stored text goes into the field itself; the slot plays no part for this class.
            static_cast<LWLineEdit*>(w)->setText(QString::fromUtf8(e->stringValue.c_str()));
            break;
        case ControlClass::FileChooser:
            if (auto& cb = static_cast<LWFileChooser*>(w)->ValueCallback())
                cb(QString::fromUtf8(e->stringValue.c_str()), slot);
            break;
        case ControlClass::ComboBox: {
            auto* b = static_cast<LWComboBox*>(w);
            QString data;
            // The callback is tested first, so the item lookup runs only when there is someone to
            // receive its data.
            if (b->ValueCallback() && ComboData(*b, e->stringValue, data))
                b->ValueCallback()(data, slot);
            break;
        }
        default:
            break;
        }
    }
}
