/*
 * Hands the command line to nodelist::Main and exits with its result.
 */
#include "nodelist_compiler/nodelist_compiler.h"

int main(int argc, char** argv) { return nodelist::Main(argc, argv); }
