#pragma once

// A node whose bus is an in-memory queue: frames pushed on `inbox` are what it receives,
// frames it sends are kept in `sent`.

#include "NMEA2000.h"

#include <cstring>
#include <deque>
#include <vector>

struct CanFrame
{
    unsigned long id = 0;
    unsigned char len = 0;
    unsigned char data[8] = {};
};

// `QueuedFrame` needs id, len and a data array of at least eight bytes.
template <typename QueuedFrame = CanFrame>
class FrameQueueNode : public tNMEA2000
{
public:
    bool openOk = true;
    bool sendOk = true;
    int openCalls = 0;
    std::deque<QueuedFrame> inbox;
    std::vector<QueuedFrame> sent;

protected:
    bool CANOpen() override { ++openCalls; return openOk; }
    bool CANGetFrame(unsigned long& id, unsigned char& len, unsigned char* data) override
    {
        if (inbox.empty())
            return false;
        const QueuedFrame f = inbox.front();
        inbox.pop_front();
        id = f.id;
        len = f.len;
        // A driver is trusted to refuse oversize frames; the node must still cope with a length it sees.
        std::memcpy(data, f.data, f.len > 8 ? 8 : f.len);
        return true;
    }
    bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char* data, bool) override
    {
        if (!sendOk || len > 8)
            return false;
        QueuedFrame f{};
        f.id = id;
        f.len = len;
        std::memcpy(f.data, data, len);
        sent.push_back(f);
        return true;
    }
};
