/*
 * Hands the arguments after the program name to run() and returns its exit code.
 */
#include "capture/capture.h"

int main(int argc, char** argv) {
    return capture::run({argv + 1, static_cast<size_t>(argc - 1)});
}
