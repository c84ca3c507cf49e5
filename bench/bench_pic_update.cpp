// Times a firmware update of 2,000 records (16 data bytes each) through the microcontroller link
// against the fake microcontroller on a pseudo-terminal, which acknowledges each record at once.
// Prints "N records/s" for the record loop (first record out to the last one in, from the fake's
// transcript) and the time of the whole update. Run from the build folder with no arguments.
#include "FakeMicrocontroller.h"
#include "PICCommunication.h"
#include "TempSysroot.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

QByteArray record(int address, int count, int type = 0)
{
    QByteArray bytes;
    bytes.append(char(count)).append(char(address >> 8)).append(char(address & 0xFF)).append(char(type));
    for (int i = 0; i < count; ++i)
        bytes.append(char(address + i));
    int sum = 0;
    for (const char b : bytes)
        sum += quint8(b);
    bytes.append(char(-sum));
    return ':' + bytes.toHex().toUpper();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int cRecords = 2000;
    TempSysroot root;
    // The fake reports this version, so the check at start leaves it alone.
    QByteArray image = "; LGT dsPIC 1.23\r\n";
    for (int i = 0; i < cRecords - 1; ++i)
        image += record((i * 16) & 0xFFFF, 16) + "\r\n";
    image += record(0, 0, 1) + "\r\n";
    root.writeFile(QStringLiteral("/opt/VYR/main.hex"), image);

    FakeMicrocontroller fake({QStringLiteral("--heartbeat"), QStringLiteral("0")});
    if (!fake.ready()) {
        std::fprintf(stderr, "bench_pic_update: the fake microcontroller did not start\n");
        return 1;
    }
    // Records are acknowledged at once; only the waits for answers that never come are shortened.
    PICTimings timings;
    timings.receiveTimeoutMs = 100;
    PICCommunication link(timings);

    QElapsedTimer whole;
    whole.start();
    link.handleBootload();
    const qint64 wholeMs = whole.elapsed();

    qint64 first = -1;
    qint64 last = -1;
    int records = 0;
    for (const FakeMicrocontroller::Event &e : fake.events()) {
        if (e.kind != "RX" || !e.bytes.contains(':'))
            continue;
        records += int(e.bytes.count(':'));
        if (first < 0)
            first = e.ms;
        last = e.ms;
    }
    if (records != cRecords || last <= first) {
        std::fprintf(stderr, "bench_pic_update: %d of %d records reached the fake\n", records, cRecords);
        return 1;
    }
    std::printf("%.0f records/s\n", (records - 1) * 1000.0 / double(last - first));
    std::printf("whole update: %lld ms for %d records (boot-loader start waits included)\n",
                static_cast<long long>(wholeMs), records);
    return 0;
}
