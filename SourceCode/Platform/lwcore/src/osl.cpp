// The declaration reader for OSL shaders and the shader classes made from them. This core has no
// OSL runtime: it reads what a host needs to show a shader's node (the parameters, their types
// and constant defaults, the outputs) and says at render time that the shader is not evaluated.
#include "osl.h"

#include "lw/lwcore.h"
#include "lw/lwshader.h"
#include "lw/lwshaderinfo.h"
#include "lw/lwshadertest.h"
#include "state.h"
#include "win/winport.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace lwcore {

namespace {

// --- Tokens ----------------------------------------------------------------------------------------

enum class Tok { End, Ident, Number, String, Punct };

// One lexical unit with the position of its first character. `number` and `integer` have meaning
// just for Tok::Number, where `text` keeps the spelling as written so that messages can quote it.
struct Token {
    Tok kind = Tok::End;
    std::string text; // identifier, punctuation, or a string's decoded value
    double number = 0;
    bool integer = false;
    size_t line = 1, column = 1;
};

// Splits the source into tokens, leaving out comments and preprocessor lines. The first fault
// (an unterminated comment or string, a stray character) ends the reading with a message.
class Lexer {
public:
    explicit Lexer(std::string_view source) : m_s(source) {}

    // False after a fault (the message is set); the token is End at the end of the source.
    bool Next(Token& t)
    {
        // Blanks go first, so the line and column stored below are those of the token itself and
        // not of the space or comment before it.
        if (!SkipBlanks())
            return false;
        // Callers pass the same Token again and again; the reset clears the old text, which the
        // branches below append to, and leaves the kind at End for an exhausted source.
        t = Token();
        t.line = m_line;
        t.column = m_column;
        if (m_at >= m_s.size())
            return true;
        const char c = m_s[m_at];
        // The casts to unsigned char matter throughout: the cctype functions are undefined for
        // negative values, which a plain char gives for bytes above 127 where char is signed.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.kind = Tok::Ident;
            while (m_at < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_at])) || m_s[m_at] == '_'))
                t.text += Take();
            return true;
        }
        // A dot starts a number only when a digit follows: ".5" is read as 0.5, while a lone "."
        // falls through to punctuation.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && m_at + 1 < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_at + 1]))))
            return Number(t);
        if (c == '"')
            return String(t);
        // Punctuation comes one character at a time, so "[[" arrives as two "[" tokens. The parser
        // relies on this when it counts brackets for metadata.
        if (std::ispunct(static_cast<unsigned char>(c))) {
            t.kind = Tok::Punct;
            t.text = std::string(1, Take());
            return true;
        }
        return Fail(t.line, t.column, "stray character in the source");
    }

    const std::string& Message() const { return m_message; }
    size_t Line() const { return m_line; }
    size_t Column() const { return m_column; }

private:
    // The single place where m_at moves, which keeps line, column and m_lineStart in step with it.
    // The caller must have checked that a character is left. Columns count bytes, so a tab is one
    // column.
    char Take()
    {
        const char c = m_s[m_at++];
        if (c == '\n') {
            ++m_line;
            m_column = 1;
            m_lineStart = true;
        } else {
            ++m_column;
            // Blanks leave m_lineStart set, so an indented '#' still opens a preprocessor line;
            // after any other character on the line it is ordinary punctuation.
            if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v')
                m_lineStart = false;
        }
        return c;
    }

    // Gives messages the same "line:column: error: text" form as Parser::Error, for example "3:7:
    // error: malformed number", and returns false so that callers can return its result directly.
    bool Fail(size_t line, size_t column, const std::string& what)
    {
        m_message = std::to_string(line) + ":" + std::to_string(column) + ": error: " + what;
        return false;
    }

    bool SkipBlanks()
    {
        while (m_at < m_s.size()) {
            const char c = m_s[m_at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                Take();
            } else if (c == '#' && m_lineStart) {
                // A preprocessor line, with its continuation lines.
                while (m_at < m_s.size() && m_s[m_at] != '\n') {
                    // Taking the backslash here leaves the newline as the current character, and
                    // the Take below consumes it. The loop test therefore never sees that newline
                    // and goes on into the continuation line.
                    if (m_s[m_at] == '\\' && m_at + 1 < m_s.size() && m_s[m_at + 1] == '\n')
                        Take();
                    Take();
                }
            } else if (c == '/' && m_at + 1 < m_s.size() && m_s[m_at + 1] == '/') {
                // Stops in front of the newline, which the outer loop then takes as a blank.
                while (m_at < m_s.size() && m_s[m_at] != '\n')
                    Take();
            } else if (c == '/' && m_at + 1 < m_s.size() && m_s[m_at + 1] == '*') {
                // The start is remembered because an unterminated comment is only noticed at the
                // end of the source, where the current position would not help the reader.
                const size_t line = m_line, column = m_column;
                Take();
                Take();
                bool closed = false;
                while (m_at < m_s.size()) {
                    if (m_s[m_at] == '*' && m_at + 1 < m_s.size() && m_s[m_at + 1] == '/') {
                        Take();
                        Take();
                        closed = true;
                        break;
                    }
                    Take();
                }
                if (!closed)
                    return Fail(line, column, "unterminated comment");
            } else {
                return true;
            }
        }
        return true;
    }

    // Reads hexadecimal integers, decimal integers and decimal fractions with an optional
    // exponent. A sign is not part of the number: it arrives as punctuation and is applied in
    // SignedNumber.
    bool Number(Token& t)
    {
        t.kind = Tok::Number;
        std::string text;
        // Tells how the number is written, not whether its value is whole: "10" and "0xA" are
        // integers, "10.0" and "1e1" are not, and the last two are refused as array lengths.
        bool integer = true;
        if (m_s[m_at] == '0' && m_at + 1 < m_s.size() && (m_s[m_at + 1] == 'x' || m_s[m_at + 1] == 'X')) {
            text += Take();
            text += Take();
            while (m_at < m_s.size() && std::isxdigit(static_cast<unsigned char>(m_s[m_at])))
                text += Take();
            // Only the "0x" prefix was found, with no digit after it.
            if (text.size() == 2)
                return Fail(t.line, t.column, "malformed number");
            t.number = double(std::strtoull(text.c_str(), nullptr, 16));
        } else {
            while (m_at < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_at])))
                text += Take();
            if (m_at < m_s.size() && m_s[m_at] == '.') {
                integer = false;
                text += Take();
                while (m_at < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_at])))
                    text += Take();
            }
            if (m_at < m_s.size() && (m_s[m_at] == 'e' || m_s[m_at] == 'E')) {
                integer = false;
                text += Take();
                if (m_at < m_s.size() && (m_s[m_at] == '+' || m_s[m_at] == '-'))
                    text += Take();
                // An exponent needs at least one digit, after its sign if it has one: "1e5" and
                // "1e-5" pass, "1e" and "1e+" are faults.
                if (m_at >= m_s.size() || !std::isdigit(static_cast<unsigned char>(m_s[m_at])))
                    return Fail(t.line, t.column, "malformed number");
                while (m_at < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_at])))
                    text += Take();
            }
            t.number = std::strtod(text.c_str(), nullptr);
        }
        t.integer = integer;
        t.text = text;
        return true;
    }

    // Decodes the escapes while reading, so the token's text is the string's value without its
    // quotes. A fault is reported at the opening quote.
    bool String(Token& t)
    {
        t.kind = Tok::String;
        Take();
        while (true) {
            // Tested before each character is taken, so a raw newline ends the string with a
            // fault. A newline after a backslash does not come past this test, since the escape
            // code below takes both.
            if (m_at >= m_s.size() || m_s[m_at] == '\n')
                return Fail(t.line, t.column, "unterminated string");
            const char c = Take();
            if (c == '"')
                return true;
            if (c != '\\') {
                t.text += c;
                continue;
            }
            if (m_at >= m_s.size())
                return Fail(t.line, t.column, "unterminated string");
            const char e = Take();
            switch (e) {
            case 'n': t.text += '\n'; break;
            case 't': t.text += '\t'; break;
            case 'r': t.text += '\r'; break;
            // Adds a real zero byte; std::string keeps its length apart, so the text after it is
            // not lost.
            case '0': t.text += '\0'; break;
            case '\n': break; // a line continued
            // An escape without a case of its own stands for the character itself, which covers \"
            // and \\.
            default: t.text += e; break;
            }
        }
    }

    // A view, not a copy: the source text must outlive the lexer, and so the Parser that holds it.
    std::string_view m_s;
    size_t m_at = 0;
    size_t m_line = 1, m_column = 1;
    // True at the very start as well, so a '#' on the first line counts as a preprocessor line.
    bool m_lineStart = true;
    std::string m_message;
};

// --- Declarations ----------------------------------------------------------------------------------

struct TypeInfo {
    const char* name;
    int guiType;
    int paramType;
    // Constant sizes the zero defaults with this. It is 0 for string, whose default is kept as
    // text instead.
    size_t count; // numbers of a default
};

const TypeInfo kTypes[] = {
    {"color", LW_GUITYPE_COLOR_RGB, LW_SHADERPARAM_COLOR, 3},
    {"float", LW_GUITYPE_FLOAT, LW_SHADERPARAM_FLOAT, 1},
    {"int", LW_GUITYPE_INT, LW_SHADERPARAM_INT, 1},
    {"string", LW_GUITYPE_STRING, LW_SHADERPARAM_STRING, 0},
    {"vector", LW_GUITYPE_FLOAT3, LW_SHADERPARAM_FLOAT3, 3},
    {"point", LW_GUITYPE_FLOAT3, LW_SHADERPARAM_FLOAT3, 3},
    {"normal", LW_GUITYPE_FLOAT3, LW_SHADERPARAM_FLOAT3, 3},
    {"matrix", LW_GUITYPE_MATRIX4X4, LW_SHADERPARAM_MATRIX, 16},
    // Closures are only ever linked; a node parameter of colour type takes the link.
    {"closure color", LW_GUITYPE_CLOSURE, LW_SHADERPARAM_COLOR, 3},
};

bool IsTripleType(const std::string& name)
{
    return name == "vector" || name == "point" || name == "normal";
}

// A recursive descent reader with one token of lookahead in m_tok. Each bool step that reads
// tokens expects its first token to be current, leaves m_tok on the token after what it read, and
// on false has already added the reason to the messages. The static helpers at the end work on
// collected tokens and report nothing themselves.
class Parser {
public:
    Parser(std::string_view source, std::string& messages) : m_lexer(source), m_messages(messages) {}

    bool Run(OSLShader& shader)
    {
        // Loads the first token; the steps after it expect m_tok to be filled.
        if (!Advance())
            return false;
        if (!FindShader(shader))
            return false;
        if (!Metadata())
            return false;
        if (!Expect("(", "'(' after the shader's name"))
            return false;
        if (!Parameters(shader))
            return false;
        if (!Expect("{", "'{' opening the shader's body"))
            return false;
        return Body();
    }

private:
    // Passes the lexer's message on here, so callers of Advance need only return false.
    bool Advance()
    {
        if (m_lexer.Next(m_tok))
            return true;
        Say(m_lexer.Message());
        return false;
    }

    // Lines are joined with a newline between them and none at the end. Warnings may already be
    // there when an error is added, so the text is appended to and never replaced.
    void Say(const std::string& line)
    {
        if (!m_messages.empty())
            m_messages += '\n';
        m_messages += line;
    }

    bool Error(const Token& at, const std::string& what)
    {
        Say(std::to_string(at.line) + ":" + std::to_string(at.column) + ": error: " + what);
        return false;
    }

    // Unlike Error it returns nothing, because reading goes on: a successful parse can still leave
    // messages.
    void Warn(const Token& at, const std::string& what)
    {
        Say(std::to_string(at.line) + ":" + std::to_string(at.column) + ": warning: " + what);
    }

    bool Is(const char* punct) const { return m_tok.kind == Tok::Punct && m_tok.text == punct; }
    bool IsIdent(const char* word) const { return m_tok.kind == Tok::Ident && m_tok.text == word; }

    static std::string Describe(const Token& t)
    {
        switch (t.kind) {
        case Tok::End: return "the end of the source";
        case Tok::String: return "a string";
        case Tok::Number: return "'" + t.text + "'";
        default: return "'" + t.text + "'";
        }
    }

    bool Expect(const char* punct, const char* what)
    {
        if (!Is(punct))
            return Error(m_tok, std::string("expected ") + what + ", found " + Describe(m_tok));
        return Advance();
    }

    // Skips functions and structs before the shader: everything up to "shader NAME" outside
    // any brackets.
    bool FindShader(OSLShader& shader)
    {
        // One count serves all three kinds of bracket. A word such as "surface" inside a helper
        // function's parameters or body is passed over because the count is not 0 there.
        size_t depth = 0;
        while (m_tok.kind != Tok::End) {
            if (m_tok.kind == Tok::Punct && (m_tok.text == "{" || m_tok.text == "(" || m_tok.text == "[")) {
                ++depth;
            } else if (m_tok.kind == Tok::Punct && (m_tok.text == "}" || m_tok.text == ")" || m_tok.text == "]")) {
                // Tested before the decrement, since the unsigned count would wrap from 0 to a
                // huge value.
                if (depth == 0)
                    return Error(m_tok, "unexpected '" + m_tok.text + "'");
                --depth;
            } else if (depth == 0 && m_tok.kind == Tok::Ident &&
                       (m_tok.text == "shader" || m_tok.text == "surface" || m_tok.text == "displacement" ||
                        m_tok.text == "volume")) {
                if (!Advance())
                    return false;
                if (m_tok.kind != Tok::Ident)
                    return Error(m_tok, "expected the shader's name, found " + Describe(m_tok));
                shader.name = m_tok.text;
                return Advance();
            }
            if (!Advance())
                return false;
        }
        return Error(m_tok, "no shader declaration found");
    }

    // "[[ ... ]]" after a shader's name or a parameter: skipped.
    bool Metadata()
    {
        // Only the first bracket is tested; SkipMetadata's loop counts the second. For "[[ int a =
        // 1 ]]" the depth runs 1, 2, 1, 0.
        if (!Is("["))
            return true;
        return SkipMetadata(m_tok, 1);
    }

    bool Parameters(OSLShader& shader)
    {
        // An empty list is accepted only here. After a comma another parameter is required, so
        // "(float a = 1, )" fails in Parameter at the ')'.
        if (Is(")"))
            return Advance();
        while (true) {
            if (!Parameter(shader))
                return false;
            if (Is(")"))
                return Advance();
            if (!Is(","))
                return Error(m_tok, "expected ',' or ')' after a parameter, found " + Describe(m_tok));
            if (!Advance())
                return false;
        }
    }

    // Reads one declaration: optional "output", type, name, optional array length, default and
    // metadata. The parameter is added to the shader only at the end, once all its checks have
    // passed.
    bool Parameter(OSLShader& shader)
    {
        // Advance overwrites m_tok, so tokens whose position a later message needs are copied
        // first, here and below.
        const Token start = m_tok;
        bool output = false;
        if (IsIdent("output")) {
            output = true;
            if (!Advance())
                return false;
        }
        if (m_tok.kind != Tok::Ident)
            return Error(m_tok, "expected a parameter type, found " + Describe(m_tok));
        std::string typeName = m_tok.text;
        const Token typeToken = m_tok;
        if (typeName == "closure") {
            if (!Advance())
                return false;
            if (!IsIdent("color"))
                return Error(m_tok, "expected 'color' after 'closure', found " + Describe(m_tok));
            // The two words are joined to match the single kTypes entry "closure color".
            typeName = "closure color";
        }
        const TypeInfo* type = nullptr;
        for (const TypeInfo& t : kTypes)
            if (typeName == t.name)
                type = &t;
        if (!type)
            return Error(typeToken, "unknown parameter type '" + typeName + "'");
        if (!Advance())
            return false;
        if (m_tok.kind != Tok::Ident)
            return Error(m_tok, "expected a parameter name, found " + Describe(m_tok));
        OSLParam param;
        param.name = m_tok.text;
        param.guiType = type->guiType;
        param.paramType = type->paramType;
        param.output = output;
        const Token nameToken = m_tok;
        if (!Advance())
            return false;
        bool array = false;
        if (Is("[")) {
            array = true;
            if (!Advance())
                return false;
            // The length may be left out, as in "float a[]". Its value is checked but not stored,
            // since array parameters are not recorded.
            if (m_tok.kind == Tok::Number) {
                if (!m_tok.integer || m_tok.number < 1)
                    return Error(m_tok, "an array length is a whole number of at least 1");
                if (!Advance())
                    return false;
            }
            if (!Expect("]", "']' closing the array length"))
                return false;
        }
        // A parameter without a default is an error, whether it is an input or an output.
        if (!Is("="))
            return Error(m_tok, "parameter '" + param.name + "' needs a default value");
        if (!Advance())
            return false;
        std::vector<Token> expression;
        if (!Expression(expression))
            return false;
        if (expression.empty())
            return Error(m_tok, "expected the default value of '" + param.name + "'");
        // Expression has already read past a first metadata block, so this call finds something
        // only when a second block follows.
        if (!Metadata())
            return false;
        // A name must be unique across inputs and outputs together, so both lists are searched.
        // The error points at the name, not at the default just read.
        for (const OSLParam& p : shader.params)
            if (p.name == param.name)
                return Error(nameToken, "parameter '" + param.name + "' is declared twice");
        for (const OSLParam& p : shader.outputs)
            if (p.name == param.name)
                return Error(nameToken, "parameter '" + param.name + "' is declared twice");
        if (array) {
            // No node port carries an array: the shader keeps its default.
            Warn(start, "array parameter '" + param.name + "' gets no port");
            return true;
        }
        // A default that is no constant does not lose the parameter: it is recorded with the zeros
        // Constant put in place, and the host sees the warning.
        if (!Constant(*type, expression, param))
            Warn(expression.front(), "the default of '" + param.name + "' is no constant; it is taken as 0");
        (output ? shader.outputs : shader.params).push_back(std::move(param));
        return true;
    }

    // The tokens of a default: up to a ',' or ')' outside brackets, or to metadata.
    bool Expression(std::vector<Token>& tokens)
    {
        // Commas inside brackets belong to the default: in "color(1, 0, 0), float b = 1" only the
        // comma after the ')' ends it.
        size_t depth = 0;
        while (true) {
            if (m_tok.kind == Tok::End)
                return Error(m_tok, "unexpected end of the source in a parameter list");
            if (depth == 0 && (Is(",") || Is(")")))
                return true;
            if (Is("(") || Is("[") || Is("{")) {
                if (depth == 0 && Is("[")) {
                    // "[[" opens the parameter's metadata, which ends the default.
                    const Token open = m_tok;
                    // The token after "[" has to be read to tell metadata from a plain index, and
                    // m_tok cannot step back. That is why the bracket was copied to `open`.
                    if (!Advance())
                        return false;
                    // Two brackets are already open at this point, hence the depth of 2.
                    if (Is("["))
                        return SkipMetadata(open, 2);
                    // It was a plain "[": the saved token is added late. m_tok already holds the
                    // token after it, so the loop continues without the Advance at its end, which
                    // would drop that token.
                    tokens.push_back(open);
                    ++depth;
                    continue;
                }
                ++depth;
            } else if (Is(")") || Is("]") || Is("}")) {
                // A ')' at depth 0 has already ended the default above, so only a stray ']' or '}'
                // gets here.
                if (depth == 0)
                    return Error(m_tok, "unexpected '" + m_tok.text + "'");
                --depth;
            }
            tokens.push_back(m_tok);
            if (!Advance())
                return false;
        }
    }

    // Brackets up to the one that closes the metadata opened at `open`; the current token is the
    // last opening bracket counted in depth.
    bool SkipMetadata(const Token& open, size_t depth)
    {
        if (!Advance())
            return false;
        while (depth > 0) {
            if (m_tok.kind == Tok::End)
                return Error(open, "unterminated metadata");
            if (Is("["))
                ++depth;
            else if (Is("]"))
                --depth;
            // Also runs after the bracket that brings the depth to 0, so the current token is the
            // one behind the metadata.
            if (!Advance())
                return false;
        }
        return true;
    }

    // Reads at most one sign and a number from t[i] on, and moves i past them. On failure i may
    // already stand behind the sign, so a caller that tries another reading must set it back.
    static bool SignedNumber(const std::vector<Token>& t, size_t& i, double& value)
    {
        double sign = 1;
        if (i < t.size() && t[i].kind == Tok::Punct && (t[i].text == "-" || t[i].text == "+")) {
            sign = t[i].text == "-" ? -1 : 1;
            ++i;
        }
        if (i >= t.size() || t[i].kind != Tok::Number)
            return false;
        value = sign * t[i].number;
        ++i;
        return true;
    }

    // NAME(n, n, ...) with `counts` numbers allowed, or a bare number; the numbers found.
    static bool Numbers(const std::vector<Token>& t, const std::vector<std::string>& constructors,
                        std::vector<double>& numbers)
    {
        // A bare number counts only when it uses up all tokens: "-0.5" gives {-0.5}, but "1 + 2"
        // leaves tokens over and is no constant.
        size_t i = 0;
        double v = 0;
        if (SignedNumber(t, i, v) && i == t.size()) {
            numbers = {v};
            return true;
        }
        i = 0;
        if (t.empty() || t[0].kind != Tok::Ident)
            return false;
        bool known = false;
        for (const std::string& c : constructors)
            known = known || t[0].text == c;
        // Three tokens are the least that let the accesses below start within the list. The number
        // count is left to the caller, as one number and a full set are both allowed.
        if (!known || t.size() < 3 || t[1].kind != Tok::Punct || t[1].text != "(")
            return false;
        i = 2;
        numbers.clear();
        while (true) {
            // Each argument must be a literal number. An expression, a nested call or a string
            // such as the one in color("hsv", 0, 1, 1) makes the default no constant.
            if (!SignedNumber(t, i, v))
                return false;
            numbers.push_back(v);
            if (i < t.size() && t[i].kind == Tok::Punct && t[i].text == ",") {
                ++i;
                continue;
            }
            break;
        }
        // The ')' must be the last token, so "color(1) * 2" is refused. The size test comes first
        // and keeps t[i] within the list.
        return i + 1 == t.size() && t[i].kind == Tok::Punct && t[i].text == ")";
    }

    // A constant default for the type; false (and zeros) otherwise.
    static bool Constant(const TypeInfo& type, const std::vector<Token>& t, OSLParam& param)
    {
        const std::string name = type.name;
        // Set before anything can fail, so a refused default still has the right number of zeros
        // for its type.
        param.defaults.assign(type.count, 0.0);
        if (name == "string") {
            if (t.size() == 1 && t[0].kind == Tok::String) {
                param.defaultText = t[0].text;
                return true;
            }
            return false;
        }
        std::vector<double> numbers;
        if (name == "float" || name == "int") {
            size_t i = 0;
            double v = 0;
            if (!SignedNumber(t, i, v) || i != t.size())
                return false;
            // An integer the parameter cannot hold is no constant of it.
            if (name == "int" && !(v >= double(INT32_MIN) && v <= double(INT32_MAX)))
                return false;
            // A fraction is cut towards zero, so 2.7 becomes 2 and -2.7 becomes -2. The range test
            // must come before the cast, which is undefined for a double that int32_t cannot hold;
            // 3000000000 is refused there.
            param.defaults = {name == "int" ? double(int32_t(v)) : v};
            return true;
        }
        if (name == "closure color") {
            size_t i = 0;
            double v = 0;
            // Only a zero is accepted, and the three zeros set above are then already the answer.
            return SignedNumber(t, i, v) && i == t.size() && v == 0;
        }
        if (name == "matrix") {
            if (!Numbers(t, {"matrix"}, numbers) || (numbers.size() != 1 && numbers.size() != 16))
                return false;
            // One number fills the diagonal, at indices 0, 5, 10 and 15 of the 16: matrix(1), or a
            // bare 1, gives the identity matrix.
            if (numbers.size() == 1)
                for (int k = 0; k < 4; ++k)
                    param.defaults[size_t(k * 5)] = numbers[0];
            else
                param.defaults = numbers;
            return true;
        }
        // The three triple types accept each other's constructors, so "normal n = vector(0, 0, 1)"
        // is a constant; a colour takes only color(...).
        const std::vector<std::string> constructors =
            name == "color" ? std::vector<std::string>{"color"}
                            : std::vector<std::string>{"vector", "point", "normal"};
        if (!Numbers(t, constructors, numbers) || (numbers.size() != 1 && numbers.size() != 3))
            return false;
        // A single number is spread over all three components: color(0.5) and a bare 0.5 both give
        // {0.5, 0.5, 0.5}.
        if (IsTripleType(name) || name == "color")
            param.defaults = numbers.size() == 1 ? std::vector<double>(3, numbers[0]) : numbers;
        return true;
    }

    // Checks only that the braces balance; the statements are not examined. One token behind the
    // closing brace is still read, and the source after that is not looked at.
    bool Body()
    {
        const Token open = m_tok;
        // Expect has already consumed the opening brace.
        size_t depth = 1;
        while (depth > 0) {
            if (m_tok.kind == Tok::End)
                return Error(m_tok, "unexpected end of the source: '}' expected to close the shader's body");
            if (Is("{"))
                ++depth;
            else if (Is("}"))
                --depth;
            if (!Advance())
                return false;
        }
        (void)open;
        return true;
    }

    // Holds a view of the source given to the constructor, and m_messages refers to the caller's
    // string, so both must outlive the parser.
    Lexer m_lexer;
    std::string& m_messages;
    Token m_tok;
};

// --- Classes ---------------------------------------------------------------------------------------

struct OSLClass {
    // Kept whole because it is the key in Registry::bySource, which ReleaseOSLClass needs to
    // remove the entry.
    std::string source;
    std::shared_ptr<const OSLShader> shader;
    // The warnings of the first compile, handed out again when the same source is compiled later
    // without being parsed.
    std::string messages;
    std::shared_ptr<const LWShaderGUIInfo> info;
    // Starts at 1 in Compile and grows with each further Compile or Acquire. The entry is removed
    // when it reaches 0, so a class in the map has at least one reference.
    int refs = 0;
};

// Never destroyed: definitions in other modules' static objects may release their classes
// while the process ends.
struct Registry {
    // Guards all the members below. It is not recursive, so code that holds it must not call a
    // function here that locks it again.
    std::mutex mutex;
    // Counts each call of Compile, also those that fail or find a live class.
    int compileCalls = 0;
    std::map<std::string, OSLClass> classes;    // live, by name
    std::map<std::string, std::string> bySource; // source -> name of its live class
    std::map<std::string, std::shared_ptr<const OSLShader>> retired; // last declaration by name
    // Descriptions handed out stay valid until the core is reset, as the catalogue's do.
    std::vector<std::shared_ptr<const LWShaderGUIInfo>> retiredInfos;
};

Registry& R()
{
    // Initialisation of a local static is thread-safe, so the first callers may come from several
    // threads at once.
    static Registry* registry = new Registry();
    return *registry;
}

uint64_t HashText(const std::string& text)
{
    // Unsigned arithmetic wraps modulo 2^64, which is well defined. The result becomes part of the
    // class name, so a change to the constants or the order of the steps renames every OSL class.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The class of the source, made or counted once more; empty with the messages on failure.
LWString Compile(const std::string& source, LWString* messages)
{
    // Held through the lookup, the parsing and the insertion, so two threads that bring the same
    // source get one class with two references and not two classes.
    std::lock_guard<std::mutex> lock(R().mutex);
    ++R().compileCalls;
    if (auto known = R().bySource.find(source); known != R().bySource.end()) {
        // at() relies on bySource naming live classes only; the two maps are filled and cleared
        // together under the lock.
        OSLClass& cls = R().classes.at(known->second);
        ++cls.refs;
        if (messages)
            *messages = LWString(cls.messages);
        return LWString(known->second);
    }
    auto shader = std::make_shared<OSLShader>();
    std::string text;
    // Nothing is registered on failure, so the same faulty source is parsed afresh on the next
    // call.
    if (!Parser(source, text).Run(*shader)) {
        if (messages)
            *messages = LWString(text);
        return LWString();
    }
    // Sixteen hexadecimal digits, zero-padded, and the terminator.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashText(source)));
    std::string name = "OSL_" + shader->name + "_" + hash;
    // The source was not found above, so a live class of this name comes from another source with
    // the same shader name and hash. The first such clash gets the suffix "_2".
    for (int n = 2; R().classes.count(name); ++n)
        name = "OSL_" + shader->name + "_" + hash + "_" + std::to_string(n);
    OSLClass cls;
    cls.source = source;
    cls.shader = shader;
    cls.messages = text;
    cls.info = MakeOSLGUIInfo(name, *shader);
    cls.refs = 1;
    // A source compiled again after its release normally gets its old name back. Removing the old
    // entry keeps a name from being both live and retired.
    R().retired.erase(name);
    R().bySource[source] = name;
    R().classes.emplace(name, std::move(cls));
    if (messages)
        *messages = LWString(text);
    return LWString(name);
}

} // namespace

bool ParseOSL(std::string_view source, OSLShader& shader, std::string& messages)
{
    // Results of an earlier call are cleared first. After a failure the shader may still hold what
    // was read before the fault, so callers must go by the return value.
    shader = OSLShader();
    messages.clear();
    return Parser(source, messages).Run(shader);
}

std::shared_ptr<const OSLShader> FindOSLShader(const std::string& className, bool retired)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    // Live classes are searched first. The shared pointer keeps the declaration alive for the
    // caller even if the class is released meanwhile.
    if (auto it = R().classes.find(className); it != R().classes.end())
        return it->second.shader;
    if (retired)
        if (auto it = R().retired.find(className); it != R().retired.end())
            return it->second;
    return nullptr;
}

const LWShaderGUIInfo* FindOSLGUIInfo(const std::string& className)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().classes.find(className);
    // The raw pointer outlives the lock and even the class, because ReleaseOSLClass moves the
    // description to retiredInfos; ResetOSLClasses ends its life. Retired names give null.
    return it == R().classes.end() ? nullptr : it->second.info.get();
}

// Adds a reference to a live class only. A retired name gives false and comes back to life only by
// compiling its source again.
bool AcquireOSLClass(const std::string& className)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().classes.find(className);
    if (it == R().classes.end())
        return false;
    ++it->second.refs;
    return true;
}

bool ReleaseOSLClass(const std::string& className)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().classes.find(className);
    if (it == R().classes.end())
        return false;
    // All that is kept or needed as a key is read through the iterator before the last line erases
    // the entry it points to.
    if (--it->second.refs == 0) {
        R().retired[className] = it->second.shader;
        R().retiredInfos.push_back(it->second.info);
        R().bySource.erase(it->second.source);
        R().classes.erase(it);
    }
    return true;
}

void ResetOSLClasses()
{
    // Drops classes whatever their reference count. Descriptions obtained as raw pointers must not
    // be used after this; declarations held by shared pointer stay valid.
    std::lock_guard<std::mutex> lock(R().mutex);
    R().classes.clear();
    R().bySource.clear();
    R().retired.clear();
    R().retiredInfos.clear();
    R().compileCalls = 0;
}

} // namespace lwcore

LWString LW_ShaderClass_GetFromOSLString(const char* source, LWString* messages)
{
    if (messages)
        *messages = LWString();
    // A null source is read as an empty one and fails with "1:1: error: no shader declaration
    // found". A class name returned carries one reference for the caller.
    return lwcore::Compile(source ? source : "", messages);
}

namespace {

// An OSL source larger than this is no shader source: refused before anything is read.
constexpr std::uintmax_t kMaxOSLFileBytes = 16u << 20;

// The file's text when it is a regular file within the budget; else why not.
bool ReadOSLFile(const std::string& path, std::string& text, std::string& error)
{
    // The error_code forms are used below so that a file system failure becomes a message and not
    // an exception.
    const std::filesystem::path native(win::NativeFsPath(path));
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(native, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "cannot read the OSL file '" + path + "'";
        return false;
    }
    // Devices and pipes would be read for ever or block the render.
    if (!std::filesystem::is_regular_file(status)) {
        error = "the OSL file '" + path + "' is not a regular file";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(native, ec);
    if (ec || size > kMaxOSLFileBytes) {
        error = "the OSL file '" + path + "' is larger than " + std::to_string(kMaxOSLFileBytes >> 20) + " MB";
        return false;
    }
    // Binary mode passes the bytes on without newline translation, so the text that is hashed and
    // compared is exactly the file's.
    std::ifstream in(native, std::ios::binary);
    if (!in) {
        error = "cannot read the OSL file '" + path + "'";
        return false;
    }
    // A file that grew since it was measured is still read only up to the budget.
    text.resize(size_t(kMaxOSLFileBytes) + 1);
    // Most files are shorter than the buffer, so the stream ends in a failed state here as a
    // matter of course; gcount tells how much was read. The one byte beyond the budget lets a file
    // of exactly 16 MB pass and a longer one be noticed.
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (text.size() > kMaxOSLFileBytes) {
        error = "the OSL file '" + path + "' is larger than " + std::to_string(kMaxOSLFileBytes >> 20) + " MB";
        return false;
    }
    return true;
}

} // namespace

LWString LW_ShaderClass_GetFromOSLFile(const char* path, LWString* messages)
{
    if (messages)
        *messages = LWString();
    std::string text, error;
    // A null or empty path stops before ReadOSLFile and leaves `error` empty, which selects the
    // general message below.
    if (!path || !*path || !ReadOSLFile(path, text, error)) {
        if (messages)
            *messages = LWString("error: " + (error.empty() ? std::string("cannot read the OSL file ''") : error));
        return LWString();
    }
    // The class depends on the text and not on the path: two files with the same content share one
    // class, and an edited file gives a new one.
    return lwcore::Compile(text, messages);
}

void LW_ShaderClass_Acquire(const char* className)
{
    const std::string name = className ? className : "";
    // OSL classes are counted. For another class that has a description the call does nothing, and
    // only a name unknown to both is logged.
    if (lwcore::AcquireOSLClass(name) || LW_ShaderGUIInfo_GetFromShaderClass(name.c_str()))
        return;
    LW_Log(LW_LOG_ERROR, "LW_ShaderClass_Acquire: unknown shader class '%s'", name.c_str());
}

int LWTest_OSLCompileCount()
{
    std::lock_guard<std::mutex> lock(lwcore::R().mutex);
    return lwcore::R().compileCalls;
}

int LWTest_ShaderClassReferences(const std::string& className)
{
    std::lock_guard<std::mutex> lock(lwcore::R().mutex);
    auto it = lwcore::R().classes.find(className);
    // 0 stands for a name that was never compiled as well as for a class already released, since a
    // live class has at least one reference.
    return it == lwcore::R().classes.end() ? 0 : it->second.refs;
}
