/*
 * Joins CAN frames into whole messages, with one receiver for fast packets and one for ISO
 * transport sessions. Both work alike: a call first drops partial messages that have been silent
 * too long, finds the partial one the frame belongs to, accepts only the next frame in order and,
 * once the last byte is in, copies the message to out and forgets the partial. Time comes solely
 * from the now argument, so a stale partial stays counted until another valid frame is fed in. A
 * false result covers "still collecting" as well as "dropped", and out is then untouched.
 */
#include "N2kReassembler.h"

#include <algorithm>
#include <cstring>

bool tN2kFastPacketAssembler::AddFrame(unsigned char priority, unsigned long pgn, unsigned char source,
                                       unsigned char destination, unsigned char len, const unsigned char *data,
                                       uint32_t now, tN2kMsg &out)
{
    if (!data || len < 1 || len > 8)
        return false;

    // Stale partial messages go first, so they can neither be completed nor hold a slot.
    m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(),
                                 [now](const Slot& s) { return N2kIsTimeUp(s.lastFrame, TimeoutMs, now); }),
                  m_slots.end());

    // The first byte holds the sequence in its three high bits and the frame number in the five
    // low ones: 0x42 is sequence 2, frame 2.
    const unsigned char sequence = data[0] >> 5;
    const unsigned char frame = data[0] & 0x1F;
    auto it = std::find_if(m_slots.begin(), m_slots.end(),
                           [&](const Slot& s) { return s.source == source && s.pgn == pgn; });

    if (frame == 0) {
        // A new first frame always ends whatever was being collected for this (source, PGN).
        if (it != m_slots.end())
            m_slots.erase(it);
        if (len < 2)
            return false;
        const int total = data[1];
        if (total == 0 || total > MaxN2kMsgLen)
            return false;
        // The first frame has two header bytes and so at most six of data, later ones seven: 20
        // bytes arrive as 6 + 7 + 7.
        const int first = std::min(total, 6);
        if (len - 2 < first)
            return false;
        tN2kMsg msg(source, priority, pgn);
        msg.Destination = destination;
        msg.MsgTime = now;
        std::memcpy(msg.Data, data + 2, size_t(first));
        msg.DataLen = first;
        // Up to six bytes are complete at once and never take a slot.
        if (total == first) {
            out = msg;
            return true;
        }
        if (m_slots.size() >= MaxOpen) {
            // The ages are unsigned differences from now, so the slot silent for longest is found
            // correctly even across the clock's wrap.
            auto oldest = std::max_element(m_slots.begin(), m_slots.end(), [now](const Slot& a, const Slot& b) {
                return uint32_t(now - a.lastFrame) < uint32_t(now - b.lastFrame);
            });
            m_slots.erase(oldest);
        }
        Slot s{pgn, source, sequence, 1, total, first, now, msg};
        // DataLen is the final size from the start; received tells how much of Data has really
        // arrived.
        s.msg.DataLen = total;
        m_slots.push_back(s);
        return false;
    }

    if (it == m_slots.end())
        return false;
    // A repeated frame fails this test too. Once the slot is gone, the rest of that message finds
    // none and is ignored until a new first frame.
    if (it->sequence != sequence || it->nextFrame != frame) {
        m_slots.erase(it);
        return false;
    }
    // The last frame may end in padding, so just the missing bytes are required and copied. The
    // largest message, 223 bytes, is 6 + 31 * 7, so its last frame number, 31, still fits five
    // bits.
    const int need = std::min(7, it->expected - it->received);
    if (len - 1 < need) {
        m_slots.erase(it);
        return false;
    }
    std::memcpy(it->msg.Data + it->received, data + 1, size_t(need));
    it->received += need;
    it->nextFrame++;
    it->lastFrame = now;
    if (it->received < it->expected)
        return false;
    out = it->msg;
    m_slots.erase(it);
    return true;
}

namespace {
constexpr unsigned long PgnTpCm = 60416;
constexpr unsigned long PgnTpDt = 60160;
constexpr unsigned char TpRts = 16, TpCts = 17, TpEom = 19, TpBam = 32, TpAbort = 255;
constexpr unsigned char AbortResources = 2, AbortSequence = 7;
} // namespace

void tN2kIsoTpReceiver::expire(uint32_t now)
{
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [now](const Session& s) { return N2kIsTimeUp(s.lastFrame, TimeoutMs, now); }),
                     m_sessions.end());
}

void tN2kIsoTpReceiver::sendCts(const Session& s, unsigned char us, const tSendFn& send)
{
    if (!send)
        return;
    tN2kMsg m(us, 7, PgnTpCm);
    m.Destination = s.source;
    // Packets still to come, counting nextPacket itself: with 12 packets and nextPacket 11, two
    // remain, even if maxPerCts is 5.
    const int remaining = s.packets - s.nextPacket + 1;
    m.AddByte(TpCts);
    m.AddByte(uint8_t(std::min(remaining, s.maxPerCts)));
    m.AddByte(uint8_t(s.nextPacket));
    m.AddByte(0xFF);
    m.AddByte(0xFF);
    m.Add3ByteUInt(uint32_t(s.pgn));
    send(m);
}

void tN2kIsoTpReceiver::sendAbort(unsigned char us, unsigned char to, unsigned long pgn, unsigned char reason,
                                  const tSendFn &send)
{
    if (!send)
        return;
    tN2kMsg m(us, 7, PgnTpCm);
    m.Destination = to;
    m.AddByte(TpAbort);
    m.AddByte(reason);
    m.AddByte(0xFF);
    m.AddByte(0xFF);
    m.AddByte(0xFF);
    m.Add3ByteUInt(uint32_t(pgn));
    send(m);
}

bool tN2kIsoTpReceiver::AddFrame(unsigned long pgn, unsigned char source, unsigned char destination, unsigned char us,
                                 unsigned char len, const unsigned char *data, uint32_t now, tN2kMsg &out,
                                 const tSendFn &send)
{
    if (!data || len < 1 || len > 8)
        return false;
    expire(now);
    const bool broadcast = destination == 0xFF;
    if (!broadcast && destination != us)
        return false;
    // Data frames carry no PGN, so a session is known by its sender and kind alone, and a sender
    // can have one of each kind.
    auto find = [&](bool bam) {
        return std::find_if(m_sessions.begin(), m_sessions.end(),
                            [&](const Session& s) { return s.source == source && s.broadcast == bam; });
    };

    if (pgn == PgnTpCm) {
        if (len < 8)
            return false;
        const unsigned char control = data[0];
        const unsigned long target = data[5] | (unsigned long)(data[6]) << 8 | (unsigned long)(data[7]) << 16;
        if (control == TpAbort) {
            auto it = find(broadcast);
            if (it != m_sessions.end())
                m_sessions.erase(it);
            return false;
        }
        if (control != TpRts && control != TpBam)
            return false;
        const bool bam = control == TpBam;
        // An RTS must be addressed to us and a BAM must go to everyone; other combinations are
        // ignored.
        if (bam != broadcast)
            return false;
        // A new announcement replaces the sender's earlier session. Doing this before the
        // MaxSessions test lets a sender restart even when the table is full.
        auto old = find(bam);
        if (old != m_sessions.end())
            m_sessions.erase(old);
        const int size = data[1] | (data[2] << 8);
        const int packets = data[3];
        // 20 bytes need (20 + 6) / 7 = 3 packets. Demanding the exact count also bounds the writes
        // below: 223 bytes make 32 packets, 224 bytes in a buffer of 230.
        const bool sane = size > 0 && size <= MaxN2kMsgLen && packets == (size + 6) / 7;
        if (!sane || m_sessions.size() >= MaxSessions) {
            if (!bam)
                sendAbort(us, source, target, AbortResources, send);
            return false;
        }
        Session s{};
        s.source = source;
        s.broadcast = bam;
        s.pgn = target;
        s.size = size;
        s.packets = packets;
        s.nextPacket = 1;
        // The sender's limit of packets per CTS; 0 and 0xFF are taken as no limit.
        s.maxPerCts = bam ? packets : (data[4] == 0 || data[4] == 0xFF ? packets : data[4]);
        // With 12 packets and 5 per CTS the window ends at 5, then 10, then 12.
        s.windowEnd = std::min(packets, s.maxPerCts);
        s.lastFrame = now;
        s.priority = 6;
        s.destination = bam ? 0xFF : us;
        std::memset(s.data, 0xFF, sizeof s.data);
        m_sessions.push_back(s);
        if (!bam)
            sendCts(s, us, send);
        return false;
    }

    if (pgn != PgnTpDt)
        return false;
    auto it = find(broadcast);
    if (it == m_sessions.end())
        return false;
    const int seq = data[0];
    // A lost, repeated or short packet ends the session. The abort goes first because it needs the
    // session's PGN.
    if (seq != it->nextPacket || len < 8) {
        if (!it->broadcast)
            sendAbort(us, source, it->pgn, AbortSequence, send);
        m_sessions.erase(it);
        return false;
    }
    std::memcpy(it->data + (seq - 1) * 7, data + 1, 7);
    it->nextPacket++;
    it->lastFrame = now;
    if (it->nextPacket <= it->packets) {
        // The next CTS waits until the window is used up; asking after each packet would grant
        // packets already granted.
        if (!it->broadcast && it->nextPacket > it->windowEnd) {
            it->windowEnd = std::min(it->packets, it->windowEnd + it->maxPerCts);
            sendCts(*it, us, send);
        }
        return false;
    }
    out = tN2kMsg(source, it->priority, it->pgn);
    out.Destination = it->destination;
    out.MsgTime = now;
    // Copies size bytes, which leaves out the padding of the last packet.
    std::memcpy(out.Data, it->data, size_t(it->size));
    out.DataLen = it->size;
    if (!it->broadcast && send) {
        tN2kMsg eom(us, 7, PgnTpCm);
        eom.Destination = source;
        eom.AddByte(TpEom);
        eom.Add2ByteUInt(uint16_t(it->size));
        eom.AddByte(uint8_t(it->packets));
        eom.AddByte(0xFF);
        eom.Add3ByteUInt(uint32_t(it->pgn));
        send(eom);
    }
    // Erased last, since the message and its acknowledgement are both built from the session.
    m_sessions.erase(it);
    return true;
}
