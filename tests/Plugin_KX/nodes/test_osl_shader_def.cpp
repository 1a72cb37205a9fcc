// The OSL shader definition of the node space: compile on demand with its cache, the core's
// class references it holds (balanced through copies, moves, compiles and destruction), its
// equality and CRC-32C hash, its stored form and its data type.
#include "PublishedDeclarations.h"

#include "nodes/NDataTypes.h"

#include <lw/lwshadertest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

const char* const kShaderA = "shader A(color c = color(1, 0, 0), output color outColor = 0) {}";
const char* const kShaderB = "shader B(float f = 1, output color outColor = 0) {}";

// The CRC-32C bit by bit, as the polynomial defines it.
UInt32 ReferenceCrc32c(const unsigned char* p, size_t n)
{
    UInt32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

UInt32 Crc(const void* p, size_t n, bool instruction)
{
    return ~Crc32cUpdate(0xFFFFFFFFu, p, n, instruction);
}

int Refs(const HostString& cls)
{
    return LWTest_ShaderClassReferences(cls.ToUtf8());
}

class OSLShaderDefTest : public PublishedDeclarationsTest {
protected:
    void TearDown() override
    {
        for (const auto& f : files)
            std::filesystem::remove(f);
        PublishedDeclarationsTest::TearDown();
    }
    zentor::Url File(const std::string& name, const char* text)
    {
        const std::filesystem::path f =
            std::filesystem::temp_directory_path() / ("lw-osldef-" + std::to_string(getpid()) + "-" + name);
        std::ofstream(f) << text;
        files.push_back(f);
        return zentor::Url{"file://" + f.string()};
    }
    static void Rewrite(const zentor::Url& url, const char* text)
    {
        std::ofstream(url.text.substr(std::strlen("file://"))) << text;
    }
    std::vector<std::filesystem::path> files;
};

TEST(Crc32c, CheckValueAndBothWaysAgreeOnEveryLengthAndAlignment)
{
    const char* check = "123456789";
    EXPECT_EQ(Crc(check, 9, false), 0xE3069283u);
    if (Crc32cInstructionBuilt()) {
        EXPECT_EQ(Crc(check, 9, true), 0xE3069283u);
    }
    unsigned char bytes[160];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 151u + 7u);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t n = 0; n <= 64 + 8; ++n) {
            const UInt32 expected = ReferenceCrc32c(bytes + offset, n);
            EXPECT_EQ(Crc(bytes + offset, n, false), expected) << offset << "+" << n;
            if (Crc32cInstructionBuilt()) {
                EXPECT_EQ(Crc(bytes + offset, n, true), expected) << offset << "+" << n;
            }
        }
    // Carried over pieces, as the hash runs over its three fields.
    EXPECT_EQ(~Crc32cUpdate(Crc32cUpdate(0xFFFFFFFFu, check, 4, false), check + 4, 5, Crc32cInstructionBuilt()),
              0xE3069283u);
}

TEST_F(OSLShaderDefTest, ANewDefinitionIsModeZeroWithEmptyCodeAndHashesEightZeroBytes)
{
    OSLShaderDef fresh, zero;
    zero.sourceMode = 0;
    zero.sourceCode = HostString("");
    EXPECT_TRUE(fresh.Equals(zero));
    const unsigned char eight[8] = {};
    for (int instruction : {0, 1}) {
        kxhost::Runtime().SetProcessorCrc32c(instruction);
        EXPECT_EQ(fresh.Hash(), ReferenceCrc32c(eight, 8)) << instruction;
        EXPECT_EQ(zero.Hash(), fresh.Hash());
    }
    // Mode, path and code all enter the hash; the class does not.
    OSLShaderDef other;
    other.sourceCode = HostString(kShaderA);
    EXPECT_NE(other.Hash(), fresh.Hash());
    OSLShaderDef withClass = other;
    withClass.shaderClass = HostString("SomeClass");
    EXPECT_FALSE(withClass.Equals(other));
    EXPECT_EQ(withClass.Hash(), other.Hash());
    withClass.shaderClass = HostString();
    // The empty first compile of each goes through the core.
    EXPECT_EQ(fresh.GetShaderClass(), HostString());
    EXPECT_EQ(zero.GetShaderClass(), HostString());
    EXPECT_EQ(LWTest_OSLCompileCount(), 2);
    EXPECT_EQ(fresh.messages.ToUtf8(), "1:1: error: no shader declaration found");
}

TEST_F(OSLShaderDefTest, CompilesOncePerSourceChangeAndModesOtherThanTheTwoEveryTime)
{
    OSLShaderDef def;
    def.sourceCode = HostString(kShaderA);
    const HostString a = def.GetShaderClass();
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(def.GetShaderClass(), a);
    EXPECT_EQ(LWTest_OSLCompileCount(), 1);
    EXPECT_EQ(Refs(a), 2) << "the current class and the compiled one";

    // 0, 1, 0 with the same code: three compiles, the cache holds only the last.
    def.sourceMode = 1;
    def.sourcePath = File("b.osl", kShaderB);
    const HostString b = def.GetShaderClass();
    EXPECT_NE(b, a);
    EXPECT_EQ(Refs(a), 0);
    def.sourceMode = 0;
    EXPECT_EQ(def.GetShaderClass(), a);
    EXPECT_EQ(LWTest_OSLCompileCount(), 3);
    EXPECT_EQ(Refs(b), 0);

    // Mode 1 reads its file once per path; mode 2 every time.
    def.sourceMode = 1;
    EXPECT_EQ(def.GetShaderClass(), b);
    Rewrite(def.sourcePath, kShaderA);
    EXPECT_EQ(def.GetShaderClass(), b) << "the same path: no compile";
    EXPECT_EQ(LWTest_OSLCompileCount(), 4);
    def.sourceMode = 2;
    EXPECT_EQ(def.GetShaderClass(), a);
    Rewrite(def.sourcePath, kShaderB);
    EXPECT_EQ(def.GetShaderClass(), b);
    EXPECT_EQ(LWTest_OSLCompileCount(), 6);
    EXPECT_EQ(Refs(b), 2);
    EXPECT_EQ(Refs(a), 0);

    // Mode 1 without a path: nothing compiled, the earlier class released.
    def.sourceMode = 1;
    def.sourcePath = zentor::Url{};
    def.messages = HostString("old");
    EXPECT_EQ(def.GetShaderClass(), HostString());
    EXPECT_EQ(def.messages, HostString());
    EXPECT_EQ(Refs(b), 0);
    EXPECT_EQ(LWTest_OSLCompileCount(), 6);
}

TEST_F(OSLShaderDefTest, CopiesMovesAndCompilesHoldTheirOwnReferences)
{
    const HostString code(kShaderA);
    HostString cls;
    {
        auto first = std::make_unique<OSLShaderDef>();
        first->sourceCode = code;
        cls = first->GetShaderClass();
        ASSERT_EQ(Refs(cls), 2);
        OSLShaderDef copy = *first;
        EXPECT_TRUE(copy.Equals(*first));
        EXPECT_EQ(Refs(cls), 3);
        // A copy has no compile of its own: its first call compiles (and keeps its class).
        EXPECT_EQ(copy.GetShaderClass(), cls);
        EXPECT_EQ(Refs(cls), 4);

        // A copy onto a compiled definition replaces its class, keeps its cache.
        OSLShaderDef other;
        other.sourceCode = HostString(kShaderB);
        const HostString otherClass = other.GetShaderClass();
        ASSERT_EQ(Refs(otherClass), 2);
        ASSERT_TRUE(other.CopyFrom(*first).IsOk());
        EXPECT_EQ(other.shaderClass, cls);
        EXPECT_EQ(other.compiledShaderClass, otherClass);
        EXPECT_EQ(Refs(otherClass), 1);
        EXPECT_EQ(Refs(cls), 5);

        // A move carries the references and leaves the source empty.
        OSLShaderDef moved(std::move(*first));
        EXPECT_TRUE(first->shaderClass.IsEmpty());
        EXPECT_TRUE(first->sourceCode.IsEmpty());
        EXPECT_TRUE(first->compiledShaderClass.IsEmpty());
        EXPECT_EQ(moved.shaderClass, cls);
        EXPECT_EQ(Refs(cls), 5);
        // Moved onto a compiled definition: what it held goes.
        other = std::move(moved);
        EXPECT_EQ(Refs(otherClass), 0);
        EXPECT_EQ(Refs(cls), 4);
        first.reset();
        EXPECT_EQ(Refs(cls), 4);
    }
    EXPECT_EQ(Refs(cls), 0);
}

TEST_F(OSLShaderDefTest, TwoThreadsAtOnceCompileOnce)
{
    OSLShaderDef def;
    def.sourceCode = HostString(kShaderA);
    std::atomic<int> ready{0};
    HostString seen[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < 2) {
            }
            seen[i] = def.GetShaderClass();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(LWTest_OSLCompileCount(), 1);
    EXPECT_FALSE(seen[0].IsEmpty());
    EXPECT_EQ(seen[0], seen[1]);
}

// What the host stores of a value and how it finishes one it read.
class Members final : public zentor::StreamDescription {
public:
    zentor::Result<void> AddMember(const zentor::Id& name, const zentor::Id& type, void* member) override
    {
        names.push_back(name.GetString() + ":" + type.GetString());
        at.push_back(member);
        return {};
    }
    zentor::Result<void> SetNotificationHook(std::function<zentor::Result<void>(UInt32)> h) override
    {
        hook = std::move(h);
        return {};
    }
    std::vector<std::string> names;
    std::vector<void*> at;
    std::function<zentor::Result<void>(UInt32)> hook;
};

TEST_F(OSLShaderDefTest, TheStoredFormIsTheSourceAndAValueReadCompilesWhenFinished)
{
    OSLShaderDef read;
    Members members;
    ASSERT_TRUE(read.DescribeMembers(members).IsOk());
    EXPECT_EQ(members.names, (std::vector<std::string>{"sourcemode:int", "sourcepath:zentor.Url",
                                                       "sourcecode:zentor.String"}));
    ASSERT_EQ(members.at.size(), 3u);
    *static_cast<HostString*>(members.at[2]) = HostString(kShaderA);
    ASSERT_TRUE(members.hook);
    EXPECT_TRUE(members.hook(0x12345678).IsOk());
    EXPECT_TRUE(read.shaderClass.IsEmpty()) << "other notifications do nothing";
    EXPECT_TRUE(members.hook(zentor::kNotifyFinalize).IsOk());
    EXPECT_FALSE(read.shaderClass.IsEmpty());
    EXPECT_EQ(LWTest_OSLCompileCount(), 1);
}

TEST_F(OSLShaderDefTest, TheDataTypeIsPublishedAndRefusesToOrderValues)
{
    const zentor::DataType* type = Host().FindDataType(zentor::Id(OSLShaderDef::kTypeId));
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->className, "LWKX::NOSLShaderDef");
    EXPECT_FALSE(Host().FindRegistryEntry(zentor::Id(zentor::registry::kDataTypes), zentor::Id(OSLShaderDef::kTypeId))
                     .IsEmpty());
    OSLShaderDef a, b;
    b.sourceMode = 1;
    kxhost::Runtime().ClearConsole();
    EXPECT_EQ(type->compare(&a, &b), zentor::DataType::kIncomparable);
    EXPECT_NE(kxhost::Runtime().ConsoleText().find("Stop: Compare not defined."), std::string::npos);
    EXPECT_FALSE(type->equal(&a, &b));
    EXPECT_EQ(type->hash(&a), UInt64(a.Hash()));
    EXPECT_EQ(type->text(nullptr), "nullptr");

    // Values in host data copy through the type: equal, each holding its own reference.
    a.sourceCode = HostString(kShaderA);
    const HostString cls = a.GetShaderClass();
    {
        zentor::Data held(a);
        zentor::Data copy = held;
        EXPECT_EQ(held, copy);
        EXPECT_EQ(Refs(cls), 4);
    }
    EXPECT_EQ(Refs(cls), 2);
}

} // namespace
