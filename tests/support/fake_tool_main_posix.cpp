/*
 * Converts the arguments and returns fake_main's result as the exit code.
 */
#include <string>
#include <vector>

#include "platform/process.h"

int fake_main(const std::vector<std::string>& args);

int main(int argc, char** argv) { return fake_main(vedo::platform::process_arguments(argc, argv)); }
