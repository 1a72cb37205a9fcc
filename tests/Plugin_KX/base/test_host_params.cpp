/*
 * Checks the helpers that read typed parameters from host elements, edit and query parameter
 * descriptions, and find video posts, multipass entries, assigned materials and the unit scale.
 * Element tests put values into a data container or link elements together, call a helper, then
 * compare its answer or the changed bits and lists. Description tests share SampleDescription(), a
 * small tree of groups built afresh for each of them. Absent input is part of the contract: a null
 * element, an unknown id or a value of the wrong type gives an empty answer instead of an error.
 */
#include "base/HostParams.h"

#include "support/HostDocumentFixture.h"

using namespace kxhost;

namespace {

class HostParamsTest : public HostDocumentFixture {};

constexpr Int32 kRenderer = 1036219;
constexpr Int32 kOtherVideoPost = 1036300;

} // namespace

TEST_F(HostParamsTest, TypedReadsGiveWhatTheVariantConvertsTo)
{
    Object* o = doc().AddObject(Onull, "O");
    BaseContainer* d = o->GetDataInstance();
    // The integers are picked for their conversions: 2 is a nonzero value other than 1, 70000 does
    // not fit in 16 bits, and -1 has every bit set.
    d->SetInt32(1, 2);
    d->SetInt32(2, 70000);
    d->SetInt32(3, -1);
    d->SetFloat(4, 0.1);
    d->Set(5, HostVariant(Vector(1, 2, 3)));
    d->Set(6, HostVariant(HostTime{3, 24}));
    d->SetString(7, HostString("name"));
    d->Set(8, HostVariant(HostPath("D:\\tex\\a.png")));
    d->SetBool(9, true);

    EXPECT_TRUE(GetParamBool(o, 1)); // an integer 2 is on
    EXPECT_EQ(GetParamInt(o, 2), 70000);
    EXPECT_EQ(GetParamEnum(o, 1), 2);
    // 70000 - 65536 = 4464. The -1 in the next check keeps sixteen set bits, which read as 65535.
    EXPECT_EQ(GetParamUInt16(o, 2), 4464u); // the low 16 bits only
    EXPECT_EQ(GetParamUInt16(o, 3), 65535u);
    EXPECT_EQ(GetParamFloat(o, 4), 0.1);
    EXPECT_EQ(GetParamFloat32(o, 4), 0.1f);
    EXPECT_EQ(GetParamVector(o, 5), Vector(1, 2, 3));
    // A second level in the id picks one component, so Z of the vector (1, 2, 3) is read as a
    // plain float.
    EXPECT_EQ(GetParamFloat(o, DescriptionId(DescLevel{5}, DescLevel{VECTOR_Z})), 3.0);
    EXPECT_EQ(GetParamTime(o, 6), (HostTime{3, 24}));
    EXPECT_EQ(GetParamString(o, 7).ToUtf8(), "name");
    EXPECT_EQ(GetParamPath(o, 8).GetString().ToUtf8(), "D:\\tex\\a.png");
    EXPECT_TRUE(GetParamBool(o, 9));
    EXPECT_EQ(GetParamInt(o, 9), 1);

    // Missing parameters, other types and no element read as the empty value.
    EXPECT_FALSE(GetParamBool(o, 99));
    EXPECT_EQ(GetParamInt(o, 7), 0);
    // A number is not spread over the components of a vector, nor turned into text by the string
    // read after it: 0.1 gives the default vector and an empty string.
    EXPECT_EQ(GetParamVector(o, 4), Vector());
    EXPECT_TRUE(GetParamString(o, 4).IsEmpty());
    EXPECT_EQ(GetParamFloat(nullptr, 4), 0.0);
}

namespace {

// Root > Basic (1000) > Details (2000); 10 in Basic, 20 and 30 in Details; 30 has choices 0, 1, 2.
ParameterDescription SampleDescription()
{
    ParameterDescription d;
    // Without a parent argument the parameter stands at the root, as 1000 and 3000 do. The third
    // argument names the group that holds it.
    d.AddParameter(DescriptionId(1000), BaseContainer());
    d.AddParameter(DescriptionId(10), BaseContainer(), DescriptionId(1000));
    d.AddParameter(DescriptionId(2000), BaseContainer(), DescriptionId(1000));
    // This id carries a data type, unlike the others, so that looking up the bare number 20 shows
    // whether the match ignores the type.
    d.AddParameter(DescriptionId(DescLevel{20, DTYPE_REAL, 0}), BaseContainer(), DescriptionId(2000));
    BaseContainer popup;
    BaseContainer choices;
    for (Int32 c = 0; c < 3; ++c)
        choices.SetString(c, HostString("choice"));
    // The choices are keyed by their value, 0 to 2, which is what RemoveCycleEntry is given to
    // pick one.
    popup.SetContainer(DESC_CYCLE, choices);
    d.AddParameter(DescriptionId(30), popup, DescriptionId(2000));
    d.AddParameter(DescriptionId(3000), BaseContainer());
    return d;
}

// The id must exist in the description, because the result of the lookup is used without a null
// check.
bool Hidden(const ParameterDescription& d, Int32 id)
{
    return d.FindParameter(DescriptionId(id))->GetBool(DESC_HIDE);
}

} // namespace

TEST_F(HostParamsTest, DescriptionEditsReachOnlyTheNamedParameters)
{
    ParameterDescription d = SampleDescription();
    EXPECT_FALSE(ShowDescriptionParam(&d, DescriptionId(99), false));
    EXPECT_TRUE(ShowDescriptionParam(&d, DescriptionId(20), false)); // any data type matches
    EXPECT_TRUE(Hidden(d, 20));
    EXPECT_TRUE(ShowDescriptionParam(&d, DescriptionId(20), true));
    EXPECT_FALSE(Hidden(d, 20));

    // Direct members only: the group itself and the members of other groups keep their state.
    SetDescGroupEntries(&d, 2000, false);
    EXPECT_TRUE(Hidden(d, 20));
    EXPECT_TRUE(Hidden(d, 30));
    EXPECT_FALSE(Hidden(d, 10));
    EXPECT_FALSE(Hidden(d, 2000));

    EXPECT_TRUE(SetDescriptionEntryFlag(&d, DescriptionId(10), true));
    EXPECT_TRUE(d.FindParameter(DescriptionId(10))->GetBool(DESC_LAYOUTFLAG));
    EXPECT_FALSE(SetDescriptionEntryFlag(&d, DescriptionId(99), true));

    EXPECT_TRUE(RemoveCycleEntry(&d, DescriptionId(30), 1));
    // The same choice cannot be removed twice: the result tells whether an entry was really taken
    // out. Choices 0 and 2 are left, hence the size of 2 below.
    EXPECT_FALSE(RemoveCycleEntry(&d, DescriptionId(30), 1));
    EXPECT_FALSE(RemoveCycleEntry(&d, DescriptionId(10), 0)); // no choices
    const BaseContainer* choices = d.FindParameter(DescriptionId(30))->GetContainer(DESC_CYCLE);
    EXPECT_EQ(choices->Size(), 2u);
    EXPECT_FALSE(choices->Has(1));
}

TEST_F(HostParamsTest, TopGroupsAndGroupVisibility)
{
    ParameterDescription d = SampleDescription();
    struct Case {
        Int32 id;
        bool found;
        Int32 group;
    };
    // The top group is the outermost one below the root: 20 lies in 2000, which lies in 1000, so
    // the answer is 1000 and not 2000. A parameter with no group above it, such as 3000, gives the
    // root id.
    for (const Case& c : {Case{10, true, 1000}, Case{20, true, 1000}, Case{30, true, 1000}, Case{2000, true, 1000},
                          Case{3000, true, DESCID_ROOT}, Case{99, false, -1}}) {
        // 12345 is no id of the sample, so the check on 99 shows that a failed search still writes
        // the output, as -1.
        Int32 group = 12345;
        EXPECT_EQ(ParameterDescription::FindTopGroup(&d, c.id, group), c.found) << c.id;
        EXPECT_EQ(group, c.group) << c.id;
    }

    EXPECT_TRUE(IsDescGroupVisible(&d, DescriptionId(2000), nullptr, 0));
    ShowDescriptionParam(&d, DescriptionId(1000), false);
    // The flag of 2000 itself is still clear here. It counts as hidden because its parent 1000 is,
    // so the test has to look at the groups above as well.
    EXPECT_FALSE(IsDescGroupVisible(&d, DescriptionId(2000), nullptr, 0));
    // Groups named in this list do not hide what lies below them. The length is passed beside the
    // pointer, and null with 0 means no exemptions.
    const Int32 exempt[] = {1000};
    EXPECT_TRUE(IsDescGroupVisible(&d, DescriptionId(2000), exempt, 1));
    // An exempt parent does not make a hidden group itself visible.
    ShowDescriptionParam(&d, DescriptionId(2000), false);
    EXPECT_FALSE(IsDescGroupVisible(&d, DescriptionId(2000), exempt, 1));
    EXPECT_FALSE(IsDescGroupVisible(&d, DescriptionId(99), nullptr, 0));

    // Groups that name each other never reach the root; the walk still ends.
    ParameterDescription loop;
    loop.AddParameter(DescriptionId(1), BaseContainer(), DescriptionId(2));
    loop.AddParameter(DescriptionId(2), BaseContainer(), DescriptionId(1));
    loop.AddParameter(DescriptionId(5), BaseContainer(), DescriptionId(1));
    Int32 group = 0;
    // The group found in a loop is left unchecked: what matters is that the call returns and still
    // reports parameter 5 as found.
    EXPECT_TRUE(ParameterDescription::FindTopGroup(&loop, 5, group));
    EXPECT_FALSE(IsDescGroupVisible(&loop, DescriptionId(1), nullptr, 0));
}

TEST_F(HostParamsTest, ValueElementsAreThoseThatHoldAValue)
{
    struct Case {
        Int32 kind;
        Int32 extra;
        bool value;
    };
    // Kind 9 is none of the four named kinds and still counts as a value, so an unknown kind is
    // not shut out. The last two cases leave the kind unset and are ruled out by the extra key.
    for (const Case& c : {Case{0, 0, true}, Case{DESCKIND_BUTTON, 0, false}, Case{DESCKIND_SEPARATOR, 0, false},
                          Case{DESCKIND_STATICTEXT, 0, false}, Case{DESCKIND_POPUP, 0, false}, Case{9, 0, true},
                          Case{0, DESC_GROUPSCALE, false}, Case{0, DESC_COMMANDID, false}}) {
        BaseContainer s;
        // A zero leaves the key out, so the first case tests an empty container and not one that
        // stores 0.
        if (c.kind)
            s.SetInt32(DESC_ELEMENTKIND, c.kind);
        if (c.extra)
            s.SetInt32(c.extra, -1);
        EXPECT_EQ(IsValueDescElement(s), c.value) << c.kind << " " << c.extra;
    }
}

TEST_F(HostParamsTest, VideoPostsAreFoundInListOrderAndAddedAtTheHead)
{
    RegisterType(PluginKind::VideoPost, kRenderer);
    RegisterType(PluginKind::VideoPost, kOtherVideoPost);
    RenderSettings* rs = doc().RenderSettingsElement();
    // The posts stand in the order other, first, second. A search for kRenderer therefore has to
    // pass over one post and stop at the first of two matches.
    VideoPost* other = rs->AddVideoPost(kOtherVideoPost);
    VideoPost* first = rs->AddVideoPost(kRenderer);
    VideoPost* second = rs->AddVideoPost(kRenderer);
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(FindVideoPost(rs, kRenderer), first);
    EXPECT_EQ(FindVideoPost(rs, VPbase), other); // by the type test, not the exact type
    EXPECT_TRUE(HasVideoPost(rs, kRenderer));
    EXPECT_EQ(FindOrAddVideoPost(rs, kRenderer), first);
    EXPECT_EQ(FindVideoPost(nullptr, kRenderer), nullptr);
    EXPECT_EQ(FindOrAddVideoPost(nullptr, kRenderer), nullptr);

    RenderSettings* empty = doc().AddRenderSettings("Empty");
    BaseVideoPost* added = FindOrAddVideoPost(empty, kOtherVideoPost);
    ASSERT_NE(added, nullptr);
    BaseVideoPost* renderer = FindOrAddVideoPost(empty, kRenderer);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(FindOrAddVideoPost(empty, kRenderer), renderer);
    // New posts go in front: kOtherVideoPost was added first and kRenderer second, so the list
    // reads renderer, added, end. The repeated call for kRenderer reused its post and made no
    // third one.
    EXPECT_EQ(empty->GetFirstVideoPost(), renderer);
    EXPECT_EQ(renderer->GetNext(), added);
    EXPECT_EQ(added->GetNext(), nullptr);
    // A type the host cannot make gives null and leaves the list alone.
    EXPECT_EQ(FindOrAddVideoPost(empty, 1049999), nullptr);
    EXPECT_EQ(added->GetNext(), nullptr);
}

TEST_F(HostParamsTest, EnableBitAndMultipassEntries)
{
    RenderSettings* rs = doc().RenderSettingsElement();
    // Two other bits are set beforehand, so the exact comparisons below show that switching the
    // node off and on changes BIT_DISABLED and nothing else.
    rs->SetBits(0x10 | BIT_ACTIVE);
    EXPECT_TRUE(IsNodeEnabled(rs));
    SetNodeEnabled(rs, false);
    EXPECT_FALSE(IsNodeEnabled(rs));
    EXPECT_EQ(rs->GetBits(), UInt32(0x10 | BIT_ACTIVE | BIT_DISABLED));
    SetNodeEnabled(rs, true);
    EXPECT_EQ(rs->GetBits(), UInt32(0x10 | BIT_ACTIVE));
    EXPECT_FALSE(IsNodeEnabled(nullptr));

    rs->AddMultipass(3);
    MultipassEntry* post = rs->AddMultipass(12);
    rs->AddMultipass(12);
    MultipassEntry* floatKind = rs->AddMultipass(0);
    // Key 1000 holds the kind. Storing 7.0 there as a float makes sure that a search for 7 does
    // not convert the entry and match it.
    floatKind->GetDataInstance()->SetFloat(1000, 7.0);
    // Two entries have kind 12, and the earlier one wins.
    EXPECT_EQ(FindMultipassEntry(rs, 12), post);
    EXPECT_EQ(FindMultipassEntry(rs, 7), nullptr); // the kind must be an integer entry
    EXPECT_EQ(FindMultipassEntry(rs, 5), nullptr);
}

TEST_F(HostParamsTest, AssignedMaterialAndUnitScale)
{
    Material* m = doc().AddMaterial(Mmaterial, "M");
    Object* cube = doc().AddObject(Opolygon, "Cube");
    Object* other = doc().AddObject(Onull, "Other");
    Tag* toMaterial = cube->AddTag(Ttexture);
    toMaterial->GetDataInstance()->SetLink(1010, m);
    Tag* toObject = cube->AddTag(Ttexture);
    toObject->GetDataInstance()->SetLink(1010, other);
    Tag* unlinked = cube->AddTag(Ttexture);
    EXPECT_EQ(GetAssignedMaterial(toMaterial, &doc()), m);
    // The link resolves, but to an object, so the result is null just as for the tag without a
    // link.
    EXPECT_EQ(GetAssignedMaterial(toObject, &doc()), nullptr);
    EXPECT_EQ(GetAssignedMaterial(unlinked, &doc()), nullptr);
    EXPECT_EQ(GetAssignedMaterial(toMaterial, nullptr), nullptr);
    Document elsewhere;
    // The link is looked up in the document passed in, and this empty one does not hold the
    // material.
    EXPECT_EQ(GetAssignedMaterial(toMaterial, &elsewhere), nullptr);

    const UnitScaleData* unit = GetUnitScale(&doc());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->unit, UNIT_CM);
    // The unit-scale data is shared and constant, so a change means storing a new object, not
    // editing the one read above.
    doc().GetDataInstance()->Set(DOCUMENT_UNITSCALE, HostVariant(std::make_shared<const UnitScaleData>(3.0, UNIT_M)));
    EXPECT_EQ(GetUnitScale(&doc())->scale, 3.0);
    EXPECT_EQ(GetUnitScale(cube), nullptr);
    doc().GetDataInstance()->SetInt32(DOCUMENT_UNITSCALE, 1); // not unit-scale data
    EXPECT_EQ(GetUnitScale(&doc()), nullptr);
}

TEST_F(HostParamsTest, InteractiveOnlyWithAUserInterface)
{
    struct Case {
        Int32 runMode;
        bool noUi;
        bool interactive;
    };
    // The no-interface switch overrides RUNMODE_GUI, while a command-line run without that switch
    // still counts as interactive.
    for (const Case& c : {Case{RUNMODE_GUI, false, true}, Case{RUNMODE_GUI, true, false},
                          Case{RUNMODE_NOUI, false, false}, Case{RUNMODE_COMMANDLINE, false, true}}) {
        host().SetRunMode(c.runMode);
        host().SetNoUserInterface(c.noUi);
        EXPECT_EQ(IsInteractiveHost(), c.interactive) << c.runMode << " " << c.noUi;
    }
}
