// Host scene elements, as interfaces the host implements. Owned by the host.
#pragma once
#include "kx/values.h"

class HostElement {
public:
    virtual ~HostElement() = default;
    virtual Int32 GetType() const = 0;
    // Type test that follows the host's type inheritance.
    virtual bool IsInstanceOf(Int32 type) const = 0;
    virtual HostString GetName() const = 0;
    virtual void SetName(const HostString& name) = 0;
    virtual BaseContainer* GetDataInstance() = 0;
};

class HostRenderSettings : public virtual HostElement {};

class HostDocument : public virtual HostElement {
public:
    virtual HostRenderSettings* GetActiveRenderSettings() = 0;
};
