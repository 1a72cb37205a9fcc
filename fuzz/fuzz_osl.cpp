// OSL sources as documents and files hold them: the core's declaration reader and the shader
// classes it makes. Any text reads to its end or to its first error, never past it; every message
// names its line and column; a class made is described with the parameters read and goes with its
// last reference.
#include "../SourceCode/Platform/lwcore/src/osl.h"

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwshadertest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void CheckMessages(const std::string& messages, bool parsed)
{
    static const std::regex line("[0-9]+:[0-9]+: (error|warning): .+");
    std::istringstream lines(messages);
    int errors = 0;
    for (std::string l; std::getline(lines, l);) {
        if (!std::regex_match(l, line))
            Fail("a message without its line and column");
        errors += l.find(": error: ") != std::string::npos ? 1 : 0;
    }
    if (parsed ? errors != 0 : errors != 1)
        Fail("a reading that failed without one error, or one that read with an error");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    lwcore::OSLShader shader;
    std::string messages;
    const bool parsed = lwcore::ParseOSL(text, shader, messages);
    CheckMessages(messages, parsed);
    if (parsed && shader.name.empty())
        Fail("a shader read without its name");

    // The class of the text as the plug-in asks for it (the text up to a NUL, as a C string).
    const std::string source = text.c_str();
    LWString said;
    const LWString cls = LW_ShaderClass_GetFromOSLString(source.c_str(), &said);
    if (cls.empty() == (said.str().find(": error: ") == std::string::npos))
        Fail("a class without messages of success, or none without an error");
    if (!cls.empty()) {
        const LWShaderGUIInfo* info = LW_ShaderGUIInfo_GetFromShaderClass(cls.c_str());
        lwcore::OSLShader again;
        std::string ignored;
        if (!info || !lwcore::ParseOSL(source, again, ignored) || info->GetParamCount() != int(again.params.size()) ||
            info->GetOutputCount() != int(again.outputs.size()))
            Fail("a class described otherwise than its source reads");
        if (LWTest_ShaderClassReferences(cls.str()) != 1)
            Fail("a new class without exactly one reference");
        LW_ShaderClass_Release(cls.c_str());
        if (LWTest_ShaderClassReferences(cls.str()) != 0 || LW_ShaderGUIInfo_GetFromShaderClass(cls.c_str()))
            Fail("a class still there after its last reference went");
    }
    // Classes that went are kept for the pointers handed out; a run forgets them.
    lwcore::ResetOSLClasses();
    return 0;
}
