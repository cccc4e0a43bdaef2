// main.cpp: hands the command line to the run driver.
#include "run/driver.hpp"

int main(int argc, char** argv) { return dunal::run_dunal(argc, argv); }
