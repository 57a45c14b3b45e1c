/*
 * Starts the program by running start-up with the default platform seam.
 */
#include "lib/startup.h"

int main() {
  velmora::run();
  return 0;
}
