// The settings groups' presets: the group's default preset read at start (or made from the
// built-in defaults), saving, loading and resetting, over the group's list of controls.
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWPresetFile.h"
#include "RenderView/LWValueWidgets.h"

#include <lw/lwcore.h>

#include <json/value.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

using LWPreset::ControlClass;

namespace {

// Every static_cast in the functions below trusts this result, so a control's object name must fit
// its real type.
ControlClass ClassOfWidget(const QWidget* w)
{
    return LWPreset::ClassOf(w->objectName().toStdString());
}

// Saving and loading both build the JSON member name here, which keeps them in step. It depends on
// the object name, so a renamed control may no longer find the value stored for it.
std::string MemberOf(const QWidget* w, ControlClass c)
{
    return LWPreset::MemberName(w->objectName().toStdString(), c);
}

// The title is part of the path, so a group with another title looks in another folder. On Windows
// "C:\Presets" and the title "Tone" give "C:/Presets/Tone".
QString GroupFolder(const LWMinimizeWidget& group)
{
    return QDir::fromNativeSeparators(group.PresetFolder() + "/" + group.Title());
}

// Only a failed open returns false, and then the text stays untouched. An empty file counts as
// read, so it is left to the parser to judge.
bool ReadText(const QString& path, std::string& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    text = file.readAll().toStdString();
    return true;
}

// Rebuilds a curve channel from stored points: the first and last become its end points, the
// others are inserted in order. Defaults or current points, as asked. No points: unchanged.
void SetCurveChannel(LWCurveWidget& curve, int channel, const std::vector<std::pair<double, double>>& points,
                     bool asDefault)
{
    if (points.empty())
        return;
    // With a single stored point, first and last are the same and neither loop below runs.
    const QPointF first(points.front().first, points.front().second);
    const QPointF last(points.back().first, points.back().second);
    // InitPresets asks for defaults and then calls on_resetToDefault on the curve; LoadPresetFile
    // asks for current points, which must be cleared first so that old and stored points do not
    // mix.
    if (asDefault) {
        curve.SetEndPointsFromRect(channel, first, last, true);
        for (size_t i = 1; i + 1 < points.size(); ++i)
            curve.InsertPointDefault(QPointF(points[i].first, points[i].second), channel, true);
    } else {
        curve.ClearChannelPoints(channel);
        curve.SetEndPoints(channel, first, last, true);
        for (size_t i = 1; i + 1 < points.size(); ++i)
            curve.InsertPoint(QPointF(points[i].first, points[i].second), channel, true);
    }
}

// Parses a preset for the group; null with one warning when the file or its group member is
// unusable.
bool ReadGroupMember(const LWMinimizeWidget& group, const QString& path, const std::string& text, Json::Value& member)
{
    std::string error;
    if (!LWPreset::ParsePreset(text, group.GroupKey().toStdString(), member, error)) {
        LW_Log(LW_LOG_WARNING, "Preset file \"%s\" is unusable (%s); no values applied.", path.toUtf8().constData(),
               error.c_str());
        return false;
    }
    // Null is let through here: it is not reported as a wrong kind, and the last line turns it
    // into a plain false.
    if (!member.isNull() && !member.isObject()) {
        LW_Log(LW_LOG_WARNING, "Preset file \"%s\": \"%s\" is no object; no values applied.", path.toUtf8().constData(),
               group.GroupKey().toUtf8().constData());
        return false;
    }
    // True guarantees a JSON object, which the member lookups in FittingMember need. A null member
    // gives false without a warning.
    return member.isObject();
}

// The member for a control, or null when absent or (warned) of a kind that does not fit it.
const Json::Value* FittingMember(const Json::Value& group, const std::string& name, ControlClass c, bool strictText,
                                 const QString& path)
{
    // The group must be a JSON object. A missing member is normal and not logged; the control then
    // keeps what it has.
    if (!group.isMember(name))
        return nullptr;
    const Json::Value& member = group[name];
    // The kind is checked before the callers use asInt, asFloat and the like, which throw on a
    // value they cannot convert. InitPresets asks for strict text, LoadPresetFile does not.
    if (!LWPreset::MemberFits(member, c, strictText)) {
        LW_Log(LW_LOG_WARNING, "Preset file \"%s\": member \"%s\" does not fit its control; skipped.",
               path.toUtf8().constData(), name.c_str());
        return nullptr;
    }
    // Points into the group's JSON value, so the caller must keep that value alive while it uses
    // the result.
    return &member;
}

} // namespace

// With a default.json the stored values become the controls' defaults and the controls are then
// set to them. Without one, the controls' present values are written as the new file, so this must
// run while they still hold the built-in defaults.
void LWMinimizeWidget::InitPresets()
{
    const QString path = QDir::fromNativeSeparators(GroupFolder(*this) + "/default.json");
    std::string text;
    if (!ReadText(path, text)) {
        const QByteArray p = path.toUtf8();
        LW_Log(LW_LOG_INFO, "Default preset file \"%s\" doesn't exist. Creating \"%s\" using Lorvane default values.",
               p.constData(), p.constData());
        const QString folder = QFileInfo(path).absolutePath();
        // With its parents: at the first start the preset root itself may not exist yet.
        QDir dir(folder);
        if (!dir.exists())
            QDir().mkpath(folder);
        // Asked after mkpath, so this one test covers both a folder that could not be made and one
        // that cannot be written to.
        const QFileInfo info(folder);
        if (!info.isDir() || !info.isWritable()) {
            LW_Log(LW_LOG_INFO, "Unable to create preset file \"%s\", the directory \"%s\" is unwritable or doesn't exist.",
                   p.constData(), folder.toUtf8().constData());
            return;
        }
        // The controls already hold the values being written, so nothing has to be applied
        // afterwards; a failed write is logged by SavePreset.
        SavePreset(path);
        return;
    }

    Json::Value group;
    const bool usable = ReadGroupMember(*this, path, text, group);
    // Stands in for an unusable file, so the loop still runs and sets every control to its
    // built-in default. It is a named local because the reference below needs it to outlive the
    // loop.
    const Json::Value empty(Json::objectValue);
    const Json::Value& values = usable ? group : empty;
    for (QWidget* w : m_controls) {
        const ControlClass c = ClassOfWidget(w);
        const std::string name = MemberOf(w, c);
        const Json::Value* m = c == ControlClass::None ? nullptr : FittingMember(values, name, c, true, path);
        switch (c) {
        case ControlClass::SliderF: {
            auto* s = static_cast<LWSliderF*>(w);
            // The default is replaced first and the value is then taken from it. A stored 2.5
            // becomes both default and value; without a stored member the built-in default is
            // applied. The other controls follow the same order.
            if (m)
                s->SetDefaultValue(m->asFloat());
            s->SetValue(s->DefaultValue(), false);
            break;
        }
        case ControlClass::Slider: {
            auto* s = static_cast<LWSlider*>(w);
            if (m)
                s->SetDefaultValue(m->asInt());
            s->SetValue(s->DefaultValue());
            break;
        }
        case ControlClass::ColorPicker: {
            auto* p = static_cast<LWColorPicker*>(w);
            if (m) {
                const std::vector<LWPreset::Rgb> colors = LWPreset::ReadColors(*m);
                // Stops at the shorter of the two lists: with three buttons and two stored
                // colours, the third button keeps its own default.
                for (unsigned i = 0; i < p->ButtonCount() && i < colors.size(); ++i)
                    p->Button(i)->SetDefaultColor(QColor(colors[i].r, colors[i].g, colors[i].b, 255));
            }
            p->on_resetToDefault();
            break;
        }
        case ControlClass::CheckBox: {
            auto* b = static_cast<LWCheckBox*>(w);
            if (m)
                b->SetDefaultState(m->asBool());
            b->setChecked(b->DefaultState());
            break;
        }
        case ControlClass::Dial: {
            auto* d = static_cast<LWDial*>(w);
            if (m)
                d->SetDefaultValue(m->asInt());
            d->SetValue(d->DefaultValue());
            d->EditField()->setText(QString::number(d->DefaultValue()));
            break;
        }
        case ControlClass::LineEdit: {
            auto* e = static_cast<LWLineEdit*>(w);
            if (m)
                e->SetDefaultText(QString::fromStdString(m->asString()));
            e->on_resetToDefault();
            break;
        }
        case ControlClass::FileChooser: {
            auto* f = static_cast<LWFileChooser*>(w);
            if (m) {
                const QString stored = QString::fromStdString(m->asString());
                // A stored path replaces the built-in default only if it still names an existing
                // file, so a file that was moved or deleted does not become the default.
                if (!stored.isEmpty() && QFileInfo(stored).isFile())
                    f->SetDefaultPath(stored);
            }
            f->on_resetToDefault();
            break;
        }
        case ControlClass::ComboBox: {
            auto* b = static_cast<LWComboBox*>(w);
            if (m) {
                const QString text = QString::fromStdString(m->asString());
                b->SetDefaultText(text);
                // The index is -1 when no item has exactly this text, case included; the text is
                // kept as the default either way.
                b->SetDefaultIndex(b->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
            }
            b->on_resetToDefault();
            break;
        }
        case ControlClass::Curve: {
            auto* curve = static_cast<LWCurveWidget*>(w);
            if (m) {
                for (int channel = 0; channel < 4; ++channel) {
                    // Channels are tested one by one, so a channel missing from the file keeps its
                    // built-in default points.
                    if (m->isMember(LWPreset::kCurveChannels[channel]))
                        SetCurveChannel(*curve, channel, LWPreset::ReadCurveChannel((*m)[LWPreset::kCurveChannels[channel]]),
                                        true);
                }
            }
            // Comes after all channels have their defaults, because this is the step that puts the
            // curve on them.
            curve->on_resetToDefault();
            break;
        }
        case ControlClass::None:
            break;
        }
    }
}

// Writes the controls' present values under the group's key. The JSON is built from nothing, so an
// existing file is replaced whole and anything else it held is gone. False means an empty path or
// a failed write.
bool LWMinimizeWidget::SavePreset(const QString& path)
{
    if (path.isEmpty())
        return false;
    const std::string key = GroupKey().toStdString();
    Json::Value root;
    Json::Value& group = root[key];
    // Made an object at once, so a group without controls is written as an empty object and not as
    // null.
    group = Json::Value(Json::objectValue);
    for (QWidget* w : m_controls) {
        const ControlClass c = ClassOfWidget(w);
        if (c == ControlClass::None)
            continue;
        // Indexing creates the member straight away, which is why controls of class None are
        // skipped before this line; otherwise they would leave null members behind.
        Json::Value& member = group[MemberOf(w, c)];
        switch (c) {
        case ControlClass::SliderF: {
            auto* s = static_cast<LWSliderF*>(w);
            // Saved as the value, not as steps, so loading can pass it straight to SetValue. The
            // division is done in float and then widened: position 10 at scale 100 becomes about
            // 0.1000000015.
            member = double(float(s->value()) / s->StepScale());
            break;
        }
        case ControlClass::Slider:
            member = static_cast<LWSlider*>(w)->value();
            break;
        case ControlClass::ColorPicker: {
            auto* p = static_cast<LWColorPicker*>(w);
            // Set to an array first, so a picker without buttons still writes an empty list. The
            // colour parts are whole numbers from 0 to 255.
            member = Json::Value(Json::arrayValue);
            for (unsigned i = 0; i < p->ButtonCount(); ++i) {
                const QColor& color = p->Button(i)->CurrentColor();
                Json::Value rgb;
                rgb["r"] = color.red();
                rgb["g"] = color.green();
                rgb["b"] = color.blue();
                member.append(rgb);
            }
            break;
        }
        case ControlClass::CheckBox:
            member = static_cast<LWCheckBox*>(w)->isChecked();
            break;
        case ControlClass::Dial:
            member = static_cast<LWDial*>(w)->value();
            break;
        case ControlClass::LineEdit:
            member = static_cast<LWLineEdit*>(w)->text().toStdString();
            break;
        case ControlClass::FileChooser:
            member = static_cast<LWFileChooser*>(w)->PathField()->text().toStdString();
            break;
        case ControlClass::ComboBox:
            // The text is stored rather than the index, so a preset still finds its item after the
            // list has been reordered.
            member = static_cast<LWComboBox*>(w)->currentText().toStdString();
            break;
        case ControlClass::Curve: {
            auto* curve = static_cast<LWCurveWidget*>(w);
            member = Json::Value(Json::objectValue);
            for (int channel = 0; channel < 4; ++channel) {
                Json::Value& points = member[LWPreset::kCurveChannels[channel]];
                points = Json::Value(Json::arrayValue);
                // The order of the points matters: SetCurveChannel takes the first and last as the
                // channel's end points.
                for (int32_t i = 0; i < curve->PointCount(channel); ++i) {
                    double x = 0.0, y = 0.0;
                    curve->GetControlPoint(x, y, i, channel);
                    Json::Value point;
                    point["x"] = x;
                    point["y"] = y;
                    points.append(point);
                }
            }
            break;
        }
        case ControlClass::None:
            break;
        }
    }

    // Written aside and moved in place, so a failed write keeps the old file.
    QSaveFile file(path);
    const std::string text = LWPreset::WriteJson(root);
    // The conditions run in order, so commit is reached only after the whole text was accepted.
    // Without a commit, QSaveFile discards its temporary file, for example when the disk fills up
    // halfway.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        LW_Log(LW_LOG_WARNING, "Unable to write preset file \"%s\".", path.toUtf8().constData());
        return false;
    }
    return true;
}

// Changes current values only; the defaults set by InitPresets stay, so a reset still returns to
// them. False means that the file could not be read. True says only that it was read: an unusable
// preset is logged and also returns true, with nothing applied.
bool LWMinimizeWidget::LoadPresetFile(const QString& path)
{
    std::string text;
    if (!ReadText(path, text)) {
        LW_Log(LW_LOG_WARNING, "Preset file \"%s\" doesn't exist, unable to load preset values.",
               path.toUtf8().constData());
        return false;
    }
    Json::Value group;
    if (!ReadGroupMember(*this, path, text, group))
        return true;
    for (QWidget* w : m_controls) {
        const ControlClass c = ClassOfWidget(w);
        if (c == ControlClass::None)
            continue;
        // A member that is absent or does not fit skips just this control; the rest of the preset
        // is still applied.
        const Json::Value* m = FittingMember(group, MemberOf(w, c), c, false, path);
        if (!m)
            continue;
        switch (c) {
        case ControlClass::SliderF:
            static_cast<LWSliderF*>(w)->SetValue(m->asFloat(), false);
            break;
        case ControlClass::Slider:
            static_cast<LWSlider*>(w)->SetValue(m->asInt());
            break;
        case ControlClass::ColorPicker: {
            auto* p = static_cast<LWColorPicker*>(w);
            const std::vector<LWPreset::Rgb> colors = LWPreset::ReadColors(*m);
            // Buttons beyond the stored colours keep their present colour, and surplus stored
            // colours are ignored.
            for (unsigned i = 0; i < p->ButtonCount() && i < colors.size(); ++i)
                p->Button(i)->SetColor(QColor(colors[i].r, colors[i].g, colors[i].b, 255));
            // The open editor shows the active button's colour, so it is refreshed after the loop,
            // when that button has its new one. There may be no editor or no active button.
            if (p->Editor() && p->ActiveButton())
                p->Editor()->SetColor(p->ActiveButton()->CurrentColor());
            break;
        }
        case ControlClass::CheckBox:
            static_cast<LWCheckBox*>(w)->setChecked(m->asBool());
            break;
        case ControlClass::Dial:
            static_cast<LWDial*>(w)->SetValue(m->asInt());
            break;
        case ControlClass::LineEdit:
            static_cast<LWLineEdit*>(w)->setText(QString::fromStdString(m->asString()));
            break;
        case ControlClass::FileChooser:
            static_cast<LWFileChooser*>(w)->PathField()->setText(QString::fromStdString(m->asString()));
            break;
        case ControlClass::ComboBox: {
            auto* b = static_cast<LWComboBox*>(w);
            const int index = b->findText(QString::fromStdString(m->asString()), Qt::MatchExactly | Qt::MatchCaseSensitive);
            // Text that matches no item leaves the selection as it is; passing -1 to
            // setCurrentIndex would clear it.
            if (index >= 0)
                b->setCurrentIndex(index);
            break;
        }
        case ControlClass::Curve: {
            auto* curve = static_cast<LWCurveWidget*>(w);
            for (int channel = 0; channel < 4; ++channel) {
                // A channel that is absent, or stored without points, keeps its current points.
                if (m->isMember(LWPreset::kCurveChannels[channel]))
                    SetCurveChannel(*curve, channel, LWPreset::ReadCurveChannel((*m)[LWPreset::kCurveChannels[channel]]),
                                    false);
            }
            curve->SetCurveColorMode(3);
            break;
        }
        case ControlClass::None:
            break;
        }
    }
    return true;
}

// Returns the controls to the defaults they hold in memory, which are those of default.json where
// InitPresets took them over. No file is read again.
void LWMinimizeWidget::ResetWidgetsToDefault()
{
    for (QWidget* w : m_controls) {
        switch (ClassOfWidget(w)) {
        case ControlClass::SliderF: {
            auto* s = static_cast<LWSliderF*>(w);
            s->SetValue(s->DefaultValue(), false);
            break;
        }
        case ControlClass::Slider: {
            auto* s = static_cast<LWSlider*>(w);
            s->SetValue(s->DefaultValue());
            break;
        }
        case ControlClass::ColorPicker:
            static_cast<LWColorPicker*>(w)->on_resetToDefault();
            break;
        case ControlClass::CheckBox: {
            auto* b = static_cast<LWCheckBox*>(w);
            b->setChecked(b->DefaultState());
            break;
        }
        case ControlClass::Dial: {
            auto* d = static_cast<LWDial*>(w);
            d->SetValue(d->DefaultValue());
            // The number field is written in its own step, as in InitPresets, so that it shows the
            // default too.
            d->EditField()->setText(QString::number(d->DefaultValue()));
            break;
        }
        case ControlClass::LineEdit:
            static_cast<LWLineEdit*>(w)->on_resetToDefault();
            break;
        case ControlClass::FileChooser:
            static_cast<LWFileChooser*>(w)->on_resetToDefault();
            break;
        case ControlClass::ComboBox:
            static_cast<LWComboBox*>(w)->on_resetToDefault();
            break;
        case ControlClass::Curve:
            static_cast<LWCurveWidget*>(w)->on_resetToDefault();
            break;
        case ControlClass::None:
            break;
        }
    }
}

// Suggests a name other than default.json, the file InitPresets reads. Choosing that name in the
// group's folder makes the saved values the defaults at the next InitPresets.
void LWMinimizeWidget::PresetSaveFilePrompt()
{
    const QString path = QFileDialog::getSaveFileName(this, "Save Preset As",
                                                      QDir::fromNativeSeparators(GroupFolder(*this) + "/preset.json"),
                                                      "JSON (*.json)");
    // A cancelled dialog returns an empty path, which SavePreset turns away without writing or
    // logging.
    SavePreset(path);
}

void LWMinimizeWidget::PresetLoadFile()
{
    const QString path = QFileDialog::getOpenFileName(this, "Load Preset As", GroupFolder(*this), "JSON (*.json)");
    // Cancelling gives an empty path here too; without this test LoadPresetFile would log a
    // warning about a missing file.
    if (!path.isEmpty())
        LoadPresetFile(path);
}
