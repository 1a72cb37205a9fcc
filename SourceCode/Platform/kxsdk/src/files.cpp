// SDK side of the file services: path suffixes, URL hashing, the layer selection and the thin
// wrappers around the host's file and custom-data calls.
#include "kx/customdata.h"
#include "kx/files.h"

#include <functional>
#include <numeric>

namespace {

// Position of the suffix dot in the last component, or npos.
size_t SuffixDot(const std::u32string& c)
{
    // Both slash kinds separate components, so the search works on either path style.
    size_t sep = c.find_last_of(U"/\\");
    size_t start = sep == std::u32string::npos ? 0 : sep + 1;
    size_t dot = c.find_last_of(U'.');
    // In "a.b/c" the last dot is at 1 but the component starts at 4, so the path has no suffix.
    if (dot == std::u32string::npos || dot < start)
        return std::u32string::npos;
    return dot;
}

} // namespace

HostString HostPath::GetSuffix() const
{
    const auto& c = m_text.Chars();
    size_t dot = SuffixDot(c);
    // A name that ends in a dot gives the same empty string as a name without one.
    return dot == std::u32string::npos ? HostString() : HostString(c.substr(dot + 1));
}

void HostPath::SetSuffix(const HostString& suffix)
{
    std::u32string c = m_text.Chars();
    size_t dot = SuffixDot(c);
    // Only the last suffix goes, dot included: setting "zip" on "a.tar.gz" gives "a.tar.zip".
    if (dot != std::u32string::npos)
        c.erase(dot);
    // An empty suffix just removes the old one, and an empty path stays empty instead of becoming
    // a lone dot and suffix.
    if (!suffix.IsEmpty() && !c.empty())
        c += U'.' + suffix.Chars();
    m_text = HostString(std::move(c));
}

size_t UrlHash::operator()(const Url& url) const
{
    std::hash<std::u32string> h;
    // The factor 31 makes the order count, so swapping scheme and path normally changes the hash.
    return h(url.GetScheme().Chars()) * 31u + h(url.GetPath().Chars());
}

bool LayerSetData::Equals(const CustomDataValue& other) const
{
    // The type check must come first, since the cast below does not check anything itself.
    if (other.GetDataType() != CUSTOMDATATYPE_LAYERSET)
        return false;
    const auto& o = static_cast<const LayerSetData&>(other);
    return mode == o.mode && names == o.names;
}

HostString LayerSetData::ToText() const
{
    static const char* const words[] = {"None", "Layer", "Set", "Alpha"};
    // A mode outside 0 to 3 reads as "None". Mode 2 with the names A and B gives "Set: A, B".
    HostString text(mode >= 0 && mode <= 3 ? words[mode] : "None");
    text += HostString(": ");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            text += HostString(", ");
        text += names[i];
    }
    return text;
}

const CustomDataValue* HostVariant::GetAnyCustomData() const
{
    auto p = std::get_if<std::shared_ptr<const CustomDataValue>>(&m_v);
    // The pointer is borrowed from the variant's shared pointer, so it must not be kept longer
    // than that value lives.
    return p ? p->get() : nullptr;
}

bool DefaultCustomDataParameter(Int32 flags)
{
    return (flags & DESCFLAGS_HANDLED) != 0;
}

namespace kx {

FilePtr OpenFile(const HostPath& path, Int32 mode)
{
    HostServices* h = Host();
    return FilePtr(h ? h->OpenFile(path, mode) : nullptr);
}

bool FileExists(const HostPath& path)
{
    HostServices* h = Host();
    return h && !path.IsEmpty() && h->FileExists(path);
}

bool DirectoryExists(const HostPath& path)
{
    HostServices* h = Host();
    return h && !path.IsEmpty() && h->DirectoryExists(path);
}

HostTime ConstructTime(Int64 numerator, Int64 denominator)
{
    // A zero denominator is passed through unreduced, which keeps the gcd step away from it.
    if (denominator == 0)
        return HostTime{numerator, 0};
    // The sign moves to the numerator: 6/-4 becomes -6/4 and then, divided by the gcd 2, -3/2.
    // Zero over 8 reduces to 0/1.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    Int64 g = std::gcd(numerator, denominator);
    if (g > 1) {
        numerator /= g;
        denominator /= g;
    }
    return HostTime{numerator, denominator};
}

HostVariant MakeCustomDataVariant(Int32 type, const CustomDataValue& source)
{
    HostServices* h = Host();
    if (!h)
        return HostVariant();
    std::shared_ptr<const CustomDataValue> value = h->AllocCustomData(type, source);
    return value ? HostVariant(std::move(value)) : HostVariant();
}

} // namespace kx
