// A small INI-style settings library: a tree of groups holding text, int32, float and double
// values with a modified flag that rises to the root, read from and written to a line format of
// "[a.b]" headers and "name = value" lines with backslash escapes. It stands on its own (standard
// streams and strings only); errors are collected and handed to a log sink once per read or write.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

class ConfigGroup;

class ConfigItem {
public:
    ConfigItem() = default;
    ConfigItem(const ConfigItem&) = delete;
    ConfigItem& operator=(const ConfigItem&) = delete;
    virtual ~ConfigItem() = default;

    virtual bool IsValue() const = 0;
    virtual bool IsGroup() const = 0;
    virtual bool IsModified() const { return m_modified != 0; }
    virtual void ClearModified() { m_modified = 0; }
    // Sets the flag and raises it through the parents to the root.
    virtual void SetModified();
    virtual int32_t GetInt() const = 0;
    virtual float GetFloat() const = 0;
    virtual double GetDouble() const = 0;
    virtual std::string GetString() const = 0;
    virtual void SetString(const std::string& text) = 0;
    virtual void SetDouble(double value) = 0;
    virtual void SetFloat(float value) = 0;
    virtual void SetInt(int32_t value) = 0;

    ConfigGroup* Parent() const { return m_parent; }
    void SetParent(ConfigGroup* parent) { m_parent = parent; }

protected:
    ConfigGroup* m_parent = nullptr;
    unsigned char m_modified = 0;
};

// Compares names without letter case, character by character through tolower.
struct ConfigNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class ConfigValue : public ConfigItem {
public:
    // Enters the group's map under the name, not owned, unless the group has a value of that name.
    ~ConfigValue() override;
    bool IsValue() const override { return true; }
    bool IsGroup() const override { return false; }
    std::string GetString() const override;
    virtual void UpdateText() const = 0;

protected:
    ConfigValue() = default;
    void Register(ConfigGroup* group, const std::string& name);

    mutable unsigned char m_textValid = 0;
    mutable std::string m_text;

private:
    bool m_registered = false;
};

class ConfigString : public ConfigValue {
public:
    ConfigString() { m_textValid = 1; }
    ConfigString(ConfigGroup* group, const std::string& name);
    int32_t GetInt() const override;
    float GetFloat() const override;
    double GetDouble() const override;
    void SetString(const std::string& text) override;
    void SetDouble(double value) override;
    void SetFloat(float value) override;
    void SetInt(int32_t value) override;
    void UpdateText() const override { m_textValid = 1; }
};

class ConfigInt : public ConfigValue {
public:
    explicit ConfigInt(int32_t value = 0) : m_value(value) {}
    ConfigInt(ConfigGroup* group, const std::string& name, int32_t value = 0);
    int32_t GetInt() const override { return m_value; }
    float GetFloat() const override { return float(m_value); }
    double GetDouble() const override { return double(m_value); }
    void SetString(const std::string& text) override;
    void SetDouble(double value) override;
    void SetFloat(float value) override;
    void SetInt(int32_t value) override;
    void UpdateText() const override;

private:
    int32_t m_value;
};

class ConfigFloat : public ConfigValue {
public:
    explicit ConfigFloat(float value = 0.0f) : m_value(value) {}
    ConfigFloat(ConfigGroup* group, const std::string& name, float value = 0.0f);
    int32_t GetInt() const override;
    float GetFloat() const override { return m_value; }
    double GetDouble() const override { return double(m_value); }
    void SetString(const std::string& text) override;
    void SetDouble(double value) override;
    void SetFloat(float value) override;
    void SetInt(int32_t value) override { SetFloat(float(value)); }
    void UpdateText() const override;

private:
    float m_value;
};

class ConfigDouble : public ConfigValue {
public:
    explicit ConfigDouble(double value = 0.0) : m_value(value) {}
    ConfigDouble(ConfigGroup* group, const std::string& name, double value = 0.0);
    int32_t GetInt() const override;
    float GetFloat() const override;
    double GetDouble() const override { return m_value; }
    void SetString(const std::string& text) override;
    void SetDouble(double value) override;
    void SetFloat(float value) override { SetDouble(double(value)); }
    void SetInt(int32_t value) override { SetDouble(double(value)); }
    void UpdateText() const override;

private:
    double m_value;
};

// A value of any kind, fixed by the first set: text makes a ConfigString, a number the kind of
// that number. Its inner value shares the variant's parent, so setting it raises the group's flag.
class ConfigVariant : public ConfigValue {
public:
    ConfigVariant() = default;
    ~ConfigVariant() override;
    bool IsModified() const override { return m_value && m_value->IsModified(); }
    void ClearModified() override;
    void SetModified() override;
    int32_t GetInt() const override { return m_value ? m_value->GetInt() : 0; }
    float GetFloat() const override { return m_value ? m_value->GetFloat() : 0.0f; }
    double GetDouble() const override { return m_value ? m_value->GetDouble() : 0.0; }
    std::string GetString() const override { return m_value ? m_value->GetString() : std::string(); }
    void SetString(const std::string& text) override;
    void SetDouble(double value) override;
    void SetFloat(float value) override;
    void SetInt(int32_t value) override;
    void UpdateText() const override {}
    const ConfigValue* Value() const { return m_value; }

private:
    ConfigValue* m_value = nullptr;
};

class ConfigGroup : public ConfigItem {
public:
    // An entry of a map: the item and, for items the library made, their shared ownership.
    struct Entry {
        ConfigItem* item = nullptr;
        std::shared_ptr<ConfigItem> owned;
    };
    using Map = std::map<std::string, Entry, ConfigNameLess>;

    ConfigGroup() = default;
    ~ConfigGroup() override;
    bool IsValue() const override { return false; }
    bool IsGroup() const override { return true; }
    // Clears every value and subgroup, then its own flag.
    void ClearModified() override;
    int32_t GetInt() const override { return 0; }
    float GetFloat() const override { return 0.0f; }
    double GetDouble() const override { return 0.0; }
    std::string GetString() const override { return {}; }
    void SetString(const std::string&) override {}
    void SetDouble(double) override {}
    void SetFloat(float) override {}
    void SetInt(int32_t) override {}

    // Lookups ignore letter case; null when missing.
    ConfigValue* FindValue(const std::string& name) const;
    ConfigGroup* FindGroup(const std::string& name) const;
    // The subgroup of that name, made (owned, with this parent) when missing.
    ConfigGroup* GetOrAddGroup(const std::string& name);
    // Takes the value, with this group as parent, replacing (and releasing) any of that name.
    ConfigValue* AddValue(const std::string& name, std::unique_ptr<ConfigValue> value);
    const Map& Values() const { return m_values; }
    const Map& Groups() const { return m_groups; }

private:
    friend class ConfigValue;
    Map m_values;
    Map m_groups;
};

class ConfigLogSink {
public:
    virtual ~ConfigLogSink() = default;
    virtual void Write(const std::string& text) = 0;
};

class ConfigCallbackSink : public ConfigLogSink {
public:
    using Callback = void (*)(void* userData, const std::string& text);
    ConfigCallbackSink(Callback callback, void* userData) : m_callback(callback), m_userData(userData) {}
    void Write(const std::string& text) override
    {
        if (m_callback)
            m_callback(m_userData, text);
    }

private:
    Callback m_callback;
    void* m_userData;
};

class ConfigFile {
public:
    // The default sink drops all text.
    explicit ConfigFile(ConfigGroup* root);
    ConfigFile(ConfigGroup* root, ConfigLogSink* sink);
    ConfigFile(ConfigGroup* root, ConfigCallbackSink::Callback callback, void* userData);
    ConfigFile(const ConfigFile& other);
    ConfigFile& operator=(const ConfigFile& other);
    ~ConfigFile();

    // On by default: the first error ends a read or write.
    void SetAbortOnError(bool abort) { m_abortOnError = abort; }
    // True when no error occurred.
    bool Read(std::istream& in);
    bool Write(std::ostream& out);

private:
    ConfigGroup* m_root;
    ConfigLogSink* m_sink;
    unsigned char m_abortOnError = 1;
    unsigned char m_ownsSink = 0;
};
