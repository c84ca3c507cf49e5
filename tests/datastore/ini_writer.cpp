// Another program editing the settings file as Qt's settings object does: sets `key` to 1..count,
// each write merged into the file under its lock. Exit code 0 when every write succeeded.
#include <QCoreApplication>
#include <QSettings>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const int count = args.at(3).toInt();
    QSettings settings(args.at(1), QSettings::IniFormat);
    for (int i = 1; i <= count; ++i) {
        settings.setValue(args.at(2), i);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return 1;
    }
    return 0;
}
