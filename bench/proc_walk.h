/* A bare listing of processes in plain C, the yardstick of the process monitor's scan. */
#ifndef PLIVEK_BENCH_PROC_WALK_H
#define PLIVEK_BENCH_PROC_WALK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Walks /proc once, reading each process's parent and name from its stat file, as a small C
 * program listing processes would. Gives the number of processes listed, -1 when /proc cannot be
 * read. `with_name` (may be NULL) gets how many of them carry that name. */
int proc_walk(const char* with_name, int* named);

#ifdef __cplusplus
}
#endif

#endif
