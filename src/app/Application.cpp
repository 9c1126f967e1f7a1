#include "app/Application.h"

#include "app/Version.h"

#include <QApplication>

// The icon lives in this library's resources; a static library must register them itself,
// and the macro has to be used outside any namespace.
static void InitHostrixResources()
{
    Q_INIT_RESOURCE(hostrix);
}

namespace hostrix {

void SetUpApplication()
{
    QApplication::setApplicationDisplayName(QString::fromUtf8(ApplicationTitle));
    QApplication::setOrganizationName(QString::fromUtf8(VersionCompanyName));
    QApplication::setApplicationName(QString::fromUtf8(VersionFileDescription));
    // Qt and the desktop show one version: the product version the user knows ("2.21");
    // the file version stays in the version record.
    QApplication::setApplicationVersion(QString::fromUtf8(VersionProductVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(VersionDesktopName));
    QApplication::setWindowIcon(ApplicationIcon());
}

QIcon ApplicationIcon()
{
    static const bool registered = (InitHostrixResources(), true);
    (void)registered;
    return QIcon(QStringLiteral(":/hostrix/hostrix.png"));
}

} // namespace hostrix
