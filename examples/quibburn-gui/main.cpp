// quibburn-gui: a desktop application on the library that burns images, folders, compilations,
// Blu-ray folders and audio CDs, erases discs and saves or converts ISO images.
//
//   quibburn-gui [FILE|FOLDER ...]    the paths are added as if dropped onto the window
#include "mainwindow.h"

#include <QtCore/QLoggingCategory>
#include <QtWidgets/QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("quibburnercdr"));
    QApplication::setApplicationName(QStringLiteral("quibburn-gui"));
    // The library's debug lines are for its developers, not for this program's users.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    MainWindow window;
    window.show();
    window.addPaths(app.arguments().mid(1));
    return app.exec();
}
