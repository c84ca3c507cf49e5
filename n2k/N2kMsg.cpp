/*
 * Packs values into the payload of an NMEA 2000 message, unpacks them again, and converts between
 * a PGN with its addresses and the 29-bit CAN identifier. Fields carry no tags, so a reader must
 * ask for the same widths in the same order as the writer appended them; DataLen is the write
 * position and the caller's index the read position. Scaled values are rounded to integers and
 * then pass through the integer methods. The millisecond clock also lives here, as one
 * process-wide source that can be swapped at run time.
 */
#include "N2kMsg.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// The start point is fixed on the first call, so time counts from about zero; the cast keeps the
// low 32 bits and so makes the wrap.
uint32_t builtInMillis()
{
    static const auto start = std::chrono::steady_clock::now();
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::atomic<tN2kMillisSource> g_millis{nullptr};

// Rounds a scaled value into [lo, hi]; values beyond are clamped rather than wrapped into nonsense.
int64_t scaled(double v, double precision, int64_t lo, int64_t hi)
{
    const double r = std::round(v / precision);
    // Written as a negation so that NaN, for which the comparison is false, also leaves here with
    // lo instead of reaching the integer cast.
    if (!(r >= double(lo)))
        return lo;
    // With precision 0.01 and hi 0xFFFD, 700.0 becomes 70000 and is stored as 65533, which reads
    // back as 655.33.
    if (r > double(hi))
        return hi;
    return int64_t(r);
}

} // namespace

uint32_t N2kMillis()
{
    // One load into a local: testing and calling g_millis separately could meet a null stored in
    // between.
    const tN2kMillisSource s = g_millis.load(std::memory_order_acquire);
    return s ? s() : builtInMillis();
}

void SetN2kMillisSource(tN2kMillisSource source)
{
    g_millis.store(source, std::memory_order_release);
}

tN2kMsg::tN2kMsg(unsigned char source, unsigned char priority, unsigned long pgn, int dataLen)
    : PGN(pgn), Priority(priority & 7), Source(source), Destination(0xFF),
      DataLen(dataLen < 0 ? 0 : (dataLen > MaxN2kMsgLen ? MaxN2kMsgLen : dataLen)), MsgTime(0)
{
    // Unwritten bytes stay 0xFF, so a message made with a dataLen above zero starts with that many
    // 0xFF bytes, and appends go after them.
    std::memset(Data, 0xFF, sizeof Data);
}

void tN2kMsg::Clear()
{
    PGN = 0;
    Priority = 6;
    Source = 15;
    Destination = 0xFF;
    DataLen = 0;
    MsgTime = 0;
    std::memset(Data, 0xFF, sizeof Data);
}

void tN2kMsg::AddByte(unsigned char v)
{
    if (room(1))
        Data[DataLen++] = v;
}

void tN2kMsg::Add2ByteUInt(uint16_t v)
{
    // Room is checked for the whole field before its first byte, so a field is never half written.
    // 0x1234 goes out as 34 12.
    if (!room(2))
        return;
    Data[DataLen++] = v & 0xFF;
    Data[DataLen++] = v >> 8;
}

void tN2kMsg::Add2ByteInt(int16_t v) { Add2ByteUInt(uint16_t(v)); }

void tN2kMsg::Add3ByteUInt(uint32_t v)
{
    if (!room(3))
        return;
    for (int i = 0; i < 3; ++i)
        Data[DataLen++] = (v >> (8 * i)) & 0xFF;
}

void tN2kMsg::Add3ByteInt(int32_t v) { Add3ByteUInt(uint32_t(v) & 0xFFFFFF); }

void tN2kMsg::Add4ByteUInt(uint32_t v)
{
    if (!room(4))
        return;
    for (int i = 0; i < 4; ++i)
        Data[DataLen++] = (v >> (8 * i)) & 0xFF;
}

void tN2kMsg::Add4ByteInt(int32_t v) { Add4ByteUInt(uint32_t(v)); }

void tN2kMsg::AddUInt64(uint64_t v)
{
    if (!room(8))
        return;
    for (int i = 0; i < 8; ++i)
        Data[DataLen++] = (v >> (8 * i)) & 0xFF;
}

void tN2kMsg::Add8ByteInt(int64_t v) { AddUInt64(uint64_t(v)); }

void tN2kMsg::Add1ByteUDouble(double v, double precision)
{
    // The limit 0xFD keeps real values off the two codes above it: 300 at precision 1 is stored as
    // 253 and cannot be mistaken for "not available".
    AddByte(N2kIsNA(v) ? 0xFF : uint8_t(scaled(v, precision, 0, 0xFD)));
}

void tN2kMsg::Add1ByteDouble(double v, double precision)
{
    // The signed field stops at 125 for the same reason. -1.5 at precision 0.1 gives -15, stored
    // as 0xF1.
    AddByte(N2kIsNA(v) ? 0x7F : uint8_t(int8_t(scaled(v, precision, -0x80, 0x7D))));
}

void tN2kMsg::Add2ByteUDouble(double v, double precision)
{
    Add2ByteUInt(N2kIsNA(v) ? 0xFFFF : uint16_t(scaled(v, precision, 0, 0xFFFD)));
}

void tN2kMsg::Add2ByteDouble(double v, double precision)
{
    Add2ByteInt(N2kIsNA(v) ? 0x7FFF : int16_t(scaled(v, precision, -0x8000, 0x7FFD)));
}

void tN2kMsg::Add3ByteUDouble(double v, double precision)
{
    Add3ByteUInt(N2kIsNA(v) ? 0xFFFFFF : uint32_t(scaled(v, precision, 0, 0xFFFFFD)));
}

void tN2kMsg::Add4ByteUDouble(double v, double precision)
{
    Add4ByteUInt(N2kIsNA(v) ? 0xFFFFFFFFu : uint32_t(scaled(v, precision, 0, 0xFFFFFFFDll)));
}

void tN2kMsg::Add4ByteDouble(double v, double precision)
{
    Add4ByteInt(N2kIsNA(v) ? 0x7FFFFFFF : int32_t(scaled(v, precision, -0x80000000ll, 0x7FFFFFFDll)));
}

void tN2kMsg::Add8ByteDouble(double v, double precision)
{
    if (N2kIsNA(v)) {
        Add8ByteInt(N2kInt64NA);
        return;
    }
    const long double r = std::round((long double)v / (long double)precision);
    // Just below the int64_t maximum of about 9.223e18, so a clamped value still fits the cast and
    // stays clear of N2kInt64NA.
    const long double hi = 9.2e18L;
    Add8ByteInt(r > hi ? int64_t(hi) : (r < -hi ? int64_t(-hi) : int64_t(r)));
}

void tN2kMsg::AddStr(const char* s, int len, unsigned char pad)
{
    if (len < 0 || !room(len))
        return;
    // DataLen moves only after both loops, so i is the offset within the field. "AB" with len 4
    // gives 41 42 and two pad bytes, a longer text is cut at len, and a null s gives padding
    // alone.
    int i = 0;
    for (; s && s[i] && i < len; ++i)
        Data[DataLen + i] = uint8_t(s[i]);
    for (; i < len; ++i)
        Data[DataLen + i] = pad;
    DataLen += len;
}

void tN2kMsg::AddVarStr(const char* s)
{
    const int n = s ? int(std::strlen(s)) : 0;
    // The length byte counts itself and the encoding byte, hence n + 2 and the limit of 253.
    // Checking the total first means a header is never written without its text. "ABC" becomes 05
    // 01 41 42 43; null or empty text becomes 02 01.
    if (!room(n + 2) || n > 253)
        return;
    AddByte(uint8_t(n + 2));
    AddByte(1);
    AddStr(s, n);
}

unsigned char tN2kMsg::GetByte(int& index, unsigned char def) const
{
    if (!fits(index, 1))
        return def;
    return Data[index++];
}

uint16_t tN2kMsg::Get2ByteUInt(int& index, uint16_t def) const
{
    if (!fits(index, 2))
        return def;
    const uint16_t v = uint16_t(Data[index] | (Data[index + 1] << 8));
    index += 2;
    return v;
}

int16_t tN2kMsg::Get2ByteInt(int& index, int16_t def) const
{
    // Checked here and not left to Get2ByteUInt(): its own default, 0xFFFF, would come back as -1
    // instead of def.
    if (!fits(index, 2))
        return def;
    return int16_t(Get2ByteUInt(index));
}

uint32_t tN2kMsg::Get3ByteUInt(int& index, uint32_t def) const
{
    if (!fits(index, 3))
        return def;
    const uint32_t v = uint32_t(Data[index]) | (uint32_t(Data[index + 1]) << 8) | (uint32_t(Data[index + 2]) << 16);
    index += 3;
    return v;
}

int32_t tN2kMsg::Get3ByteInt(int& index, int32_t def) const
{
    if (!fits(index, 3))
        return def;
    uint32_t v = Get3ByteUInt(index);
    // Bit 23 is the sign of a 24-bit value and is copied into the top byte: FE FF FF reads as
    // 0xFFFFFE, becomes 0xFFFFFFFE and returns -2.
    if (v & 0x800000)
        v |= 0xFF000000u;
    return int32_t(v);
}

uint32_t tN2kMsg::Get4ByteUInt(int& index, uint32_t def) const
{
    if (!fits(index, 4))
        return def;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | Data[index + i];
    index += 4;
    return v;
}

int32_t tN2kMsg::Get4ByteInt(int& index, int32_t def) const
{
    if (!fits(index, 4))
        return def;
    return int32_t(Get4ByteUInt(index));
}

uint64_t tN2kMsg::GetUInt64(int& index, uint64_t def) const
{
    if (!fits(index, 8))
        return def;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | Data[index + i];
    index += 8;
    return v;
}

int64_t tN2kMsg::Get8ByteInt(int& index, int64_t def) const
{
    if (!fits(index, 8))
        return def;
    return int64_t(GetUInt64(index));
}

double tN2kMsg::Get1ByteUDouble(double precision, int& index, double def) const
{
    if (!fits(index, 1))
        return def;
    // The index moves even when the code means "not available" and def is returned, so the next
    // field is still read from its own place.
    const uint8_t v = GetByte(index);
    return v == 0xFF ? def : v * precision;
}

double tN2kMsg::Get1ByteDouble(double precision, int& index, double def) const
{
    // Without this check a read past the end would get 0xFF from GetByte(), which is -1 here and
    // would be scaled as a real value.
    if (!fits(index, 1))
        return def;
    const int8_t v = int8_t(GetByte(index));
    return v == 0x7F ? def : v * precision;
}

double tN2kMsg::Get2ByteUDouble(double precision, int& index, double def) const
{
    if (!fits(index, 2))
        return def;
    const uint16_t v = Get2ByteUInt(index);
    return v == 0xFFFF ? def : v * precision;
}

double tN2kMsg::Get2ByteDouble(double precision, int& index, double def) const
{
    if (!fits(index, 2))
        return def;
    const int16_t v = Get2ByteInt(index);
    return v == 0x7FFF ? def : v * precision;
}

double tN2kMsg::Get3ByteUDouble(double precision, int& index, double def) const
{
    if (!fits(index, 3))
        return def;
    const uint32_t v = Get3ByteUInt(index);
    return v == 0xFFFFFF ? def : v * precision;
}

double tN2kMsg::Get4ByteUDouble(double precision, int& index, double def) const
{
    if (!fits(index, 4))
        return def;
    const uint32_t v = Get4ByteUInt(index);
    return v == 0xFFFFFFFFu ? def : v * precision;
}

double tN2kMsg::Get4ByteDouble(double precision, int& index, double def) const
{
    if (!fits(index, 4))
        return def;
    const int32_t v = Get4ByteInt(index);
    return v == 0x7FFFFFFF ? def : v * precision;
}

double tN2kMsg::Get8ByteDouble(double precision, int& index, double def) const
{
    if (!fits(index, 8))
        return def;
    const int64_t v = Get8ByteInt(index);
    return v == N2kInt64NA ? def : double((long double)v * (long double)precision);
}

bool tN2kMsg::GetStr(char* buf, size_t bufSize, int len, int& index) const
{
    if (!buf || bufSize == 0)
        return false;
    buf[0] = 0;
    if (!fits(index, len))
        return false;
    size_t n = 0;
    for (int i = 0; i < len; ++i) {
        const unsigned char c = Data[index + i];
        if (c == 0x00 || c == 0xFF)
            break;
        // Characters that do not fit are dropped, with one place kept for the terminator: bufSize
        // 4 keeps three.
        if (n + 1 < bufSize)
            buf[n++] = char(c);
    }
    // '@' is the old fill character; trailing blanks are fill too.
    while (n > 0 && (buf[n - 1] == '@' || buf[n - 1] == ' '))
        --n;
    buf[n] = 0;
    // The index moves by the field width, not by the characters kept, because the padding belongs
    // to the field.
    index += len;
    return true;
}

bool tN2kMsg::GetVarStr(char* buf, size_t bufSize, int& index) const
{
    if (!buf || bufSize == 0)
        return false;
    buf[0] = 0;
    if (!fits(index, 2))
        return false;
    const int total = Data[index];
    if (total < 2 || !fits(index, total))
        return false;
    // A copy of the index, so that the caller's stays put if GetStr() refuses. The encoding byte
    // is stepped over unread; for 05 01 41 42 43 the text length is 3 and the index ends 5 further
    // on.
    int i = index + 2;
    if (!GetStr(buf, bufSize, total - 2, i))
        return false;
    index = i;
    return true;
}

unsigned long N2ktoCanID(unsigned char priority, unsigned long pgn, unsigned char source, unsigned char destination)
{
    // Priority 6, PGN 59904 (0xEA00), destination 255 and source 0x23: PF is 0xEA, below 240, so
    // PS is the destination and the identifier is 0x18EAFF23. From PF 240 up the destination
    // argument is ignored.
    const unsigned long pf = (pgn >> 8) & 0xFF;
    const unsigned long ps = pf < 240 ? destination : (pgn & 0xFF);
    return (((unsigned long)(priority & 7)) << 26) | ((pgn & 0x3FF00ul) << 8) | (ps << 8) | source;
}

void CanIdToN2k(unsigned long id, unsigned char &priority, unsigned long &pgn, unsigned char &source,
                unsigned char &destination)
{
    const unsigned long pf = (id >> 16) & 0xFF;
    const unsigned long ps = (id >> 8) & 0xFF;
    const unsigned long dp = (id >> 24) & 3;
    priority = (id >> 26) & 7;
    source = id & 0xFF;
    // For PDU1 the low byte of the PGN is left zero, otherwise the destination would leak into it
    // and comparisons with PGN constants would fail.
    if (pf < 240) {
        destination = (unsigned char)ps;
        pgn = (dp << 16) | (pf << 8);
    } else {
        destination = 0xFF;
        pgn = (dp << 16) | (pf << 8) | ps;
    }
}

bool IsFastPacketPGN(unsigned long pgn)
{
    // Sending and receiving in the node both ask this function, as does its frame count, so a PGN
    // added here changes all three together.
    switch (pgn) {
    case 126208: case 126464: case 126720: case 126996: case 126998:
    case 127233: case 127489: case 128275: case 129029: case 129284:
        return true;
    default:
        // The proprietary PDU2 range is fast packet throughout.
        return pgn >= 130816 && pgn <= 131071;
    }
}
