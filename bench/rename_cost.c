/* What putting a new file over an old one costs once it is written: writes
 * MIB MiB to a new file beside TARGET, then puts it in TARGET's place as
 * VARIANT says, and prints the time of each step.
 *
 *   0  rename                      2  renameat2(RENAME_EXCHANGE), unlink the old
 *   1  sync_file_range, rename     3  sync_file_range, exchange, unlink the old
 *
 *   cc -O2 -o /tmp/rename_cost bench/rename_cost.c
 *   /tmp/rename_cost 0 1024 /tmp/target   # once, to make the old file
 *   sync; sleep 2; /tmp/rename_cost VARIANT 1024 /tmp/target
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int variant = atoi(argv[1]);
  const long mib = atol(argv[2]);
  char fresh[4096];
  snprintf(fresh, sizeof fresh, "%s.new", argv[3]);
  char* block = malloc(1 << 20);
  if (block == NULL) return 1;
  for (int i = 0; i < 1 << 20; ++i) block[i] = (char)rand();
  const int fd = open(fresh, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  const double start = Now();
  for (long i = 0; i < mib; ++i) {
    if (write(fd, block, 1 << 20) != 1 << 20) return 1;
  }
  const double written = Now();
  if (variant & 1) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const double started = Now();
  close(fd);
  if (variant & 2) {
    if (syscall(SYS_renameat2, AT_FDCWD, fresh, AT_FDCWD, argv[3], RENAME_EXCHANGE) != 0) return 1;
  } else if (rename(fresh, argv[3]) != 0) {
    return 1;
  }
  const double placed = Now();
  if (variant & 2) unlink(fresh);
  const double freed = Now();
  printf("variant %d: write %.2f s, sync_file_range %.2f s, rename %.3f s, unlink %.3f s, after the write %.2f s\n",
         variant, written - start, started - written, placed - started, freed - placed, freed - written);
  return 0;
}
