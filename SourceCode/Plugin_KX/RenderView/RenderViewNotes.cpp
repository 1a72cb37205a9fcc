/*
 * Turns a frame's raw render-info strings into display text: durations, a clock time, option
 * values and the one-line overlay. BuildNotesOverlay splits the user's format into words, swaps
 * tokens inside them and calls the other formatters for the values. Both time formatters read
 * their input through ReadNumber, so malformed text becomes zero instead of an error. No state is
 * kept between calls; what a text depends on comes in through the arguments.
 */
#include "RenderView/RenderViewNotes.h"

#include <lw/lwoptions.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// The value's leading plain decimal number (sign, digits, fraction; no exponent, no "nan" or
// "inf"); 0 when there is none.
double ReadNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
    }
    // Rejects text without a digit, such as "-" or "."; "5." and ".5" both pass.
    if (i == digits || (i == digits + 1 && text[digits] == '.'))
        return 0.0;
    // strtod sees just the scanned part, so "1e5" reads as 1.
    return std::strtod(text.substr(start, i - start).c_str(), nullptr);
}

uint32_t ClampedMilliseconds(double v)
{
    // Written as a negated comparison so that NaN ends up here too; "v <= 0.0" would let it
    // through to the cast.
    if (!(v > 0.0))
        return 0;
    // Converting a double beyond the range of uint32_t is undefined, so the limit comes before the
    // cast.
    if (v >= 4294967295.0)
        return 4294967295u;
    return uint32_t(v);
}

} // namespace

QString FormatRenderDuration(const std::string& milliseconds)
{
    const uint32_t m = ClampedMilliseconds(ReadNumber(milliseconds));
    // 3725000 gives h = 1, min = 125000 / 60000 = 2 and s = 5, shown as "1h:2m:5s". From one
    // minute on the seconds are cut to whole ones; 5234 shows as "5.23s".
    const uint32_t h = m / 3600000u;
    const uint32_t min = (m % 3600000u) / 60000u;
    const float s = float(m % 60000u) / 1000.0f;
    if (h > 0)
        return QString::asprintf("%uh:%um:%us", h, min, unsigned(s));
    if (min > 0)
        return QString::asprintf("%um:%us", min, unsigned(s));
    return QString::asprintf("%.2fs", double(s));
}

QString FormatSceneTime(const std::string& milliseconds)
{
    const double v = ReadNumber(milliseconds);
    // Values too large for the conversion count as 0, shown as "00:00:00.000".
    const qint64 ms = std::isfinite(v) && std::fabs(v) < 1e15 ? qint64(v) : 0;
    // 3723004 shows as "01:02:03.004". It is a time of day, so 24 hours start again at zero.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("hh:mm:ss.zzz");
}

QString RenderOptionText(const LWRenderOptions& options, const char* name, const char* separator)
{
    switch (options.GetType(name)) {
    case LW_RENDEROPTIONTYPE_BOOL:
        return options.GetBool(name) ? "true" : "false";
    case LW_RENDEROPTIONTYPE_UINT:
        return QString::asprintf("%u", options.GetUInt(name));
    case LW_RENDEROPTIONTYPE_INT:
        return QString::asprintf("%d", options.GetInt(name));
    case LW_RENDEROPTIONTYPE_FLOAT:
        return QString::asprintf("%f", double(options.GetFloat(name)));
    case LW_RENDEROPTIONTYPE_VECTOR3: {
        const LWVector3 v = options.GetVector3(name);
        return QString::asprintf("%f%s%f%s%f", double(v.x), separator, double(v.y), separator, double(v.z));
    }
    case LW_RENDEROPTIONTYPE_STRING:
        return QString::fromUtf8(options.GetString(name).c_str());
    // Types without a case of their own give an empty text.
    default:
        return QString();
    }
}

QString BuildNotesOverlay(const QString& format, const std::map<std::string, std::string>& info,
                          const NotesValues& values)
{
    // Runs of whitespace collapse here, and the words are joined with two spaces at the end. A
    // token containing whitespace is split and so does not match.
    QStringList words = format.split(QRegularExpression("\\s+"));
    auto replaceAll = [&words](const QString& key, const QString& value) {
        for (QString& w : words)
            w.replace(key, value);
    };
    // The window's values go in before the info map, so a map entry under one of these keys finds
    // its token already replaced.
    replaceAll("<date>", values.date);
    replaceAll("<time>", values.time);
    replaceAll("<lwversion>", values.version);
    replaceAll("<resolution>", values.resolution);
    for (const auto& [key, value] : info) {
        QString text;
        if (key == "<rendertime>" || key == "<exporttime>" || key == "<frametime>")
            text = FormatRenderDuration(value);
        else if (key == "<scenetime>")
            text = FormatSceneTime(value);
        else
            text = QString::fromStdString(value);
        replaceAll(QString::fromStdString(key), text);
    }
    for (int i = 0; i < words.size(); ++i) {
        // A copy, because replaceAll changes words[i] while this text is still the search key.
        const QString word = words[i];
        if (word.startsWith("<env=")) {
            // "<env=HOME>" has 10 characters, so mid(5, 4) gives "HOME". The last character is
            // taken to be the closing bracket, so the token has to be the whole word.
            const QString name = word.mid(5, word.size() - 6);
            if (!name.isEmpty())
                replaceAll(word, values.environment ? values.environment(name) : QString());
        } else if (word.startsWith("<lwopt=")) {
            const QString name = word.mid(7, word.size() - 8);
            const QByteArray utf8 = name.toUtf8();
            // An unknown option leaves its token visible in the overlay, whereas an unset variable
            // is replaced by nothing.
            if (!name.isEmpty() && values.options && values.options->Exists(utf8.constData()))
                replaceAll(word, RenderOptionText(*values.options, utf8.constData(), ","));
        }
    }
    return words.join("  ");
}
