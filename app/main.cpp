#include "Startup.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

int main(int argc, char *argv[])
{
    return Startup::run(argc, argv, Startup::splashDocumentUrl(), Startup::mainDocumentUrl(), {});
}
