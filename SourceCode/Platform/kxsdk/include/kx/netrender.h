// The host's network rendering: the messages its nodes and server exchange, and the server's job
// of one network frame.
#pragma once
#include "kx/values.h"

#include <vector>

// Status values of a network job.
enum : Int32 {
    NETJOB_STATUS_FAILED_TO_PREPARE = 1007,
    NETJOB_STATUS_RENDERED = 1014,
    NETJOB_STATUS_SUCCEEDED = 1015,
    NETJOB_STATUS_FAILED = 1016,
};

// Result code of a request that was answered.
constexpr Int32 NETRESULT_OK = 1000;

// One message: its id and its payload (little-endian). The host frees the messages it hands over;
// an answer the receiver makes with new is freed by the host after it was sent.
struct HostNetMessage {
    Int32 id = 0;
    std::vector<unsigned char> payload;
};

// The server's job of one network frame.
struct HostNetRenderJob {
    virtual ~HostNetRenderJob() = default;
    // The render data of the job (the render settings' container with the job's own switches).
    virtual BaseContainer GetRenderData() const = 0;
    virtual Int32 GetRenderWidth() const = 0;
    virtual Int32 GetRenderHeight() const = 0;
    virtual Int32 GetStatus() const = 0;
    virtual void SetStatus(Int32 status) = 0;
    // fraction 0..1; done: every part of the frame arrived.
    virtual void SetProgress(double fraction, bool done) = 0;
    // The colour the host gives a node for its outlines; false when it has none.
    virtual bool GetNodeColor(const HostString& node, Vector& colour) const
    {
        (void)node, (void)colour;
        return false;
    }
};
