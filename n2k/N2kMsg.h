#pragma once

// The NMEA 2000 message and the CAN identifier. Plain C++: no Qt here.

#include <cstdint>
#include <cstddef>

constexpr int MaxN2kMsgLen = 223;

// Values that mean "not available" once a field is scaled.
constexpr double N2kDoubleNA = -1e9;
constexpr uint8_t N2kUInt8NA = 0xFF;
constexpr int8_t N2kInt8NA = 0x7F;
constexpr uint16_t N2kUInt16NA = 0xFFFF;
constexpr int16_t N2kInt16NA = 0x7FFF;
constexpr uint32_t N2kUInt32NA = 0xFFFFFFFFu;
constexpr int32_t N2kInt32NA = 0x7FFFFFFF;
constexpr uint64_t N2kUInt64NA = 0xFFFFFFFFFFFFFFFFull;
constexpr int64_t N2kInt64NA = 0x7FFFFFFFFFFFFFFFll;

inline bool N2kIsNA(double v) { return v == N2kDoubleNA; }

// The application's millisecond clock. The node and the device list read every time from it,
// and every time-out compares in unsigned 32-bit arithmetic, so the wrap after 49.7 days is harmless.
using tN2kMillisSource = uint32_t (*)();
uint32_t N2kMillis();
// Installs the clock; null restores the built-in monotonic clock.
void SetN2kMillisSource(tN2kMillisSource source);

// True once `interval` ms have passed since `since`, across the 32-bit wrap.
inline bool N2kIsTimeUp(uint32_t since, uint32_t interval, uint32_t now) { return uint32_t(now - since) >= interval; }

class tN2kMsg
{
public:
    unsigned long PGN;
    unsigned char Priority;
    unsigned char Source;
    unsigned char Destination;
    int DataLen;
    unsigned char Data[MaxN2kMsgLen];
    uint32_t MsgTime;

    explicit tN2kMsg(unsigned char source = 15, unsigned char priority = 6, unsigned long pgn = 0, int dataLen = 0);

    void Clear();
    void SetPGN(unsigned long pgn) { PGN = pgn; }
    void SetPriority(unsigned char priority) { Priority = priority & 7; }
    void SetDestination(unsigned char destination) { Destination = destination; }
    void ForceSource(unsigned char source) { Source = source; }
    bool IsValid() const { return PGN != 0 && DataLen > 0 && DataLen <= MaxN2kMsgLen; }

    // Appends write little-endian; an append that does not fit is ignored.
    void AddByte(unsigned char v);
    void Add2ByteUInt(uint16_t v);
    void Add2ByteInt(int16_t v);
    void Add3ByteUInt(uint32_t v);
    void Add3ByteInt(int32_t v);
    void Add4ByteUInt(uint32_t v);
    void Add4ByteInt(int32_t v);
    void AddUInt64(uint64_t v);
    void Add8ByteInt(int64_t v);
    // Scaled values; N2kDoubleNA writes the field's "not available" code.
    void Add1ByteUDouble(double v, double precision);
    void Add1ByteDouble(double v, double precision);
    void Add2ByteUDouble(double v, double precision);
    void Add2ByteDouble(double v, double precision);
    void Add3ByteUDouble(double v, double precision);
    void Add4ByteUDouble(double v, double precision);
    void Add4ByteDouble(double v, double precision);
    void Add8ByteDouble(double v, double precision);
    // A fixed-length text, padded with `pad`.
    void AddStr(const char* s, int len, unsigned char pad = 0xFF);
    // A length-prefixed ASCII text (length, 1, characters).
    void AddVarStr(const char* s);

    // Reads advance `index`; past the end they return the default and leave `index` alone.
    unsigned char GetByte(int& index, unsigned char def = 0xFF) const;
    int16_t Get2ByteInt(int& index, int16_t def = 0x7FFF) const;
    uint16_t Get2ByteUInt(int& index, uint16_t def = 0xFFFF) const;
    uint32_t Get3ByteUInt(int& index, uint32_t def = 0xFFFFFF) const;
    int32_t Get3ByteInt(int& index, int32_t def = 0x7FFFFF) const;
    uint32_t Get4ByteUInt(int& index, uint32_t def = 0xFFFFFFFFu) const;
    int32_t Get4ByteInt(int& index, int32_t def = 0x7FFFFFFF) const;
    uint64_t GetUInt64(int& index, uint64_t def = 0xFFFFFFFFFFFFFFFFull) const;
    int64_t Get8ByteInt(int& index, int64_t def = 0x7FFFFFFFFFFFFFFFll) const;
    // Scaled reads: the field's "not available" code, or a field past the end, gives `def`.
    double Get1ByteUDouble(double precision, int& index, double def = N2kDoubleNA) const;
    double Get1ByteDouble(double precision, int& index, double def = N2kDoubleNA) const;
    double Get2ByteUDouble(double precision, int& index, double def = N2kDoubleNA) const;
    double Get2ByteDouble(double precision, int& index, double def = N2kDoubleNA) const;
    double Get3ByteUDouble(double precision, int& index, double def = N2kDoubleNA) const;
    double Get4ByteUDouble(double precision, int& index, double def = N2kDoubleNA) const;
    double Get4ByteDouble(double precision, int& index, double def = N2kDoubleNA) const;
    double Get8ByteDouble(double precision, int& index, double def = N2kDoubleNA) const;
    // A fixed-length text into buf (size bufSize, always terminated); 0x00/0xFF padding and '@' fill are dropped.
    bool GetStr(char* buf, size_t bufSize, int len, int& index) const;
    // A length-prefixed text (length, encoding, characters).
    bool GetVarStr(char* buf, size_t bufSize, int& index) const;

private:
    bool fits(int index, int n) const { return index >= 0 && n >= 0 && index + n <= DataLen; }
    bool room(int n) const { return DataLen + n <= MaxN2kMsgLen; }
};

// CAN identifier (29 bits): priority in bits 26-28, the PGN's data-page bits, PF and PS, the source in bits 0-7.
// For PDU1 (PF < 240) PS is the destination; for PDU2 it is part of the PGN and the destination is 255.
unsigned long N2ktoCanID(unsigned char priority, unsigned long pgn, unsigned char source, unsigned char destination);
void CanIdToN2k(unsigned long id, unsigned char &priority, unsigned long &pgn, unsigned char &source,
                unsigned char &destination);
inline bool N2kIsPDU1(unsigned long pgn) { return ((pgn >> 8) & 0xFF) < 240; }

// PGNs sent as fast packets (up to 223 bytes over several frames).
bool IsFastPacketPGN(unsigned long pgn);
