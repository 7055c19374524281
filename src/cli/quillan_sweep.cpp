#include <iostream>

#include "cli/sweep.h"

int main(int argc, char** argv) { return quillan::SweepMain(argc, argv, std::cout, std::cerr); }
