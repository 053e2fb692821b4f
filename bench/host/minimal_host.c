/* The same yardstick as minimal_host.cpp, in C: no C++ runtime to load. */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Loops because read may return fewer bytes than asked. Both end of input and an error return 0,
   which ends main's loop. */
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

int main(void) {
  /* sizeof answer - 1 below leaves out the terminating NUL from the framed length. */
  static const char answer[] = "{\"version\":1,\"active\":false,\"mixes\":{},\"commands\":{}}";
  char* body = NULL;
  for (;;) {
    uint32_t length = 0;
    char header[sizeof length];
    if (!readExactly(STDIN_FILENO, header, sizeof header)) break;
    /* The length prefix is copied in host byte order, as native-messaging frames use. */
    memcpy(&length, header, sizeof length);
    /* A zero or oversized length stops the loop and exits with status 0. */
    if (length == 0 || length > 2000000) break;
    /* The body is only read to drain the input; its contents are never looked at. */
    char* grown = realloc(body, length);
    if (grown == NULL) break;
    body = grown;
    if (!readExactly(STDIN_FILENO, body, length)) break;
    uint32_t answerLength = (uint32_t)(sizeof answer - 1);
    memcpy(header, &answerLength, sizeof header);
    if (!writeAll(STDOUT_FILENO, header, sizeof header) || !writeAll(STDOUT_FILENO, answer, sizeof answer - 1)) {
      free(body);
      return 1;
    }
  }
  free(body);
  return 0;
}
