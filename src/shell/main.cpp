// The desktop program `zelvo`.
#include "shell/process.hpp"

int main(int argc, char** argv) { return zelvo::shell::process_entry(argc, argv); }
