// Another program editing the settings file as Qt's settings object does: sets `key` to 1..count,
// each write merged into the file under its lock; with "distinct" it sets "<key>1" to "<key><count>"
// instead, so a write lost to another writer is missing for good. Exit code 0 when every write
// succeeded.
#include <QCoreApplication>
#include <QSettings>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5)
        return 2;
    const int count = args.at(3).toInt();
    const bool distinct = args.size() == 5 && args.at(4) == QLatin1String("distinct");
    QSettings settings(args.at(1), QSettings::IniFormat);
    for (int i = 1; i <= count; ++i) {
        settings.setValue(distinct ? args.at(2) + QString::number(i) : args.at(2), i);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return 1;
    }
    return 0;
}
