// Program entry of the desktop tool.
#include "app/Application.h"
#include "app/Main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Qt reads its own platform options from the command line; the program reads none.
    QApplication application(argc, argv);
    hostrix::SetUpApplication();
    hostrix::Tfo window;
    window.show();
    return application.exec();
}
