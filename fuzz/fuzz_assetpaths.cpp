// Stored asset paths are document content: the tile substitution, the search-and-replace rule,
// the file-name edit and the folder search's candidate name over any text.
#include "FuzzInput.h"

#include "Asset/AssetItem.h"

#include <cstdlib>

namespace {

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool Trimmed(const HostString& s)
{
    return s.IsEmpty() || (!IsBlank(s[0]) && !IsBlank(s[s.GetLength() - 1]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    PathReplaceSettings settings;
    settings.mode = Int32(in.Byte() % 5) - 1;
    settings.search = fuzz::HostText(in.Text());
    settings.replacement = fuzz::HostText(in.Text());
    const HostString typed = fuzz::HostText(in.Text());
    const HostString stored = fuzz::HostText(in.Rest());

    const HostString tiles = ReplaceTileTokensWithFirstTile(stored);
    Check(tiles.FindFirstUpper(HostString("<UDIM>")) < 0 && tiles.FindFirstUpper(HostString("<UVTILE>")) < 0);
    Check(!HasTileToken(tiles));

    HostString replaced;
    ReplaceInPath(settings, replaced, stored);
    Check(Trimmed(replaced));
    if (settings.mode < 0 || settings.mode > 2) {
        // Any other mode only trims.
        const std::u32string& c = stored.Chars();
        size_t b = 0, e = c.size();
        while (b < e && IsBlank(c[b]))
            ++b;
        while (e > b && IsBlank(c[e - 1]))
            --e;
        Check(replaced.Chars() == c.substr(b, e - b));
    }

    // The edit keeps everything up to the last separator and ends with the typed name.
    const HostString renamed = ReplaceFileNameComponent(stored, typed);
    const std::u32string& r = renamed.Chars();
    const std::u32string& t = typed.Chars();
    Check(r.size() >= t.size() && r.compare(r.size() - t.size(), t.size(), t) == 0);
    const size_t cut = stored.Chars().find_last_of(U"/\\");
    if (cut != std::u32string::npos)
        Check(r.compare(0, cut + 1, stored.Chars(), 0, cut + 1) == 0);

    HostString name, candidate;
    if (GetLocateCandidate(stored, name, candidate)) {
        const std::string c = candidate.ToUtf8();
        Check(!c.empty() && c != "." && c != "..");
        Check(c.find('/') == std::string::npos && c.find('\\') == std::string::npos);
        Check(Trimmed(candidate) && Trimmed(name));
    }
    return 0;
}
