/*
 * Passes the arguments to runGateway, whose result becomes the exit code.
 */
#include "gateway/startup.h"

int main(int argc, char** argv) { return dw::runGateway(argc, argv); }
