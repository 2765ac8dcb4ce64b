/*
 * Hands the process arguments to main_entry, whose result becomes the exit code.
 */
#include "windows_app/qt/entry.hpp"

int main(int argc, char** argv) {
    return korvalt::desktop::main_entry(argc, argv);
}
