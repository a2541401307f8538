/* bench_proc_walk [TIMES [NAME]]: the bare C walk of /proc, TIMES times (default 1); prints the
 * number of processes and how many are called NAME. For strace -c and whole-process timing. */
#include <stdio.h>
#include <stdlib.h>

#include "proc_walk.h"

int main(int argc, char** argv) {
  int times = argc > 1 ? atoi(argv[1]) : 1;
  const char* name = argc > 2 ? argv[2] : NULL;
  int count = 0;
  int named = 0;
  for (int i = 0; i < times; ++i) {
    count = proc_walk(name, &named);
    if (count < 0) {
      fprintf(stderr, "bench_proc_walk: cannot read /proc\n");
      return 1;
    }
  }
  printf("%d processes, %d named\n", count, named);
  return 0;
}
