#pragma once

// An in-process bus, a node with a scriptable frame driver, a settable clock and candump helpers.

#include "FrameQueueNode.h"
#include "N2kDeviceList.h"
#include "NMEA2000.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The stack's clock, moved by hand.
class TestMillis
{
public:
    explicit TestMillis(uint32_t start = 1000) { now() = start; SetN2kMillisSource(&read); }
    ~TestMillis() { SetN2kMillisSource(nullptr); }
    void advance(uint32_t ms) { now() += ms; }
    void set(uint32_t ms) { now() = ms; }
    static uint32_t& now() { static uint32_t t = 0; return t; }

private:
    static uint32_t read() { return now(); }
};

// A vessel heading from `src`, every field zero: traffic that names its sender and nothing more.
inline tN2kMsg headingFrom(unsigned char src)
{
    tN2kMsg m(src, 2, 127250);
    for (int k = 0; k < 8; ++k)
        m.AddByte(0);
    return m;
}

class TestNode;

// Every frame a node sends reaches every other node's receive queue.
class TestBus
{
public:
    std::vector<TestNode*> nodes;
    std::vector<CanFrame> log;
    void deliver(const CanFrame& f, const TestNode* from);
};

class TestNode : public FrameQueueNode<>
{
public:
    explicit TestNode(TestBus* bus = nullptr) : m_bus(bus) { if (bus) bus->nodes.push_back(this); }
    void inject(unsigned long id, std::initializer_list<unsigned char> bytes)
    {
        CanFrame f;
        f.id = id;
        f.len = (unsigned char)bytes.size();
        std::copy(bytes.begin(), bytes.end(), f.data);
        inbox.push_back(f);
    }
    void inject(const CanFrame& f) { inbox.push_back(f); }
    // Feeds a whole message as the frames another device would send.
    void injectMsg(const tN2kMsg& msg);
    // Drains the receive queue.
    void parseAll()
    {
        do
            ParseMessages();
        while (!inbox.empty());
    }
    std::vector<CanFrame> sentWithPgn(unsigned long pgn) const
    {
        std::vector<CanFrame> out;
        for (const CanFrame& f : sent) {
            unsigned char p, s, d;
            unsigned long g;
            CanIdToN2k(f.id, p, g, s, d);
            if (g == pgn)
                out.push_back(f);
        }
        return out;
    }

protected:
    bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char* data, bool wait) override
    {
        if (!FrameQueueNode::CANSendFrame(id, len, data, wait))
            return false;
        if (m_bus)
            m_bus->deliver(sent.back(), this);
        return true;
    }

private:
    TestBus* m_bus;
};

inline void TestBus::deliver(const CanFrame& f, const TestNode* from)
{
    log.push_back(f);
    for (TestNode* n : nodes)
        if (n != from)
            n->inbox.push_back(f);
}

// Splits a message into frames the way a sender on the bus would (single frame or fast packet).
inline std::vector<CanFrame> framesOf(const tN2kMsg& msg, unsigned char sequence = 0)
{
    std::vector<CanFrame> out;
    const unsigned long id = N2ktoCanID(msg.Priority, msg.PGN, msg.Source, msg.Destination);
    if (!IsFastPacketPGN(msg.PGN)) {
        CanFrame f;
        f.id = id;
        f.len = (unsigned char)msg.DataLen;
        std::memcpy(f.data, msg.Data, size_t(msg.DataLen));
        out.push_back(f);
        return out;
    }
    int sent = 0;
    for (unsigned char index = 0; index == 0 || sent < msg.DataLen; ++index) {
        CanFrame f;
        f.id = id;
        f.len = 8;
        std::memset(f.data, 0xFF, 8);
        f.data[0] = (unsigned char)((sequence << 5) | index);
        int at = 1;
        if (index == 0)
            f.data[at++] = (unsigned char)msg.DataLen;
        while (at < 8 && sent < msg.DataLen)
            f.data[at++] = msg.Data[sent++];
        out.push_back(f);
    }
    return out;
}

inline void TestNode::injectMsg(const tN2kMsg& msg)
{
    for (const CanFrame& f : framesOf(msg))
        inbox.push_back(f);
}

// The display's mode, default address and device information.
inline void setUpAsDisplay(TestNode& node)
{
    node.SetMode(N2km_ListenAndNode, 66);
    node.SetDeviceInformation(12345, 130, 120, 0xFFFF, 4);
}

// Opens the node and lets it pass the start delay and the claim.
inline void bringUp(TestNode& node, TestMillis& clock)
{
    node.Open();
    node.ParseMessages();
    clock.advance(tNMEA2000::StartDelayMs);
    node.ParseMessages();
    clock.advance(tNMEA2000::ClaimWaitMs);
    node.ParseMessages();
}

// "(ts) can0 19F01423#4086..." -> frame; false for anything else.
inline bool parseCandump(const std::string& line, CanFrame& f)
{
    const size_t hash = line.find('#');
    const size_t space = line.rfind(' ', hash);
    if (hash == std::string::npos || space == std::string::npos)
        return false;
    f.id = std::stoul(line.substr(space + 1, hash - space - 1), nullptr, 16);
    const std::string hex = line.substr(hash + 1);
    f.len = (unsigned char)(hex.size() / 2);
    if (f.len > 8)
        return false;
    for (int i = 0; i < f.len; ++i)
        f.data[i] = (unsigned char)std::stoul(hex.substr(size_t(2 * i), 2), nullptr, 16);
    return true;
}

inline std::string toCandump(const CanFrame& f)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "(0.000000) can0 %08lX#", f.id);
    for (int i = 0; i < f.len; ++i)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), "%02X", f.data[i]);
    return buf;
}

inline std::string hexOf(const unsigned char* d, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", d[i]);
        s += b;
    }
    return s;
}
