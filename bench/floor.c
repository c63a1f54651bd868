/* The floor of a join of small files: opens each file a playlist names (its
 * first line is a title), reads it whole into a 4 MiB buffer, closes it, and
 * writes the buffer whenever it is nearly full. No header is parsed or
 * written: what is left is the system's part of the work.
 *
 *   cc -O2 -o /tmp/floor bench/floor.c && /tmp/floor PLAYLIST OUTPUT
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* list = fopen(argv[1], "r");
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const size_t capacity = 4 << 20;
  char* buffer = malloc(capacity);
  char line[4096];
  if (list == NULL || out < 0 || buffer == NULL || fgets(line, sizeof line, list) == NULL) return 1;
  size_t used = 0;
  while (fgets(line, sizeof line, list) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    const int fd = open(line, O_RDONLY);
    if (fd < 0) continue;
    for (;;) {
      if (capacity - used < 65536) {
        if (write(out, buffer, used) != (ssize_t)used) return 1;
        used = 0;
      }
      const ssize_t n = read(fd, buffer + used, capacity - used);
      if (n <= 0) break;
      used += (size_t)n;
    }
    close(fd);
  }
  if (write(out, buffer, used) != (ssize_t)used || close(out) != 0) return 1;
  return 0;
}
