/*
 * Fills a caller's message with a group-function command in one pass: a fixed header, then number
 * and value pairs in ascending field order, since QMap iterates by key.
 */
#include "GenericMessages.h"

void SetN2kPGN126208(tN2kMsg &msg, uint8_t functionCode, uint32_t commandedPGN,
                     const QMap<quint8, QVariant> &fields, uint8_t destination, uint8_t prioritySetting)
{
    msg.SetPGN(126208);
    msg.Priority = 3;
    msg.Destination = destination;
    msg.AddByte(functionCode);
    msg.Add3ByteInt(static_cast<int32_t>(commandedPGN & 0xFFFFFF));
    // The priority takes the low four bits and the high four are set to ones, so 8 goes out as
    // 0xF8.
    msg.AddByte(static_cast<uint8_t>(0xF0 | (prioritySetting & 0x0F)));
    msg.AddByte(static_cast<uint8_t>(fields.size() & 0xFF));
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        msg.AddByte(it.key());
        const QVariant &v = it.value();
        // The held type picks the width, not the number's size: 5 as quint8 adds one byte, as
        // quint16 two.
        switch (v.typeId()) {
        case QMetaType::UInt:
            msg.Add4ByteUInt(v.value<quint32>());
            break;
        case QMetaType::ULongLong:
            msg.AddUInt64(v.value<quint64>());
            break;
        case QMetaType::Short:
            msg.Add2ByteInt(v.value<qint16>());
            break;
        case QMetaType::Char16:
            msg.Add2ByteInt(static_cast<int16_t>(v.value<char16_t>()));
            break;
        case QMetaType::Char:
            // Keeps the bit pattern whether char is signed or not: -1 becomes 0xFF.
            msg.AddByte(static_cast<uint8_t>(static_cast<int>(v.value<char>()) & 0xFF));
            break;
        case QMetaType::UShort:
            msg.Add2ByteUInt(v.value<quint16>());
            break;
        case QMetaType::UChar:
            msg.AddByte(v.value<quint8>());
            break;
        default:
            break;
        }
    }
}
