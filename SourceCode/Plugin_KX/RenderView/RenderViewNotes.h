// The texts made from a frame's render-info values: the render-info lines and the one-line notes
// overlay with its tokens ("<frame>", "<env=NAME>", "<lwopt=NAME>", ...).
#pragma once
#include <QString>

#include <functional>
#include <map>
#include <string>

class LWRenderOptions;

// Milliseconds as text: "5.23s", "2m:5s", "1h:2m:5s"; unreadable, negative or NaN values count as
// 0, values past the 32-bit range as its largest.
QString FormatRenderDuration(const std::string& milliseconds);
// Milliseconds since the epoch as UTC "hh:mm:ss.zzz".
QString FormatSceneTime(const std::string& milliseconds);
// An option's value as text; separator between the components of vectors. Empty for an option
// the set lacks.
QString RenderOptionText(const LWRenderOptions& options, const char* name, const char* separator);

struct NotesValues {
    QString date, time, version, resolution;
    // Null: no render options known.
    const LWRenderOptions* options = nullptr;
    // The environment lookup (empty for an unset variable).
    std::function<QString(const QString&)> environment;
};
QString BuildNotesOverlay(const QString& format, const std::map<std::string, std::string>& info,
                          const NotesValues& values);
