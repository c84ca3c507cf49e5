// Logs one record, then a fatal message given as the first argument.
#include "Logger.h"

#include <QtGlobal>

int main(int argc, char **argv)
{
    qInstallMessageHandler(VYRInternalLog);
    qInfo("child started");
    QMessageLogger("child.cpp", 7, "int main()").fatal("%s", argc > 1 ? argv[1] : "fatal");
    return 0;
}
