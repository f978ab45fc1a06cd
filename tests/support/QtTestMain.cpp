/*
 * Runs a Qt test program without adding a global environment.
 */
#include "TestMain.h"

int main(int argc, char** argv)
{
    return test::runQtTests(argc, argv);
}
