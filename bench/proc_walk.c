/*
 * Counts the processes under /proc in one pass, opening each numeric entry's stat file relative to
 * the directory's own descriptor. An entry whose file cannot be opened, read or parsed is left out
 * of the count, so a process that exits during the walk does not end it.
 */
#include "proc_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int proc_walk(const char* with_name, int* named) {
  DIR* dir = opendir("/proc");
  if (dir == NULL) {
    return -1;
  }
  int proc = dirfd(dir);
  int count = 0;
  int matches = 0;
  struct dirent* entry;
  char path[sizeof entry->d_name + 8];
  char stat[512];
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
      continue;
    }
    snprintf(path, sizeof path, "%s/stat", entry->d_name);
    int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    ssize_t size = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (size <= 0) {
      continue;
    }
    stat[size] = '\0';
    /* "pid (comm) state ppid ...": the name ends at the last parenthesis. */
    char* open = strchr(stat, '(');
    char* end = strrchr(stat, ')');
    if (open == NULL || end == NULL || end < open || end[1] == '\0' || end[2] == '\0') {
      continue;
    }
    *end = '\0';
    /* In "7 (sh) S 1" the parent id starts four characters past the closing parenthesis, after a
       space, the state letter and another space. */
    long parent = strtol(end + 4, NULL, 10);
    if (parent < 0) {
      continue;
    }
    ++count;
    if (with_name != NULL && strcmp(open + 1, with_name) == 0) {
      ++matches;
    }
  }
  closedir(dir);
  if (named != NULL) {
    *named = matches;
  }
  return count;
}
