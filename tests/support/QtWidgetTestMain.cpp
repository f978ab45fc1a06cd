// The main() of the widget test programs: real widgets, on Qt's offscreen
// platform unless the test names another. What a program sets up once its
// application object exists (an appearance, a font) it registers as a
// GoogleTest environment of its own.
#include "TestMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Test discovery runs the binary without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return test::runQtTests<QApplication>(argc, argv);
}
