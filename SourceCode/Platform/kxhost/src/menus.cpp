// The host's menu resources, its built-in icons and its clock.
#include "kxhost/menus.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"
#include "jsonread.h"

#include <kx/bitmap.h>
#include <kx/elements.h>

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#ifndef KXHOST_MENUS_FILE
#define KXHOST_MENUS_FILE ""
#endif

namespace kxhost {

namespace {

// Menu entries: 1 sub-menu, 2 separator, 3 command, 4 the title of the containing sub-menu.
constexpr Int32 kSubMenu = 1, kSeparator = 2, kCommand = 3, kTitle = 4;

// The map finds a menu by name, and order keeps the sequence of the file, which a sorted map
// loses. Both are filled together, so each name in order has its menu.
struct MenuStore {
    bool loaded = false;
    std::vector<std::string> order;
    std::map<std::string, std::unique_ptr<BaseContainer>> menus;
};

// Guards g_menus; LoadLocked and the lookups in the store run with it held.
std::mutex g_menuMutex;
MenuStore g_menus;

// Fills a container from a JSON array: a string becomes a command, "---" a separator, and an
// object with a title a sub-menu, read by recursion. One entry of another form, at whatever depth,
// makes the whole menu fail, and so does a sub-menu without an entries array.
bool ReadEntries(const Json::Value& entries, BaseContainer& menu)
{
    if (!entries.isArray())
        return false;
    for (const Json::Value& e : entries) {
        if (e.isString()) {
            const std::string text = e.asString();
            if (text == "---")
                menu.Append(kSeparator, Int32(1));
            else
                menu.Append(kCommand, HostString(text.c_str()));
        } else if (e.isObject() && e["title"].isString()) {
            BaseContainer sub;
            // The title is stored inside the sub-menu's own container, ahead of its entries, where
            // WriteEntries and FindMenuCommand look for it.
            sub.SetString(kTitle, HostString(e["title"].asString().c_str()));
            if (!ReadEntries(e["entries"], sub))
                return false;
            menu.Append(kSubMenu, sub);
        } else {
            return false;
        }
    }
    return true;
}

// The caller must hold g_menuMutex, which is not recursive, so this function does not take it
// itself.
void LoadLocked()
{
    if (g_menus.loaded)
        return;
    // Set before the file is read, so a missing or malformed file leaves the store empty and is
    // not tried again until ResetHostMenus.
    g_menus.loaded = true;
    std::ifstream in(KXHOST_MENUS_FILE);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !kxhost::ParseJsonStream(builder, in, &root, &errors) || !root.isObject())
        return;
    // JsonCpp keeps an object's members sorted; the file's order is the host's order of menus.
    std::ifstream again(KXHOST_MENUS_FILE);
    std::stringstream text;
    text << again.rdbuf();
    std::vector<std::pair<size_t, std::string>> positions;
    // Each name is paired with the place where its quoted form first occurs in the text, and
    // sorting the pairs restores the sequence. With "B" at 4 and "A" at 90, B comes before A.
    for (const std::string& name : root.getMemberNames())
        positions.emplace_back(text.str().find("\"" + name + "\""), name);
    std::sort(positions.begin(), positions.end());
    for (const auto& [at, name] : positions) {
        auto menu = std::make_unique<BaseContainer>();
        // A menu that cannot be read is left out of both the order and the map, and the others
        // still load.
        if (!ReadEntries(root[name], *menu))
            continue;
        g_menus.order.push_back(name);
        g_menus.menus[name] = std::move(menu);
    }
}

// Turns a container back into the JSON form that ReadEntries takes. The array is set first, so a
// menu without entries is written as an empty array, not as null.
void WriteEntries(const BaseContainer& menu, Json::Value& out)
{
    out = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < menu.EntryCount(); ++i) {
        const HostVariant* v = menu.EntryValue(i);
        switch (menu.EntryId(i)) {
        case kSubMenu: {
            Json::Value sub(Json::objectValue);
            const BaseContainer* c = v ? v->GetContainer() : nullptr;
            sub["title"] = c ? c->GetString(kTitle).ToUtf8() : std::string();
            if (c)
                WriteEntries(*c, sub["entries"]);
            out.append(sub);
            break;
        }
        case kSeparator: out.append("---"); break;
        case kCommand: out.append(v ? v->GetString().ToUtf8() : std::string()); break;
        // The title entry ends here; it has already been written as the title of the enclosing
        // object.
        default: break;
        }
    }
}

// --- the built-in icons: 16 x 16, drawn from shapes with 4 x 4 samples a pixel ---

struct Rgb {
    float r, g, b;
};

using Shape = bool (*)(double x, double y); // in 0..16

// Each sample starts from the background and takes the colour of the last shape that contains it,
// so later layers cover earlier ones.
void Paint(HostBitmap& bitmap, Rgb background, const std::vector<std::pair<Shape, Rgb>>& layers)
{
    constexpr Int32 kSize = 16;
    bitmap.Init(kSize, kSize, 24);
    std::vector<float> row(size_t(kSize) * 3);
    for (Int32 y = 0; y < kSize; ++y) {
        for (Int32 x = 0; x < kSize; ++x) {
            float acc[3] = {0, 0, 0};
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    // The four samples on each axis sit at the centres of quarter pixels: for x =
                    // 3 they are 3.125, 3.375, 3.625 and 3.875.
                    const double px = x + (sx + 0.5) / 4.0, py = y + (sy + 0.5) / 4.0;
                    Rgb c = background;
                    for (const auto& [shape, colour] : layers)
                        if (shape(px, py))
                            c = colour;
                    acc[0] += c.r, acc[1] += c.g, acc[2] += c.b;
                }
            // The mean of the 16 samples smooths the edges: a white shape that covers 4 of them on
            // black gives 0.25.
            for (int k = 0; k < 3; ++k)
                row[size_t(x) * 3 + size_t(k)] = acc[k] / 16.0f;
        }
        bitmap.SetPixelRow(0, y, kSize, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
    }
}

double Distance(double x, double y, double cx, double cy)
{
    return std::hypot(x - cx, y - cy);
}

bool Disc(double x, double y) { return Distance(x, y, 8, 8) <= 7.2; }
// Two diagonal bands, one where u and v are nearly equal and one where they are nearly opposite,
// cut off by a square of half-width 4.2.
bool Cross(double x, double y)
{
    const double u = x - 8, v = y - 8;
    return std::abs(u) <= 4.2 && std::abs(v) <= 4.2 && (std::abs(u - v) <= 1.3 || std::abs(u + v) <= 1.3);
}
bool Triangle(double x, double y)
{
    // Apex at (8, 1), base from (0.5, 15) to (15.5, 15).
    if (y < 1 || y > 15)
        return false;
    // The half-width grows evenly from 0 at the apex to 7.5 at the base. At y = 8 it is 3.75, so
    // the row runs from 4.25 to 11.75.
    const double half = (y - 1) / 14.0 * 7.5;
    return std::abs(x - 8) <= half;
}
bool Exclamation(double x, double y)
{
    return std::abs(x - 8) <= 1.0 && ((y >= 5 && y <= 10.5) || (y >= 12 && y <= 13.8));
}
bool InfoMark(double x, double y)
{
    return (std::abs(x - 8) <= 1.0 && y >= 6.8 && y <= 12.5) || Distance(x, y, 8, 4.6) <= 1.2;
}
bool Bar(double x, double y) { return std::abs(x - 8) <= 4.5 && std::abs(y - 8) <= 1.2; }
bool SmallDisc(double x, double y) { return Distance(x, y, 8, 8) <= 4.5; }
// The half-width shrinks from 6.5 at y = 3 to 1.5 at y = 8, where the stem of half-width 1.3 takes
// over almost without a step.
bool Funnel(double x, double y)
{
    // A filter: a wide top narrowing to a stem.
    if (y >= 3 && y <= 8)
        return std::abs(x - 8) <= 6.5 - (y - 3) * 1.0;
    return y > 8 && y <= 13.5 && std::abs(x - 8) <= 1.3;
}
// A border 1.5 wide, left over when the open inner square is taken out of the outer one.
bool Frame(double x, double y)
{
    const bool outer = x >= 2 && x <= 14 && y >= 2 && y <= 14;
    const bool inner = x > 3.5 && x < 12.5 && y > 3.5 && y < 12.5;
    return outer && !inner;
}
bool Square(double x, double y) { return x >= 4 && x <= 12 && y >= 4 && y <= 12; }
bool Plus(double x, double y)
{
    return (std::abs(x - 8) <= 1.2 && std::abs(y - 8) <= 5) || (std::abs(y - 8) <= 1.2 && std::abs(x - 8) <= 5);
}
// The shaft runs to x = 10 and the head starts at x = 9, so they overlap and leave no gap. The
// head's half-height is 14 - x: 5 at its back, 0 at the tip.
bool Arrow(double x, double y)
{
    // Pointing right.
    return (std::abs(y - 8) <= 1.2 && x >= 2 && x <= 10) || (x >= 9 && x <= 14 && std::abs(y - 8) <= (14 - x));
}

// One full sine period over the 13 units from x = 1.5 to 14.5, swinging 4 around the middle. A
// quarter of the way along, at x = 4.75, the centre of the line is at y = 12.
bool Wave(double x, double y)
{
    return x >= 1.5 && x <= 14.5 && std::abs(y - (8 + 4 * std::sin((x - 1.5) / 13.0 * 6.2832))) <= 1.1;
}
bool Highlight(double x, double y) { return Distance(x, y, 5.8, 5.8) <= 1.8; }
// Cells of 3 by 3, filled where column plus row is even: the point (3, 3) is in cell 0, 0 and
// filled, while (6, 3) is in cell 1, 0 and empty.
bool Checker(double x, double y)
{
    return x >= 2 && x <= 14 && y >= 2 && y <= 14 && ((int(x - 2) / 3 + int(y - 2) / 3) % 2 == 0);
}
// The cut takes both left corners. At y = 4 the label begins at x = 6, and at y = 8 it reaches x =
// 2, so the left side comes to a point beside the hole at (5, 8).
bool Tab(double x, double y)
{
    // A label with its corner cut and a hole.
    return x >= 2 && x <= 14 && y >= 4 && y <= 12 && x - 2 >= 4 - std::min(y - 4, 12 - y) && Distance(x, y, 5, 8) > 1.2;
}

// The deleter is a plain function pointer, so each entry has to be given one when it is made, as
// GetIconData does.
struct IconStore {
    std::map<Int32, std::unique_ptr<HostBitmap, void (*)(HostBitmap*)>> bitmaps;
};

// Guards g_icons and the map behind it, including the making of new pictures.
std::mutex g_iconMutex;
IconStore* g_icons = nullptr;

// Returns a new bitmap that the caller owns, or null for an id without a picture.
HostBitmap* MakeIcon(Int32 id)
{
    HostBitmap* bitmap = NewHostBitmap();
    const Rgb panel{0.24f, 0.24f, 0.24f}; // the dialogs' background
    const Rgb white{1.0f, 1.0f, 1.0f};
    switch (id) {
    case 300000121: // error
        Paint(*bitmap, panel, {{&Disc, {0.85f, 0.16f, 0.14f}}, {&Cross, white}});
        break;
    case 310002017: // warning
        Paint(*bitmap, panel, {{&Triangle, {0.96f, 0.72f, 0.10f}}, {&Exclamation, {0.12f, 0.10f, 0.05f}}});
        break;
    case 310002020: // information
        Paint(*bitmap, panel, {{&Disc, {0.18f, 0.45f, 0.88f}}, {&InfoMark, white}});
        break;
    case 300000187: // clear
        Paint(*bitmap, panel, {{&Disc, {0.20f, 0.62f, 0.50f}}, {&Bar, white}});
        break;
    case 300000198: // filter shown
        Paint(*bitmap, panel, {{&Funnel, {0.95f, 0.62f, 0.20f}}});
        break;
    case 300000199: // filter hidden
        Paint(*bitmap, panel, {{&Funnel, {0.62f, 0.62f, 0.62f}}});
        break;
    case 300000230: // missing
        Paint(*bitmap, panel, {{&SmallDisc, {0.88f, 0.14f, 0.12f}}});
        break;
    case 300000231: // present
        Paint(*bitmap, panel, {{&SmallDisc, {0.20f, 0.75f, 0.25f}}});
        break;
    case 1029813: // select all
        Paint(*bitmap, panel, {{&Square, {0.85f, 0.85f, 0.85f}}});
        break;
    case 1029814: // deselect all
        Paint(*bitmap, panel, {{&Frame, {0.85f, 0.85f, 0.85f}}});
        break;
    case 1029815: // select missing
        // The disc's radius of 4.5 equals half the frame's opening, so the disc just touches the
        // border without covering it.
        Paint(*bitmap, panel, {{&Frame, {0.85f, 0.85f, 0.85f}}, {&SmallDisc, {0.88f, 0.14f, 0.12f}}});
        break;
    case 1029818: // reveal
        Paint(*bitmap, panel, {{&Arrow, {0.18f, 0.45f, 0.88f}}});
        break;
    case 1029819: // localize
        Paint(*bitmap, panel, {{&Frame, {0.30f, 0.70f, 0.90f}}, {&Bar, {0.30f, 0.70f, 0.90f}}});
        break;
    case 1029820: // absolute
        Paint(*bitmap, panel, {{&Frame, {0.30f, 0.70f, 0.90f}}, {&Plus, {0.30f, 0.70f, 0.90f}}});
        break;
    case 1029821: // relink in folder
        Paint(*bitmap, panel, {{&Square, {0.90f, 0.75f, 0.30f}}, {&Arrow, {0.12f, 0.10f, 0.05f}}});
        break;
    case 1029822: // relink to file
        Paint(*bitmap, panel, {{&Frame, {0.90f, 0.75f, 0.30f}}, {&Arrow, {0.90f, 0.75f, 0.30f}}});
        break;
    case 1029816:
    case 1029817: // the two further list icons of the set
        Paint(*bitmap, panel, {{&Frame, {0.62f, 0.62f, 0.62f}}});
        break;
    case 1034807: // clear
        Paint(*bitmap, panel, {{&Frame, {0.85f, 0.85f, 0.85f}}, {&Cross, {0.88f, 0.14f, 0.12f}}});
        break;
    // The element types' own icons, as lists of elements show them.
    case Opolygon: Paint(*bitmap, panel, {{&Triangle, {0.35f, 0.62f, 0.90f}}}); break;
    case Ospline: Paint(*bitmap, panel, {{&Wave, {0.35f, 0.62f, 0.90f}}}); break;
    case Olight: Paint(*bitmap, panel, {{&Disc, {0.96f, 0.85f, 0.30f}}}); break;
    case Ocamera: Paint(*bitmap, panel, {{&Square, {0.62f, 0.62f, 0.62f}}, {&SmallDisc, {0.15f, 0.15f, 0.15f}}}); break;
    case Onull: Paint(*bitmap, panel, {{&Plus, {0.62f, 0.62f, 0.62f}}}); break;
    case Oinstance: Paint(*bitmap, panel, {{&Frame, {0.35f, 0.62f, 0.90f}}, {&SmallDisc, {0.35f, 0.62f, 0.90f}}}); break;
    case Mmaterial: Paint(*bitmap, panel, {{&Disc, {0.80f, 0.45f, 0.55f}}, {&Highlight, {0.95f, 0.85f, 0.88f}}}); break;
    case Xbitmap: Paint(*bitmap, panel, {{&Checker, {0.75f, 0.55f, 0.90f}}}); break;
    case Ttexture: Paint(*bitmap, panel, {{&Tab, {0.80f, 0.45f, 0.55f}}}); break;
    // The square starts at 4 and the frame's inner edge is at 3.5, so a thin line of background
    // keeps the two apart although they share a colour.
    case RenderSettingsType: Paint(*bitmap, panel, {{&Frame, {0.90f, 0.55f, 0.25f}}, {&Square, {0.90f, 0.55f, 0.25f}}}); break;
    // The bitmap was allocated before the switch, so an unknown id has to release it here.
    default: delete bitmap; return nullptr;
    }
    return bitmap;
}

// A registered plug-in of an element kind without a picture of its own: the kind's mark.
HostBitmap* MakeKindIcon(PluginKind kind)
{
    const Rgb panel{0.24f, 0.24f, 0.24f};
    Rgb colour{0, 0, 0};
    Shape shape = nullptr;
    switch (kind) {
    case PluginKind::Object: colour = {0.35f, 0.62f, 0.90f}, shape = &Square; break;
    case PluginKind::Tag: colour = {0.55f, 0.80f, 0.45f}, shape = &Tab; break;
    case PluginKind::Material: colour = {0.80f, 0.45f, 0.55f}, shape = &Disc; break;
    case PluginKind::Shader: colour = {0.75f, 0.55f, 0.90f}, shape = &Checker; break;
    case PluginKind::VideoPost: colour = {0.90f, 0.55f, 0.25f}, shape = &Frame; break;
    default: return nullptr;
    }
    HostBitmap* bitmap = NewHostBitmap();
    Paint(*bitmap, panel, {{shape, colour}, {&Plus, {0.95f, 0.95f, 0.95f}}});
    return bitmap;
}

} // namespace

// Empties the store, so the next access reads the file again. This destroys the containers that
// GetMenuResource has handed out, and pointers to them must not be used afterwards.
void ResetHostMenus()
{
    std::lock_guard<std::mutex> lock(g_menuMutex);
    g_menus = MenuStore();
}

// The names are copied while the lock is still held, so the caller's list does not change with a
// later reset.
std::vector<std::string> HostMenuIds()
{
    std::lock_guard<std::mutex> lock(g_menuMutex);
    LoadLocked();
    return g_menus.order;
}

std::string HostMenusJson()
{
    std::lock_guard<std::mutex> lock(g_menuMutex);
    LoadLocked();
    Json::Value root(Json::objectValue);
    for (const std::string& name : g_menus.order)
        WriteEntries(*g_menus.menus[name], root[name]);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}

// Follows a path such as R/File/Open: the first part names the menu resource, the middle parts are
// sub-menu titles, and the last must be a command's text. Command is written only on success, and
// each failure sets an error naming the part that did not match.
bool FindMenuCommand(const std::string& path, std::string& command, std::string& error)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        // Empty parts are kept, so A//B becomes three parts and the middle one looks for a
        // sub-menu with an empty title.
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (parts.size() < 2) {
        error = "\"" + path + "\" names no entry (RESOURCE/.../COMMAND)";
        return false;
    }
    std::lock_guard<std::mutex> lock(g_menuMutex);
    LoadLocked();
    auto it = g_menus.menus.find(parts.front());
    if (it == g_menus.menus.end()) {
        error = "the host has no menu \"" + parts.front() + "\"";
        return false;
    }
    const BaseContainer* menu = it->second.get();
    // Runs over the middle parts only; a path of two parts skips this loop and searches the
    // resource's top level.
    for (size_t p = 1; p + 1 < parts.size(); ++p) {
        const BaseContainer* next = nullptr;
        // Stops at the first sub-menu with the title, so a second one of the same name is not
        // searched.
        for (size_t i = 0; i < menu->EntryCount() && !next; ++i) {
            const HostVariant* v = menu->EntryValue(i);
            const BaseContainer* sub = menu->EntryId(i) == kSubMenu && v ? v->GetContainer() : nullptr;
            if (sub && sub->GetString(kTitle).ToUtf8() == parts[p])
                next = sub;
        }
        if (!next) {
            error = "no sub-menu \"" + parts[p] + "\" in " + path;
            return false;
        }
        menu = next;
    }
    for (size_t i = 0; i < menu->EntryCount(); ++i) {
        const HostVariant* v = menu->EntryValue(i);
        // Only command entries count; a path that ends at a sub-menu or a separator finds nothing.
        if (menu->EntryId(i) == kCommand && v && v->GetString().ToUtf8() == parts.back()) {
            command = parts.back();
            return true;
        }
    }
    error = "no entry \"" + parts.back() + "\" in " + path;
    return false;
}

// Reads the number from a command text: PLUGIN_CMD_1234 gives 1234. Text without the prefix gives
// 0, so 0 stands for no plug-in command.
Int32 MenuCommandId(const std::string& command)
{
    const std::string prefix = "PLUGIN_CMD_";
    if (command.rfind(prefix, 0) != 0)
        return 0;
    try {
        size_t used = 0;
        const long id = std::stol(command.substr(prefix.size()), &used);
        // The number must use up the rest of the text: for PLUGIN_CMD_12x only 2 of 3 characters
        // are read, and the result is 0.
        return used == command.size() - prefix.size() ? Int32(id) : 0;
    } catch (...) {
        return 0;
    }
}

// The container stays the property of the menu store and the lock ends with this call, so the
// pointer is good only until ResetHostMenus. An unknown id gives null.
BaseContainer* HostRuntime::GetMenuResource(const HostString& id)
{
    std::lock_guard<std::mutex> lock(g_menuMutex);
    LoadLocked();
    auto it = g_menus.menus.find(id.ToUtf8());
    return it == g_menus.menus.end() ? nullptr : it->second.get();
}

bool HostRuntime::GetIconData(Int32 id, HostIconData& data)
{
    data = HostIconData();
    RegistryEntry entry;
    // The registration is looked up before the icon lock is taken, so that call runs without the
    // lock held.
    const bool registered = CopyRegistration(id, entry);
    std::lock_guard<std::mutex> lock(g_iconMutex);
    // Made once and kept for the process, as the host's own icon resources are.
    if (!g_icons)
        g_icons = new IconStore();
    auto it = g_icons->bitmaps.find(id);
    if (it == g_icons->bitmaps.end()) {
        // A picture of its own comes first; the mark of the plug-in's kind is used only when the
        // id has none and is registered.
        HostBitmap* bitmap = MakeIcon(id);
        if (!bitmap && registered)
            bitmap = MakeKindIcon(entry.kind);
        // A miss is not stored, so an id that is registered later still gets its icon on the next
        // request. The caller's data stays in its reset state.
        if (!bitmap)
            return false;
        it = g_icons->bitmaps
                 .emplace(id, std::unique_ptr<HostBitmap, void (*)(HostBitmap*)>(
                                  bitmap, [](HostBitmap* b) { delete b; }))
                 .first;
    }
    // The caller borrows the bitmap from the store and must not delete it; later requests for the
    // same id receive the same one.
    data.bitmap = it->second.get();
    data.width = data.bitmap->GetWidth();
    data.height = data.bitmap->GetHeight();
    return true;
}

bool HostRuntime::GetLocalDateTime(HostDateTime& time)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would share one static result
    // between threads.
    if (!localtime_r(&now, &local)) {
        time = HostDateTime();
        return false;
    }
    // The C library counts years from 1900 and months from 0, so a tm_year of 124 becomes 2024 and
    // a tm_mon of 0 becomes January, 1.
    time.year = UInt16(local.tm_year + 1900);
    time.month = UInt16(local.tm_mon + 1);
    time.day = UInt16(local.tm_mday);
    time.hour = UInt16(local.tm_hour);
    time.minute = UInt16(local.tm_min);
    time.second = UInt16(local.tm_sec);
    return true;
}

} // namespace kxhost
