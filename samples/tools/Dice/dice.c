/* Dice: rolls dice and prints each roll and the sum.
 *
 *   dice [COUNT] [SIDES]    COUNT dice (1 to 20, default 2) of SIDES sides (2 to 100, default 6)
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#ifndef TOOL_VERSION
#define TOOL_VERSION "dev"
#endif

static int number_in(const char* text, int low, int high, int fallback) {
  char* end = NULL;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) {
    fprintf(stderr, "dice: '%s' is not a number from %d to %d; using %d\n", text, low, high, fallback);
    return fallback;
  }
  return (int)value;
}

int main(int argc, char** argv) {
  int count = argc > 1 ? number_in(argv[1], 1, 20, 2) : 2;
  int sides = argc > 2 ? number_in(argv[2], 2, 100, 6) : 6;
  int sum = 0;
  srand((unsigned)time(NULL) ^ (unsigned)clock());
  printf("Dice %s: %dd%d:", TOOL_VERSION, count, sides);
  for (int i = 0; i < count; ++i) {
    int roll = 1 + rand() % sides;
    sum += roll;
    printf(" %d", roll);
  }
  printf(" (sum %d)\n", sum);
  return 0;
}
