# Checks of the plug-in's Python module in a host session on the cube example; any failed check
# raises, which makes the host exit with 7 and print the traceback.
import kx
import kx.lorvane
import lorvane

AOV_NAME = 1001
AOV_TYPE = 1003

assert lorvane is kx.lorvane, "import lorvane finds kx.lorvane"
assert isinstance(lorvane.LWAOV, type) and isinstance(lorvane.LWAOV(), lorvane.LWAOV)

doc = kx.documents.GetActiveDocument()
rd = doc.GetActiveRenderData()


def video_posts():
    out = []
    vp = rd.GetFirstVideoPost()
    while vp is not None:
        out.append(vp.GetType())
        vp = vp.GetNext()
    return out


# Finding inserts nothing; finding-or-adding inserts the video post once.
before = video_posts()
assert lorvane.VPlwposteffects not in before, before
assert lorvane.FindVideoPost(rd, lorvane.VPlwposteffects) is None
assert video_posts() == before
added = lorvane.FindAddVideoPost(rd, lorvane.VPlwposteffects)
assert added is not None and added.GetType() == lorvane.VPlwposteffects
assert sorted(video_posts()) == sorted(before + [lorvane.VPlwposteffects])
assert lorvane.FindAddVideoPost(rd, lorvane.VPlwposteffects) == added
assert len(video_posts()) == len(before) + 1

# Bad arguments answer quietly.
assert lorvane.CreateVideoPost(0) is None
assert lorvane.CreateVideoPost(-5) is None
assert lorvane.CreateVideoPost("x") is None
assert lorvane.GetCoreVersion(1, 2) is None
made = lorvane.CreateVideoPost(lorvane.VPlwposteffects)
assert made is not None and made.GetType() == lorvane.VPlwposteffects
del made  # never inserted: freed with its object

# The multi-part path: a text for a document, empty for anything else.
assert lorvane.RendererGetMultiPartEffectivePath(rd) == ""
assert lorvane.RendererGetMultiPartEffectivePath(None) == ""
assert lorvane.RendererGetMultiPartEffectivePath() == ""
assert isinstance(lorvane.RendererGetMultiPartEffectivePath(doc), str)
assert lorvane.GetProxyDependencies("/no/such/file.lwproxy") is None

# Versions and the build stamp.
assert lorvane.GetCoreVersion().count(".") == 2, lorvane.GetCoreVersion()
stamp = lorvane.GetPluginBuild()
assert stamp.startswith(lorvane.GetPluginVersion() + ", ") and stamp.endswith(" R26.000 Release"), stamp
print("Plugin version: " + lorvane.GetPluginVersion())

# The constants of the module and of the shader parameters.
assert lorvane.Mlwgraph == 1036224 and lorvane.CUSTOMDATATYPE_LWAOV == 1036235
assert lorvane.VPLWRENDERER_MSG_BC_ID == 1040220 and lorvane.LORVANE_RENDERER_MSG_PARAM_AOV == 1001
symbols = [n for n in dir(kx) if n.startswith("LORVANE_SHADER_")]
assert symbols and all(getattr(kx, n) >= 10000 for n in symbols), symbols[:5]

# Reading the list and storing it again leaves every parameter of every AOV as it was.
renderer = lorvane.FindVideoPost(rd, lorvane.VPlwrenderer)


def snapshot():
    return [[aov.GetParameter(p) for p in range(1000, 1031)] for aov in lorvane.RendererGetAOVs(renderer)]


first = snapshot()
assert [a[AOV_NAME - 1000] for a in first] == ["Beauty", "Depth", "Position"], first
assert lorvane.RendererSetAOVs(renderer, lorvane.RendererGetAOVs(renderer)) is True
assert snapshot() == first
assert lorvane.RendererGetAOVs(rd) == []  # not the renderer: no answer to the message

# The record round trip through a container, and a container without a record.
aov = lorvane.LWAOV()
assert aov.SetParameter(AOV_NAME, "Mine") is True
assert aov.SetParameter(999999, 1) is None
# A number no 32-bit integer holds is refused for an integer parameter, and the value stays.
before = aov.GetParameter(AOV_TYPE)
for huge in (1e308, -1e308, float("nan"), 2**40, -(2**40)):
    assert aov.SetParameter(AOV_TYPE, huge) is None, huge
    assert aov.GetParameter(AOV_TYPE) == before, (huge, aov.GetParameter(AOV_TYPE))
assert aov.SetParameter(1011, 1e308) is True  # a real parameter takes it
assert aov.GetParameter(999999) is None
bc = kx.BaseContainer()
assert aov._SetContainer(bc, 7) is bc
empty = kx.BaseContainer()
empty.SetInt32(7, 3)
other = lorvane.LWAOV()
other.SetParameter(AOV_NAME, "Kept")
assert other._GetContainer(empty, 7) is False and other._GetContainer(empty, 8) is False
assert other.GetParameter(AOV_NAME) == "Kept"
assert other._GetContainer(bc, 7) is True and other.GetParameter(AOV_NAME) == "Mine"
assert aov._SetContainer("not a container", 1) is False

# Kept past the host's quit: freed when the interpreter ends, with the module still loaded.
kept = [lorvane.LWAOV(), other]
print("module checks passed")
