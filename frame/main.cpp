// kalvar: the workbench for receivers of multi-frequency two-out-of-six signalling.
#include "frame/program.h"

int main(int argc, char** argv) { kalvar::programMain(argc, argv); }
