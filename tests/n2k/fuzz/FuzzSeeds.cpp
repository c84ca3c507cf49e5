// Writes one seed input of the fuzz target per fixture file: its frames in order, each frame's
// gap in time as a clock step. Usage: n2k_fuzz_seeds <folder> <candump -l or "id data" file>...
#include "FuzzInput.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>

namespace {

void appendClock(QByteArray &out, double ms)
{
    while (ms >= 1) {
        const int step = int(std::min(ms, 63.0 * 50 + 255));
        const int fifties = std::min(63, step / 50);
        out.append(char(FuzzInput::cClockStep | fifties));
        out.append(char(std::min(255, step - fifties * 50)));
        ms -= fifties * 50 + std::min(255, step - fifties * 50);
    }
}

void appendFrame(QByteArray &out, quint32 id, const QByteArray &data)
{
    // A record byte below 0xC0 starts a frame; its value does not matter.
    out.append(char(0x01));
    for (int i = 0; i < 4; ++i)
        out.append(char((id >> (8 * i)) & 0xFF));
    out.append(char(data.size()));
    out.append(data.left(8));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <file>...\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QRegularExpression candump(
        QStringLiteral(R"(^\s*\((\d+(?:\.\d*)?)\)\s+\S+\s+([0-9A-Fa-f]{1,8})#([0-9A-Fa-f]*))"));
    const QRegularExpression plain(QStringLiteral(R"(^([0-9A-Fa-f]{1,8})\s+([0-9A-Fa-f]*)\s*$)"));
    for (int i = 2; i < argc; ++i) {
        QFile in(QString::fromLocal8Bit(argv[i]));
        if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        QByteArray seed;
        double last = -1;
        QTextStream text(&in);
        // Large files are cut: a seed is a starting point, not a recording.
        while (!text.atEnd() && seed.size() < 4096) {
            const QString line = text.readLine();
            if (const auto m = candump.match(line); m.hasMatch()) {
                const double t = m.captured(1).toDouble();
                if (last >= 0 && t > last)
                    appendClock(seed, (t - last) * 1000);
                last = t;
                appendFrame(seed, m.captured(2).toUInt(nullptr, 16), QByteArray::fromHex(m.captured(3).toLatin1()));
            } else if (const auto p = plain.match(line); p.hasMatch()) {
                appendFrame(seed, p.captured(1).toUInt(nullptr, 16), QByteArray::fromHex(p.captured(2).toLatin1()));
                appendClock(seed, 5);
            }
        }
        QFile out(folder + QLatin1Char('/') + QFileInfo(in).completeBaseName());
        if (!out.open(QIODevice::WriteOnly) || out.write(seed) != seed.size())
            return 1;
    }
    return 0;
}
