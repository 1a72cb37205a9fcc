#include "kx/values.h"

HostPath HostPath::GetDirectory() const
{
    const auto& c = m_text.Chars();
    size_t pos = c.find_last_of(U"/\\");
    if (pos == std::u32string::npos)
        return HostPath();
    return HostPath(HostString(c.substr(0, pos)));
}

HostString HostPath::GetFileName() const
{
    const auto& c = m_text.Chars();
    size_t pos = c.find_last_of(U"/\\");
    return pos == std::u32string::npos ? m_text : HostString(c.substr(pos + 1));
}

HostPath HostPath::operator+(const HostString& component) const
{
    if (m_text.IsEmpty())
        return HostPath(component);
    char32_t last = m_text[m_text.GetLength() - 1];
    if (last == U'/' || last == U'\\')
        return HostPath(m_text + component);
    return HostPath(m_text + HostString("/") + component);
}

bool operator<(const DescriptionId& a, const DescriptionId& b)
{
    size_t n = std::min(a.m_levels.size(), b.m_levels.size());
    for (size_t i = 0; i < n; ++i) {
        if (a.m_levels[i].id != b.m_levels[i].id)
            return a.m_levels[i].id < b.m_levels[i].id;
    }
    return a.m_levels.size() < b.m_levels.size();
}

HostVariant::HostVariant(const BaseContainer& v) : m_v(std::make_shared<BaseContainer>(v)) {}

bool HostVariant::GetBool() const
{
    if (auto p = std::get_if<bool>(&m_v))
        return *p;
    if (auto p = std::get_if<Int32>(&m_v))
        return *p != 0;
    if (auto p = std::get_if<Int64>(&m_v))
        return *p != 0;
    return false;
}

Int32 HostVariant::GetInt32() const
{
    if (auto p = std::get_if<Int32>(&m_v))
        return *p;
    if (auto p = std::get_if<bool>(&m_v))
        return *p ? 1 : 0;
    if (auto p = std::get_if<Int64>(&m_v))
        return Int32(*p);
    if (auto p = std::get_if<double>(&m_v))
        return Int32(*p);
    return 0;
}

Int64 HostVariant::GetInt64() const
{
    if (auto p = std::get_if<Int64>(&m_v))
        return *p;
    if (auto p = std::get_if<Int32>(&m_v))
        return *p;
    if (auto p = std::get_if<bool>(&m_v))
        return *p ? 1 : 0;
    return 0;
}

double HostVariant::GetFloat() const
{
    if (auto p = std::get_if<double>(&m_v))
        return *p;
    if (auto p = std::get_if<Int32>(&m_v))
        return *p;
    if (auto p = std::get_if<Int64>(&m_v))
        return double(*p);
    return 0.0;
}

Vector HostVariant::GetVector() const
{
    auto p = std::get_if<Vector>(&m_v);
    return p ? *p : Vector();
}

Matrix HostVariant::GetMatrix() const
{
    auto p = std::get_if<Matrix>(&m_v);
    return p ? *p : Matrix();
}

HostString HostVariant::GetString() const
{
    if (auto p = std::get_if<HostString>(&m_v))
        return *p;
    if (auto p = std::get_if<HostPath>(&m_v))
        return p->GetString();
    return HostString();
}

HostPath HostVariant::GetPath() const
{
    if (auto p = std::get_if<HostPath>(&m_v))
        return *p;
    if (auto p = std::get_if<HostString>(&m_v))
        return HostPath(*p);
    return HostPath();
}

HostTime HostVariant::GetTime() const
{
    auto p = std::get_if<HostTime>(&m_v);
    return p ? *p : HostTime();
}

const BaseContainer* HostVariant::GetContainer() const
{
    auto p = std::get_if<std::shared_ptr<BaseContainer>>(&m_v);
    return p ? p->get() : nullptr;
}

void* HostVariant::GetPointer() const
{
    auto p = std::get_if<void*>(&m_v);
    return p ? *p : nullptr;
}

bool operator==(const HostVariant& a, const HostVariant& b)
{
    if (a.m_v.index() != b.m_v.index())
        return false;
    if (auto pa = std::get_if<std::shared_ptr<BaseContainer>>(&a.m_v)) {
        auto pb = std::get_if<std::shared_ptr<BaseContainer>>(&b.m_v);
        if (!*pa || !*pb)
            return *pa == *pb;
        return **pa == **pb;
    }
    return a.m_v == b.m_v;
}

const HostVariant* BaseContainer::Find(Int32 id) const
{
    auto it = m_data.find(id);
    return it == m_data.end() ? nullptr : &it->second;
}

bool BaseContainer::GetBool(Int32 id, bool def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetBool() : def;
}

Int32 BaseContainer::GetInt32(Int32 id, Int32 def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetInt32() : def;
}

Int64 BaseContainer::GetInt64(Int32 id, Int64 def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetInt64() : def;
}

double BaseContainer::GetFloat(Int32 id, double def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetFloat() : def;
}

HostString BaseContainer::GetString(Int32 id, const HostString& def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetString() : def;
}

const BaseContainer* BaseContainer::GetContainer(Int32 id) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetContainer() : nullptr;
}

void* BaseContainer::GetPointer(Int32 id) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetPointer() : nullptr;
}
