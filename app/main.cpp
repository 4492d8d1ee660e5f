// Placeholder entry point until the program's windows exist: it starts and exits cleanly.
#include <QCoreApplication>
#include <cstdio>

#include "base/Constants.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(Quillnest::kApplicationName);
    std::printf("%s: nothing to show yet.\n", Quillnest::kApplicationName);
    return 0;
}
