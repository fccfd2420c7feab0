#include "lib.h"

int main(int argc, char** argv) { vornic::run(argc, argv); }
