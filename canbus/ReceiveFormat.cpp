#include "ReceiveFormat.h"

#include "Utility.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace ReceiveFormat {

namespace {

// Texts of nearly every value received are put together here, in one allocation each: the
// general string operations make a string for every piece.
class TextBuilder
{
public:
    void put(char16_t c)
    {
        if (m_size < int(std::size(m_text)))
            m_text[m_size++] = c;
    }
    void put(QStringView text)
    {
        for (const QChar c : text)
            put(c.unicode());
    }
    // As QString::arg(value, width, 10, fill) writes it: zeros go after a minus sign.
    void put(qint64 value, int width, char16_t fill = u' ')
    {
        char16_t digits[24];
        int count = 0;
        quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
        do {
            digits[count++] = char16_t(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        const int length = count + (value < 0 ? 1 : 0);
        if (value < 0 && fill == u'0')
            put(u'-');
        for (int i = length; i < width; ++i)
            put(fill);
        if (value < 0 && fill != u'0')
            put(u'-');
        while (count > 0)
            put(digits[--count]);
    }
    QString text() const { return QString(reinterpret_cast<const QChar *>(m_text), m_size); }

private:
    char16_t m_text[96];
    int m_size = 0;
};

constexpr double kPowersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// The characters QString::number(value, 'f', precision) gives, without making a string. False
// where its result could differ: it rounds an exact tie away from zero, and values beyond 2^52
// in the last place are left to it.
bool fixedDigits(double value, int precision, char *out, int size, int &length)
{
    if (precision < 0 || precision >= int(std::size(kPowersOfTen)) || !std::isfinite(value))
        return false;
    const double scaled = value * kPowersOfTen[precision];
    if (!(std::fabs(scaled) < 4503599627370496.0))
        return false;
    if (std::fma(value, kPowersOfTen[precision], -scaled) == 0 && std::fabs(scaled - std::trunc(scaled)) == 0.5)
        return false;
    // A zero is written without its sign there.
    const std::to_chars_result result =
        std::to_chars(out, out + size, value == 0 ? 0.0 : value, std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        return false;
    length = int(result.ptr - out);
    return true;
}

} // namespace

QString Fixed(double value, int width, int precision, QChar fill, QStringView suffix, QStringView prefix)
{
    // As QString::arg right-aligns it, without its placeholder parsing, in one allocation: this
    // runs for nearly every value received.
    char digits[48];
    int length = 0;
    QByteArray slow;
    const char *text = digits;
    if (!fixedDigits(value, precision, digits, int(sizeof digits), length)) {
        slow = QString::number(value, 'f', precision).toLatin1();
        text = slow.constData();
        length = int(slow.size());
    }
    const int missing = std::max(0, width - length);
    // Zeros go after the sign, as arg() puts them.
    const int at = fill == QLatin1Char('0') && std::isfinite(value) && length > 0 && text[0] == '-' ? 1 : 0;
    QString result(prefix.size() + length + missing + suffix.size(), Qt::Uninitialized);
    QChar *out = std::copy(prefix.begin(), prefix.end(), result.data());
    out = std::transform(text, text + at, out, [](char c) { return QLatin1Char(c); });
    out = std::fill_n(out, missing, fill);
    out = std::transform(text + at, text + length, out, [](char c) { return QLatin1Char(c); });
    std::copy(suffix.begin(), suffix.end(), out);
    return result;
}

double FoldBearing(double degrees)
{
    double folded = std::fmod(degrees, 360.0);
    if (folded < 0)
        folded += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360.
    if (folded >= 360.0)
        folded = 0.0;
    return folded;
}

QString BearingText(double folded)
{
    double whole = std::round(folded);
    if (whole >= 360.0)
        whole -= 360.0;
    if (!(whole >= 0.0 && whole < 360.0)) {
        QString text = Fixed(whole, 3, 0, QLatin1Char('0'));
        Utility::AddSuffix(text, Utility::AddDegreeSymbol());
        return text;
    }
    TextBuilder text;
    text.put(qint64(whole), 3, u'0');
    text.put(u'\u00B0');
    return text.text();
}

namespace {
struct Dms
{
    qint64 degrees;
    int minutes;
    int thousandths;
};

Dms split(double absDegrees)
{
    const qint64 total = std::llround(absDegrees * 60000.0);
    return {total / 60000, int((total % 60000) / 1000), int(total % 1000)};
}

// One coordinate: degrees to `width` digits, minutes to thousandths, and the hemisphere's text.
void putCoordinate(TextBuilder &text, double degrees, int width, QStringView positive, QStringView negative)
{
    const Dms dms = split(std::fabs(degrees));
    text.put(dms.degrees, width, u'0');
    text.put(u"\u00B0 ");
    text.put(dms.minutes, 2, u'0');
    text.put(u'.');
    text.put(dms.thousandths, 3, u'0');
    text.put(degrees >= 0 ? positive : negative);
}
} // namespace

QString PositionText(double latitude, double longitude)
{
    TextBuilder text;
    text.put(u' ');
    putCoordinate(text, latitude, 2, u" N\n", u" S\n");
    putCoordinate(text, longitude, 3, u" E", u" W");
    return text.text();
}

QString DurationText(double seconds)
{
    qint64 t = qint64(seconds);
    if (t < 0)
        t = 0;
    const QChar zero = QLatin1Char('0');
    if (t < 3600)
        return QStringLiteral("%1:%2").arg((t % 3600) / 60, 2, 10, zero).arg(t % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(t / 3600, 2, 10, zero).arg((t % 3600) / 60, 2, 10, zero);
}

} // namespace ReceiveFormat
