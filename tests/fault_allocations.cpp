// Allocation faults for a program under test, preloaded with LD_PRELOAD
// and chosen by environment variables:
//   CELLQUILT_FAIL_ALLOCATION=N       allocation N (counted from 0) fails,
//                                     and only that one
//   CELLQUILT_COUNT_ALLOCATIONS=PATH  the number of allocations made is
//                                     written to PATH at exit
// Allocations are malloc, calloc, realloc, aligned_alloc, posix_memalign and
// memalign; operator new comes through malloc. Not for AddressSanitizer,
// whose runtime has its own allocator and must be the first to load.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

long number_from_environment(const char* name) {
  const char* text = getenv(name);
  return text && *text ? atol(text) : -1;
}

// dlsym may allocate while the real functions are being looked up; those
// few bytes come from here and are never given back.
alignas(64) char bootstrap[1 << 16];
std::atomic<size_t> bootstrap_used{0};
thread_local bool looking_up = false;

bool from_bootstrap(void* p) {
  return p >= static_cast<void*>(bootstrap) && p < static_cast<void*>(bootstrap + sizeof bootstrap);
}

void* bootstrap_alloc(size_t bytes, size_t alignment = 16) {
  size_t at = bootstrap_used.load();
  size_t start;
  do start = (at + alignment - 1) / alignment * alignment;
  while (!bootstrap_used.compare_exchange_weak(at, start + bytes));
  if (start + bytes > sizeof bootstrap) return nullptr;
  return bootstrap + start;
}

template <typename F>
F real(const char* name) {
  looking_up = true;
  F f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  looking_up = false;
  return f;
}

std::atomic<long> allocations{0};

// True when this allocation is the one to fail.
bool fail_this_allocation() {
  static const long target = number_from_environment("CELLQUILT_FAIL_ALLOCATION");
  const long number = allocations.fetch_add(1);
  return number == target;
}

struct CountAtExit {
  ~CountAtExit() {
    const char* path = getenv("CELLQUILT_COUNT_ALLOCATIONS");
    if (!path || !*path) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%ld\n", allocations.load());
    if (write(fd, text, static_cast<size_t>(n)) != n) {
    }
    close(fd);
  }
} count_at_exit;

// As an allocator that fails: errno set, no memory.
bool fail_with_enomem() {
  if (!fail_this_allocation()) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(size_t bytes) {
  if (looking_up) return bootstrap_alloc(bytes);
  static auto next = real<void* (*)(size_t)>("malloc");
  if (fail_with_enomem()) return nullptr;
  return next(bytes);
}

void* calloc(size_t count, size_t bytes) {
  if (looking_up) {
    void* p = bootstrap_alloc(count * bytes);
    if (p) memset(p, 0, count * bytes);
    return p;
  }
  static auto next = real<void* (*)(size_t, size_t)>("calloc");
  if (fail_with_enomem()) return nullptr;
  return next(count, bytes);
}

void free(void* p) {
  if (from_bootstrap(p)) return;
  static auto next = real<void (*)(void*)>("free");
  next(p);
}

void* realloc(void* p, size_t bytes) {
  static auto next = real<void* (*)(void*, size_t)>("realloc");
  if (fail_with_enomem()) return nullptr;
  return next(p, bytes);
}

void* aligned_alloc(size_t alignment, size_t bytes) {
  static auto next = real<void* (*)(size_t, size_t)>("aligned_alloc");
  if (fail_with_enomem()) return nullptr;
  return next(alignment, bytes);
}

void* memalign(size_t alignment, size_t bytes) {
  static auto next = real<void* (*)(size_t, size_t)>("memalign");
  if (fail_with_enomem()) return nullptr;
  return next(alignment, bytes);
}

int posix_memalign(void** p, size_t alignment, size_t bytes) {
  static auto next = real<int (*)(void**, size_t, size_t)>("posix_memalign");
  if (fail_this_allocation()) return ENOMEM;
  return next(p, alignment, bytes);
}

}  // extern "C"
