/* The floor of a host's cost per message: the file work that no host can leave out, and frames,
 * in a static C program.  For each frame it reads the profile's previous report and the state
 * file (each size first, then whole), stores REPORT (the bytes the real host stored for the same
 * request) through a temporary file in the mailbox renamed over the report, and answers ANSWER
 * (the real host's answer).  Nothing is decoded, checked or encoded.
 *
 *   floor_host MAILBOX PROFILE_FILE_NAME REPORT ANSWER
 */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int readExactly(int fd, char* buffer, size_t count) {
  while (count > 0) {
    ssize_t got = read(fd, buffer, count);
    if (got <= 0) return 0;
    buffer += got;
    count -= (size_t)got;
  }
  return 1;
}

static int writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written <= 0) return 0;
    bytes += written;
    count -= (size_t)written;
  }
  return 1;
}

/* As every mailbox reader: the size first, then the whole file. */
static void readWhole(const char* path, char** buffer, size_t* capacity) {
  struct stat status;
  if (stat(path, &status) != 0 || status.st_size <= 0) return;
  const size_t size = (size_t)status.st_size;
  if (size > *capacity) {
    char* grown = realloc(*buffer, size);
    if (grown == NULL) return;
    *buffer = grown;
    *capacity = size;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)readExactly(fd, *buffer, size);
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const char* mailbox = argv[1];
  const char* report = argv[3];
  const char* answer = argv[4];
  char profile[4096];
  char state[4096];
  char temporary[4096];
  snprintf(profile, sizeof profile, "%s/%s", mailbox, argv[2]);
  snprintf(state, sizeof state, "%s/mix.json", mailbox);

  char* body = NULL;
  char* file = NULL;
  size_t fileCapacity = 0;
  for (;;) {
    uint32_t length = 0;
    char header[sizeof length];
    if (!readExactly(STDIN_FILENO, header, sizeof header)) break;
    memcpy(&length, header, sizeof length);
    if (length == 0 || length > 2000000) break;
    char* grown = realloc(body, length);
    if (grown == NULL) break;
    body = grown;
    if (!readExactly(STDIN_FILENO, body, length)) break;

    readWhole(profile, &file, &fileCapacity);
    snprintf(temporary, sizeof temporary, "%s/.%s.tmp-XXXXXX", mailbox, argv[2]);
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) return 1;
    const int stored = writeAll(fd, report, strlen(report));
    if (close(fd) != 0 || !stored || rename(temporary, profile) != 0) return 1;
    readWhole(state, &file, &fileCapacity);

    const uint32_t answerLength = (uint32_t)strlen(answer);
    memcpy(header, &answerLength, sizeof header);
    if (!writeAll(STDOUT_FILENO, header, sizeof header) || !writeAll(STDOUT_FILENO, answer, answerLength)) return 1;
  }
  free(body);
  free(file);
  return 0;
}
