#include "QuitSignals.h"
#include "Services.h"
#include "Startup.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

int main(int argc, char *argv[])
{
    // Before anything else: a supervisor's stop right after exec must end the display in order.
    QuitSignals::install();
    return Startup::run(argc, argv, Startup::splashDocumentUrl(), Startup::mainDocumentUrl(),
                        [](Startup::Context &context) {
                            auto services = std::make_shared<Services>(createServices(context));
                            return std::function<void()>([services] { stopServices(*services); });
                        },
                        readServicesAhead);
}
