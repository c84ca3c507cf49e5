// Writes keys "<prefix>0".."<prefix><count-1>" into section "shared" of the database in the
// current directory, each with its index as value. Exit code 0 once every key is on file.
#include "Database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const QString prefix = args.at(1);
    const int count = args.at(2).toInt();
    Database db;
    for (int i = 0; i < count; ++i) {
        if (!db.WriteSectionAndKey(QStringLiteral("shared"), prefix + QString::number(i), QString::number(i)))
            return 1;
    }
    // The other writer may hold the lock through one flush's wait: its changes stay and are tried again.
    const QDeadlineTimer deadline(60000);
    while (!db.FlushPendingSaves()) {
        if (deadline.hasExpired())
            return 1;
    }
    return 0;
}
