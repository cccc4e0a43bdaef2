#include "run/driver.hpp"

int main(int argc, char** argv) { return dunal::run_dunal(argc, argv); }
