#include "lib.h"

int main(int argc, char** argv) { return vornic::run(argc, argv); }
