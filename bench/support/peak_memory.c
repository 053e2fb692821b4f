/* Runs a program and writes its peak resident memory, in KiB, to a file.
 *
 * The kernel counts into a program's peak the memory of the process it replaced, and a child
 * spawned by a benchmark starts as the benchmark, whose requests and mailboxes take megabytes: a
 * benchmark that asked for its child's peak would read its own.  Started from this small static
 * program instead, the child's peak is its own.
 *
 *   peak_memory REPORT_FILE PROGRAM [ARGUMENT...]
 *
 * Standard input, output and error are the program's; the exit status is the program's (128 +
 * the signal when one ended it). */

#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pid_t child = 0;
  if (posix_spawn(&child, argv[2], NULL, NULL, argv + 2, environ) != 0) return 127;
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) return 1;
  fprintf(report, "%ld\n", usage.ru_maxrss);
  if (fclose(report) != 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
