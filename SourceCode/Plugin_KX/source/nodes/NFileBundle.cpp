/*
 * Carries an LWFile to and from the member ports of a file bundle found among a node's inputs.
 * Both readers share one walk over the members and differ in the finder they hand it: one takes
 * the bundle's own members, the other goes through the ports that feed them. The writer turns the
 * fields into port values first and then stores them one by one, directly on the bundle's members.
 * Times cross as fractions of a second, layer sets as a single name, and integers as 64-bit port
 * values cut to 32 bits when read.
 */
#include "nodes/NFileBundle.h"

#include "base/Utils.h"
#include "nodes/NNodeUtils.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace zentor;

namespace {

constexpr const char* kDefaultComposite = "Default Composite";
// 1e15 s is 1e18 ms, which still fits an Int64 (about 9.2e18). Converting a double beyond that
// range to Int64 would be undefined behaviour.
constexpr double kSecondsLimit = 1e15;

// Both steps hand on their own error, so a caller needs one check before it uses the bundle.
Result<GraphNode> FindBundle(const GraphNode& node, const Id& bundlePortId)
{
    Result<GraphNode> inputs = node.GetInputs();
    if (inputs.IsError())
        return inputs.GetError();
    return inputs->FindChild(bundlePortId);
}

// How a reader reaches a member of the bundle: the member itself, or the port that feeds it.
using MemberFinder = Result<GraphNode> (*)(const GraphNode& bundle, const Id& memberId);

Result<GraphNode> OwnMember(const GraphNode& bundle, const Id& memberId)
{
    return bundle.FindChild(memberId);
}

Result<GraphNode> FeedingMember(const GraphNode& bundle, const Id& memberId)
{
    return ResolveChildPortSource(bundle, memberId);
}

// A member's stored value as T; nothing stored reads as T's empty value.
template <class T>
Result<T> ReadMember(const GraphNode& bundle, const char* memberId, MemberFinder find)
{
    Result<GraphNode> member = find(bundle, Id(memberId));
    if (member.IsError())
        return member.GetError();
    // The attribute is read from whatever port find returned, so with FeedingMember it is the
    // feeding port's value that counts, not the one stored on the bundle's member.
    Result<Data> value = member->GetValue(Id(graphattr::kDefault));
    if (value.IsError())
        return value.GetError();
    if (value->IsEmpty())
        return T{};
    return value->Get<T>();
}

Result<void> WriteMember(const GraphNode& bundle, const char* memberId, Data value)
{
    Result<GraphNode> member = bundle.FindChild(Id(memberId));
    if (member.IsError())
        return member.GetError();
    return member->SetValue(Id(attr::kDefaultValue), std::move(value));
}

// Keeps the low 32 bits instead of clamping: 4294967301 (2^32 + 5) reads as 5, and -1 stays -1.
// Going through unsigned types keeps the masking independent of the sign.
Int32 Low32(Int64 value)
{
    return Int32(UInt32(UInt64(value) & 0xFFFFFFFFu));
}

// The port holds seconds as the host's time value.
double PortSeconds(const TimeValue& value)
{
    // A denominator of 0 gives an infinity or a NaN here and not a trap; FileBundleSecondsToTime
    // turns both into 0.
    return double(value.numerator) / double(value.denominator);
}

TimeValue SecondsValue(const HostTime& time)
{
    // A time without a valid denominator is stored as 0/1, so no zero denominator comes from this
    // writer.
    return time.den == 0 ? TimeValue{0, 1} : TimeValue{time.num, time.den};
}

// Every member in bundle order into the file; the first failure ends the read with the fields
// before it written.
Result<void> ReadMembers(const GraphNode& bundle, LWFile& file, bool readLayerSet, MemberFinder find)
{
    Result<zentor::Url> path = ReadMember<zentor::Url>(bundle, "path", find);
    if (path.IsError())
        return path.GetError();
    file.path = UrlToString(*path);
    // Without readLayerSet the member is not even looked up: a bad layer set cannot fail the read,
    // and file.layerset keeps what it held.
    if (readLayerSet) {
        Result<LayerSet> layers = ReadMember<LayerSet>(bundle, "layerset", find);
        if (layers.IsError())
            return layers.GetError();
        file.layerset = StdToHostString(GetLayerSetName(*layers));
    }
    Result<HostString> colorSpace = ReadMember<HostString>(bundle, "colorspace", find);
    if (colorSpace.IsError())
        return colorSpace.GetError();
    file.colorspace = *colorSpace;

    struct IntField {
        const char* id;
        Int32 LWFile::*field;
    };
    // Takes member id and field pairs, so the integer members share one read, one error path and
    // the same narrowing. It is called twice because the range times lie between the two groups in
    // bundle order.
    auto readInts = [&](std::initializer_list<IntField> fields) -> Result<void> {
        for (const IntField& f : fields) {
            Result<Int64> value = ReadMember<Int64>(bundle, f.id, find);
            if (value.IsError())
                return value.GetError();
            file.*f.field = Low32(*value);
        }
        return {};
    };
    if (Result<void> r = readInts({{"animation", &LWFile::animation}, {"timing", &LWFile::timing}}); r.IsError())
        return r;
    Result<TimeValue> rangeStart = ReadMember<TimeValue>(bundle, "rangestart", find);
    if (rangeStart.IsError())
        return rangeStart.GetError();
    file.rangestart = FileBundleSecondsToTime(PortSeconds(*rangeStart));
    Result<TimeValue> rangeEnd = ReadMember<TimeValue>(bundle, "rangeend", find);
    if (rangeEnd.IsError())
        return rangeEnd.GetError();
    file.rangeend = FileBundleSecondsToTime(PortSeconds(*rangeEnd));
    return readInts({{"loops", &LWFile::loops},
                     {"framestart", &LWFile::framestart},
                     {"frameend", &LWFile::frameend},
                     {"framerate", &LWFile::framerate},
                     {"startoffset", &LWFile::startoffset}});
}

} // namespace

HostTime FileBundleSecondsToTime(double seconds)
{
    // A denominator of 0 in a stored value gives no number: such a time reads as 0.
    if (!std::isfinite(seconds))
        return HostTime{0, 1};
    const double clamped = std::clamp(seconds, -kSecondsLimit, kSecondsLimit);
    // Adding 0.5 before floor rounds halves upwards for both signs: 0.0625 s is 62.5 ms and gives
    // 63, while -0.0625 s gives -62.
    const Int64 milliseconds = Int64(std::floor(clamped * 1000.0 + 0.5));
    // Reduces the fraction: 2.5 s is 2500 ms, the divisor is 500 and the result 5/2. For 0 ms the
    // divisor is 1000, giving 0/1. It is never 0 or negative, so the denominator stays positive.
    const Int64 divisor = std::gcd(milliseconds, Int64(1000));
    return HostTime{milliseconds / divisor, 1000 / divisor};
}

double FileBundleTimeToSeconds(const HostTime& time)
{
    return time.den == 0 ? 0.0 : double(time.num) / double(time.den);
}

Result<void> LayerSetSetSelectedLayers(LayerSet& set, const std::vector<std::string>& names)
{
    // Refused before the set is touched, so the earlier choice survives the error. An empty list
    // clears the choice.
    if (names.size() > 1)
        return ZENTOR_ERROR(IllegalArgument, "@A layer set chooses one layer at most");
    set.selected = names.empty() ? std::string() : names.front();
    return {};
}

std::vector<std::string> LayerSetGetSelectedLayers(const LayerSet& set)
{
    if (set.selected.empty())
        return {};
    return {set.selected};
}

Int32 LayerSetGetMode(const LayerSet& set)
{
    return set.mode;
}

std::string GetLayerSetName(const LayerSet& set)
{
    // The mode is tested first, so in mode 4 a name still held in the set is ignored.
    if (LayerSetGetMode(set) == 4)
        return {};
    const std::vector<std::string> selected = LayerSetGetSelectedLayers(set);
    return selected.empty() ? std::string() : selected.front();
}

Result<LWFile> ReadFilePortBundle(const GraphNode& node, const Id& bundlePortId)
{
    Result<GraphNode> found = FindBundle(node, bundlePortId);
    if (found.IsError())
        return found.GetError();
    LWFile file;
    // Sets the starting values before the walk; the file is returned only when every member was
    // read.
    file.Reset();
    if (Result<void> read = ReadMembers(*found, file, true, &OwnMember); read.IsError())
        return read.GetError();
    return file;
}

// Reads into this object without a reset. After false, fields before the failing member may
// already be new and the rest old, so the caller must not treat the object as one consistent file.
bool LWFile::ReadFromPortBundle(const GraphNode& node, const Id& bundlePortId, bool readLayerSet)
{
    Result<GraphNode> found = FindBundle(node, bundlePortId);
    return found.IsOk() && ReadMembers(*found, *this, readLayerSet, &FeedingMember).IsOk();
}

Result<void> WriteFilePortBundle(const GraphNode& node, const Id& bundlePortId, Int32 flag, const LWFile& file)
{
    (void)flag;
    Result<GraphNode> found = FindBundle(node, bundlePortId);
    if (found.IsError())
        return found.GetError();
    const GraphNode& bundle = *found;

    LayerSet layers;
    const std::string layerName = HostToStdString(file.layerset);
    // An empty name and the default composite both leave the layer set as constructed, with no
    // layer chosen by name.
    if (!layerName.empty() && layerName != kDefaultComposite) {
        if (Result<void> r = LayerSetSetSelectedLayers(layers, {layerName}); r.IsError())
            return r.GetError();
    }
    // All values are built before the first write, so an error from the layer set leaves the
    // bundle untouched. The order here is the order of storing.
    const std::pair<const char*, Data> members[] = {
        {"path", Data(TextUrl(file.path))},
        {"layerset", Data(std::move(layers))},
        {"colorspace", Data(file.colorspace)},
        {"animation", Data(Int64(file.animation))},
        {"timing", Data(Int64(file.timing))},
        {"rangestart", Data(SecondsValue(file.rangestart))},
        {"rangeend", Data(SecondsValue(file.rangeend))},
        {"loops", Data(Int64(file.loops))},
        {"framestart", Data(Int64(file.framestart))},
        {"frameend", Data(Int64(file.frameend))},
        {"framerate", Data(Int64(file.framerate))},
        {"startoffset", Data(Int64(file.startoffset))},
    };
    for (const auto& [id, value] : members)
        if (Result<void> r = WriteMember(bundle, id, value); r.IsError())
            return r;
    return {};
}

zentor::Url TextUrl(const HostString& path)
{
    // Both the global Url and zentor::Url are visible here, so each is qualified. The text passes
    // through the host's Url, and the node URL holds that object's text as UTF-8, which need not
    // equal the input character for character.
    const ::Url url = StringToUrl(path);
    return zentor::Url{url.IsEmpty() ? std::string() : url.GetUrlText().ToUtf8()};
}
